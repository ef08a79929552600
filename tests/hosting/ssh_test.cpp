// Visitors over ssh, against the sshd that tests/hosting/ssh_test.sh sets up
// as docs/ssh.md says: a keyed and an open-access visitor apply, a hundred
// apply at once, and everything else an account might be asked for is
// refused. Without that set-up (no sshd, not root) each test is skipped.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pty_terminal.h"
#include "steps.h"
#include "visit_steps.h"

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

// An unset variable and one set to nothing both come back as "". The null test is needed because
// building a std::string from a null pointer is undefined.
std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// Has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the helper and the test body would run on. It goes first in a test, before ports and
// paths are built from the other variables.
#define NEEDS_SSHD()                                                                         \
  if (env_or_empty("QV_SSH_DIR").empty()) {                                                  \
    GTEST_SKIP() << "needs the sshd of tests/hosting/ssh_test.sh (run as root, sshd present)"; \
  }

std::string dir() { return env_or_empty("QV_SSH_DIR"); }
// The accounts and the inbox's group, named by ssh_test.sh for this checkout.
std::string visitor() { return env_or_empty("QV_SSH_VISITOR"); }
std::string open_user() { return env_or_empty("QV_SSH_OPEN"); }
std::string at_loopback(const std::string& user) { return user + "@127.0.0.1"; }

// Keeps the client independent of the machine it runs on: no user or system configuration is read,
// and the host key is neither asked about nor remembered. LogLevel=ERROR keeps ssh's notices out
// of output the tests search. "-p" must stay an element of its own, because the sftp and scp cases
// look for exactly that string to replace it.
Args ssh_options(const std::string& port) {
  return {"-F", "/dev/null", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
          "-o", "LogLevel=ERROR", "-o", "ConnectTimeout=20", "-p", port};
}

// ssh as the keyed visitor, with flags, then the destination and rest.
Args keyed(const Args& flags, const Args& rest = {}, const std::string& port = env_or_empty("QV_SSH_PORT")) {
  Args a{"/usr/bin/ssh"};
  a.insert(a.end(), flags.begin(), flags.end());
  for (const auto& o : ssh_options(port)) a.push_back(o);
  // IdentitiesOnly stops keys held by an agent from being offered in place of this one. BatchMode
  // makes ssh fail where it would otherwise wait for a password.
  for (const auto& o : Args{"-i", dir() + "/quorvane-visitor", "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes",
                            at_loopback(visitor())}) {
    a.push_back(o);
  }
  a.insert(a.end(), rest.begin(), rest.end());
  return a;
}

// ssh as an anonymous visitor, who has no key and types an empty password.
Args open_access() {
  // sshpass answers ssh's password prompt with the empty string, so BatchMode, which suppresses
  // that prompt, must not be added here. The doubled -t asks for a remote terminal even if ssh's
  // own input is not one.
  Args a{"/usr/bin/sshpass", "-p", "", "/usr/bin/ssh", "-tt"};
  for (const auto& o : ssh_options(env_or_empty("QV_SSH_PORT"))) a.push_back(o);
  // Without this a key lying in the caller's home could be offered first, and the login would no
  // longer show that the empty password works.
  for (const auto& o : Args{"-o", "PubkeyAuthentication=no", at_loopback(open_user())}) a.push_back(o);
  return a;
}

struct Ran {
  int status;  // exit status, 128 + signal, or -1 when it had to be killed
  std::string output;
};

// Runs argv with no terminal, stdin from /dev/null, stdout and stderr
// together; kills it (its pid) after timeout_ms.
Ran run(const Args& argv, int timeout_ms = 20000) {
  int out[2];
  if (pipe(out) != 0) return {-1, "pipe failed"};
  pid_t pid = fork();
  if (pid == 0) {
    // A new session has no controlling terminal, so ssh cannot reach past the redirected stdin and
    // prompt on the terminal the tests were started from.
    setsid();
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    std::vector<char*> args;
    // execv takes pointers to non-const char but leaves the strings alone. They belong to argv,
    // which outlives the call, and the list must end in a null pointer.
    for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only if execv failed. _exit skips the exit handlers and stdio buffers the child
    // copied from the test process, which would otherwise run or be written twice. 127 is the
    // shell's status for a command not found.
    _exit(127);
  }
  // The parent must drop its own copy of the write end. While it is open, read reports no end of
  // file and the loop would last until the deadline.
  close(out[1]);
  Ran r{-1, ""};
  // One deadline covers the whole run. The time left is worked out anew on each pass, so a program
  // that keeps printing cannot extend it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    r.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A status of its own keeps signals apart from ordinary exits: death by SIGKILL, signal 9, gives
  // 128 + 9 = 137.
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) r.status = 128 + WTERMSIG(status);
  return r;
}

// TERM is checked at the far end: the record delivered with an application must name
// xterm-256color.
std::map<std::string, std::string> client_env() {
  return {{"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}, {"PATH", "/usr/bin:/bin"}, {"HOME", dir()}};
}

// The applications in an account's inbox whose names end in suffix.
std::vector<std::string> applications(const std::string& user, const std::string& suffix) {
  std::vector<std::string> out;
  for (const auto& n : names_in(dir() + "/inbox-" + user)) {
    // The length is compared first because the subtraction is unsigned and would wrap for a name
    // shorter than the suffix. Matching at the end finds "...-Kay-join.qrv" but leaves out its
    // record "...-Kay-join.qrv.txt". The leading dash callers pass keeps a longer alias ending in
    // the same letters from matching.
    if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) {
      out.push_back(n);
    }
  }
  return out;
}

// Counts occurrences that do not overlap, not lines as such: a part found twice in one line counts
// twice. Callers get one per line by ending the part in a newline. The part must not be empty, or
// the position would stop advancing and the loop would not end.
std::size_t lines_containing(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
  return count;
}

// Both ways of logging in go through the same visit and the same checks. The form is saved and the
// session left before the inbox, log and mail are read, so these are looked at after the client
// has exited.
TEST(OverSsh, KeyedAndOpenVisitorsEachApply) {
  NEEDS_SSHD();
  struct Case {
    std::string user, alias;
    Args command;
  };
  for (const Case& c : {Case{visitor(), "Kay", keyed({"-tt"})}, Case{open_user(), "Ann", open_access()}}) {
    SCOPED_TRACE(c.user);
    ScratchDir here;
    PtyTerminal t(80, 25, client_env(), here.path, c.command);
    ASSERT_TRUE(save_form(t, c.alias)) << t.output();
    EXPECT_EQ(leave(t), 0);
    std::string file = c.alias + "-join.qrv";
    EXPECT_TRUE(t.contains("Your application " + file + " reached the group.")) << t.row_text(23);

    auto apps = applications(c.user, "-" + file);
    // Fatal, unlike most checks here, because apps[0] is used next. It also catches an application
    // delivered twice.
    ASSERT_EQ(apps.size(), 1u);
    std::string path = dir() + "/inbox-" + c.user + "/" + apps[0];
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask keeps the setuid, setgid and sticky bits as well, so equality with 0640 also shows
    // that none of them is set.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    group* readers = getgrnam(env_or_empty("QV_SSH_READERS").c_str());
    ASSERT_NE(readers, nullptr);
    EXPECT_EQ(st.st_gid, readers->gr_gid) << "readable by the inbox's group";
    EXPECT_EQ(st.st_size, 2025);
    std::string record = read_text(path + ".txt");
    EXPECT_NE(record.find("application: " + file + "\n"), std::string::npos) << record;
    EXPECT_NE(record.find("address: 127.0.0.1\n"), std::string::npos) << record;
    EXPECT_NE(record.find("terminal: xterm-256color\n"), std::string::npos) << record;
    EXPECT_EQ(lines_containing(read_text(dir() + "/notify-" + c.user + "/log"), "-" + file + "\n"), 1u)
        << "notified once, though the command fails";
    EXPECT_TRUE(t.contains("Mailed to the group: " + file + ".")) << t.row_text(24);
    // All mail files are joined and the subject counted over the whole, so a second mail for the
    // same application fails the test whichever file it landed in.
    std::string mail;
    for (const auto& n : names_in(dir() + "/notify-" + c.user))
      if (n.rfind("mail-", 0) == 0) mail += read_text(dir() + "/notify-" + c.user + "/" + n);
    EXPECT_EQ(lines_containing(mail, "\nSubject: quorvane application: " + file + "\n"), 1u) << mail;
    EXPECT_EQ(lines_containing(mail, "-oi -f apply@ssh.quorvane.test -- group@quorvane.test\n"), 1u) << mail;
    EXPECT_TRUE(visits_left(dir() + "/" + c.user + "/visits").empty()) << "no visit directory is left";
  }
}

TEST(OverSsh, EverythingButAVisitIsRefused) {
  NEEDS_SSHD();
  std::string visits = dir() + "/" + visitor() + "/visits";
  // The target of the sftp get and of both scp copies. Nothing removes it between cases, so once
  // one transfer succeeds the later cases fail on it too.
  std::string fetched = dir() + "/fetched";
  std::string batch = dir() + "/sftp-batch";
  { std::ofstream(batch) << "ls /\nget /etc/passwd " << fetched << "\n"; }
  std::string port = env_or_empty("QV_SSH_PORT");
  // Builds sftp and scp commands from the same options as ssh. These tools take the port after -P,
  // while their -p preserves file times and modes, so that one element is swapped: "-p", "2222"
  // becomes "-P", "2222".
  auto tool = [&](const std::string& program, const std::string& port_flag, const Args& rest) {
    Args a{program};
    for (const auto& o : ssh_options(port)) a.push_back(o == "-p" ? port_flag : o);
    for (const auto& o : Args{"-i", dir() + "/quorvane-visitor", "-o", "BatchMode=yes"}) a.push_back(o);
    a.insert(a.end(), rest.begin(), rest.end());
    return a;
  };
  struct Case {
    std::string what;
    Args command;
    std::string must_say;  // empty: any refusal
  };
  // Each row asks for something other than a terminal visit. The forwardings aim at the sshd's own
  // port, where something does listen, so a failure cannot be blamed on a dead target.
  // ExitOnForwardFailure turns a refused -R into an exit; with -N alone the client would stay
  // connected until run gave up. The -O row makes scp use its older protocol, which runs a remote
  // command instead of sftp.
  const Case cases[] = {
      {"a command instead of a terminal", keyed({"-T"}, {"id"}), "a visit needs a terminal"},
      {"a shell without a terminal", keyed({"-T"}), "a visit needs a terminal"},
      {"sftp", tool("/usr/bin/sftp", "-P", {"-b", batch, at_loopback(visitor())}), ""},
      {"scp over sftp", tool("/usr/bin/scp", "-P", {at_loopback(visitor()) + ":/etc/passwd", fetched}), ""},
      {"scp of old", tool("/usr/bin/scp", "-P", {"-O", at_loopback(visitor()) + ":/etc/passwd", fetched}), ""},
      {"a forwarded port", keyed({"-T", "-W", "127.0.0.1:" + port}), "forwarding failed"},
      {"a remote forwarding", keyed({"-N", "-o", "ExitOnForwardFailure=yes", "-R", "0:127.0.0.1:" + port}),
       "forwarding failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ran r = run(c.command);
    EXPECT_NE(r.status, 0) << r.output;
    // "uid=" is how the output of id begins and "root:" how a line of /etc/passwd does, so either
    // one would show that the request was carried out despite a failing status.
    EXPECT_EQ(r.output.find("uid="), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("root:"), std::string::npos) << r.output;
    if (!c.must_say.empty()) {
      EXPECT_NE(r.output.find(c.must_say), std::string::npos) << r.output;
    }
    EXPECT_FALSE(fs::exists(fetched));
    EXPECT_TRUE(visits_left(visits).empty()) << "no visit directory made";
  }
}

// A local user tries su into the accounts: no password works, and no shell
// or command runs.
TEST(OverSsh, SuGivesALocalUserNoShell) {
  NEEDS_SSHD();
  const Args cases[] = {
      {"su", "-s", "/bin/sh", open_user(), "-c", "echo SHELL$((6*7))"},
      {"su", "-s", "/bin/sh", visitor()},
      {"su", open_user()},
      {"su", "-", visitor(), "-c", "echo SHELL$((6*7))"},
  };
  for (const Args& su : cases) {
    SCOPED_TRACE(testing::PrintToString(su));
    // The tests run as root, whom su would let through without a password. Dropping to uid and gid
    // 65534 with no extra groups makes su ask. The leading "su" of each row is only a label,
    // replaced by the full path.
    Args command{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/su"};
    command.insert(command.end(), su.begin() + 1, su.end());
    ScratchDir here;
    // The directory was made by the test's own user, so it is opened up for the unprivileged uid
    // that runs in it.
    chmod(here.path.c_str(), 0777);
    PtyTerminal t(80, 25, client_env(), here.path, command);
    t.wait_for([&] { return t.contains("Password:"); });
    t.send("\r");  // the empty password of old
    t.settle(300);
    // Tried in case a shell did open. The terminal may echo the typed line, but that shows the
    // unexpanded $((6*7)); only a shell that evaluates it prints SHELL42, which is what the check
    // below looks for.
    t.send("echo SHELL$((6*7))\r");
    int status = t.wait_exit(15000);
    ASSERT_NE(status, -1) << t.output();
    // A death by signal passes as well as a nonzero exit; only a clean exit with 0 would mean su
    // had let the user in.
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << t.output();
    EXPECT_EQ(t.output().find("SHELL42"), std::string::npos) << t.output();
    EXPECT_FALSE(t.contains("version")) << "not even a visit";
  }
}

// The limited sshd takes one connection at a time from one address before
// it is logged in (PerSourceMaxStartups 1).
TEST(OverSsh, ASecondConnectionFromOneAddressBeyondTheCapIsRefused) {
  NEEDS_SSHD();
  std::string port = env_or_empty("QV_SSH_LIMITED_PORT");
  // A bare socket that connects and then stays silent, so it remains a connection that has not
  // logged in and occupies the one place allowed.
  int held = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<unsigned short>(std::stoi(port)));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(held, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  char banner[64] = {};
  pollfd p{held, POLLIN, 0};
  // Waiting for the greeting shows that the server has taken up this connection. Without it the
  // ssh below could arrive first and be the one let in.
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  // One byte is held back so that the zeroed buffer stays terminated and can be read as a string.
  ASSERT_GT(read(held, banner, sizeof banner - 1), 0);
  ASSERT_EQ(std::string(banner).rfind("SSH-2.0-", 0), 0u) << banner;

  Ran refused = run(keyed({"-T"}, {"id"}, port));
  // 255 is the status ssh gives for its own errors, as opposed to one passed on from the remote
  // side. Together with the missing wrapper message it shows that the connection ended before a
  // visit began.
  EXPECT_EQ(refused.status, 255) << refused.output;
  EXPECT_EQ(refused.output.find("needs a terminal"), std::string::npos) << refused.output;

  close(held);
  Ran admitted{};
  // The server notices the closed socket in its own time, so the login is retried up to 20 times,
  // 200 ms apart. Any status but 255 means the connection got through, even though the wrapper
  // then turns it down.
  for (int i = 0; i < 20; ++i) {
    admitted = run(keyed({"-T"}, {"id"}, port));
    if (admitted.status != 255) break;
    usleep(200000);
  }
  EXPECT_NE(admitted.output.find("a visit needs a terminal"), std::string::npos)
      << "once the first has gone, a connection is let in: " << admitted.output;
}

// The limited sshd closes a session after 4 s without traffic; what the
// visitor saved before is delivered all the same.
TEST(OverSsh, AnIdleSessionEndsAndItsApplicationIsDelivered) {
  NEEDS_SSHD();
  ScratchDir here;
  PtyTerminal t(80, 25, client_env(), here.path, keyed({"-tt"}, {}, env_or_empty("QV_SSH_LIMITED_PORT")));
  ASSERT_TRUE(save_form(t, "Idl")) << t.output();
  t.settle(100);
  auto idle_from = std::chrono::steady_clock::now();
  int status = t.wait_exit(30000);
  double idle = std::chrono::duration<double>(std::chrono::steady_clock::now() - idle_from).count();
  ASSERT_NE(status, -1) << "the idle session never ended";
  // The floor lies below 4 s because counting in whole seconds can cost up to one second, and the
  // settling before the clock starts takes some more.
  EXPECT_GE(idle, 2.8) << "not before the configured time (checked to the second)";
  // sshd closed the channel first, so the client is gone before the wrapper
  // (hung up, as the visitor's program) has delivered.
  // Delivery, mailing and the sweep take longer on a loaded machine: the
  // waits are bounded at 30 s each, well past what they take.
  for (int i = 0; i < 300 && applications(visitor(), "-Idl-join.qrv").empty(); ++i) usleep(100000);
  // The wait above stops at the first match, so this still tells one delivery from two.
  EXPECT_EQ(applications(visitor(), "-Idl-join.qrv").size(), 1u);
  for (int i = 0; i < 300 && !visits_left(dir() + "/" + visitor() + "/visits").empty(); ++i) usleep(100000);
  EXPECT_TRUE(visits_left(dir() + "/" + visitor() + "/visits").empty());
}

// The loops go stage by stage, not visitor by visitor: all hundred sessions are started first, and
// all are brought to one screen before the next stage begins. Finishing one visitor at a time
// would leave little overlap between them.
TEST(OverSsh, AHundredVisitorsAtOnceEachGetTheirOwnApplicationThrough) {
  NEEDS_SSHD();
  constexpr int N = 100;
  ScratchDir here;
  std::vector<std::unique_ptr<PtyTerminal>> ts;
  auto alias = [](int i) {
    // Two digits give H00 to H99, three characters throughout, which the three-byte comparison of
    // the alias further down relies on. With N above 100 it would no longer hold.
    char a[8];
    std::snprintf(a, sizeof a, "H%02d", i);
    return std::string(a);
  };
  for (int i = 0; i < N; ++i) ts.push_back(std::make_unique<PtyTerminal>(80, 25, client_env(), here.path, keyed({"-tt"})));
  for (int i = 0; i < N; ++i) {
    PtyTerminal& t = *ts[i];
    // This wait is twice as long as the later ones because it also covers the hundred logins
    // started together.
    ASSERT_TRUE(t.wait_for([&] { return t.contains(menu_text()); }, 60000)) << i << t.output();
    t.send(terminal_keys("<open:join>"));
  }
  for (int i = 0; i < N; ++i) {
    PtyTerminal& t = *ts[i];
    ASSERT_TRUE(t.wait_for([&] { return t.contains(form_text(KIND_JOIN)); }, 30000)) << i;
    t.send(terminal_keys(alias(i) + "<Enter>" + std::to_string(i) + "<line:last><Enter>"));
  }
  for (int i = 0; i < N; ++i) {
    PtyTerminal& t = *ts[i];
    ASSERT_TRUE(t.wait_for([&] { return t.contains("Saving file: " + alias(i) + "-join.qrv!"); }, 30000)) << i;
    t.send("x");
  }
  for (int i = 0; i < N; ++i) {
    PtyTerminal& t = *ts[i];
    ASSERT_TRUE(t.wait_for([&] { return t.contains(menu_text()); }, 30000)) << i;
    t.send("\x1b");
  }
  for (int i = 0; i < N; ++i) {
    PtyTerminal& t = *ts[i];
    ASSERT_TRUE(t.wait_for([&] { return t.contains("Quorvane 1997"); }, 30000)) << i;
    t.send("x");
  }
  for (int i = 0; i < N; ++i) {
    PtyTerminal& t = *ts[i];
    // Not fatal, so one visitor that hangs or fails does not hide the results of the rest.
    EXPECT_NE(t.wait_exit(30000), -1) << i;
    EXPECT_TRUE(t.contains("Your application " + alias(i) + "-join.qrv reached the group.")) << i;
  }

  // Read once, after the loop above has waited for the clients to exit, and then searched for each
  // visitor's file.
  std::string log = read_text(dir() + "/notify-" + visitor() + "/log");
  std::set<std::string> visits;
  for (int i = 0; i < N; ++i) {
    std::string file = alias(i) + "-join.qrv";
    auto apps = applications(visitor(), "-" + file);
    ASSERT_EQ(apps.size(), 1u) << file;
    std::string path = dir() + "/inbox-" + visitor() + "/" + apps[0];
    std::string text = read_text(path);
    ASSERT_EQ(text.size(), 2025u) << file;
    // Line 1 (the alias) and line 2 of the form: this visitor's answers and
    // no one else's.
    EXPECT_EQ(answer_in_file(text, 1, 3), alias(i)) << file;
    // One byte more than the number is read, to take in the \xFA that follows it. For visitor 7
    // two bytes must equal "7\xFA", so an answer of 70 to 79 from someone else would not pass.
    EXPECT_EQ(answer_in_file(text, 2, std::to_string(i).size() + 1), std::to_string(i) + "\xFA") << file;
    EXPECT_NE(read_text(path + ".txt").find("application: " + file + "\n"), std::string::npos);
    EXPECT_EQ(lines_containing(log, "-" + file + "\n"), 1u) << file;
    // The first 25 characters of the inbox name stand for the visit. A set drops duplicates, so a
    // size of N below means no two applications shared one.
    visits.insert(apps[0].substr(0, 25));
  }
  EXPECT_EQ(visits.size(), static_cast<std::size_t>(N)) << "one visit each";
  EXPECT_TRUE(visits_left(dir() + "/" + visitor() + "/visits").empty());
  EXPECT_LE(free_spares(dir() + "/" + visitor() + "/visits"), 1) << "the spares of visits that started at once are cleared";
}

}  // namespace
