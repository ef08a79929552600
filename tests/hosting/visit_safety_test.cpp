// What a visitor cannot do to a visit: end it early and leave anything
// behind, cut its delivery short with the terminal's keys or signals, make
// the account write through a link planted in the inbox, or put a line of
// their own into a record.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "pty_terminal.h"
#include "steps.h"
#include "visit_fixture.h"
#include "visit_steps.h"

namespace fs = std::filesystem;

namespace {

// The visit directories under visits, their names (free spares not among them).
std::vector<std::string> visit_dirs(const Visit& v) { return visits_left(v.visits); }

// A stand-in of the wrapper: a shell script with real naming the built one,
// whose body a test gives (the command's arguments are "$@"; "exec
// "$real" "$@"" becomes the real one in the same process, which runs the
// visit itself and finds the rest beside its own file).
struct StandInVisit {
  ScratchDir bin;
  explicit StandInVisit(const std::string& body) {
    std::ofstream(bin / "quorvane-visit") << "#!/bin/sh\nreal=" << QV_VISIT << "\n" << body << "\n";
    chmod((bin / "quorvane-visit").c_str(), 0755);
  }
  std::string wrapper() const { return bin / "quorvane-visit"; }
};

// Runs a command of the tests' shell as another member of the inbox's
// group (nobody, with the group added) where the tests run as root; as
// this user elsewhere.
std::string as_member(const std::string& inbox) {
  if (geteuid() != 0) return "";
  struct stat st {};
  stat(inbox.c_str(), &st);
  return "setpriv --reuid=65534 --regid=65534 --groups=" + std::to_string(st.st_gid) + " -- ";
}

// Waits for a visit that was ended early; if the program came up all the
// same (the signal came before anything listened) and stays, leaves it
// from the menu. True when the visit then ended.
bool end_visit(PtyTerminal& t) {
  auto ended = [&] { return t.wait_exit(0) != -1; };
  t.wait_for([&] { return ended() || t.contains(menu_text()); }, 5000);
  t.settle(100);
  if (!ended()) leave(t);
  return t.wait_exit(10000) != -1;
}

// A hang-up, Ctrl-C, Ctrl-\ or SIGTERM at the worst moments of a visit's
// start: just after its directory is made, before the program is started
// in it (the signal comes as the directory is given its descriptor), and
// to the whole visit while the program starts and the visit's lock and
// record are made. The visit leaves nothing behind.
TEST(VisitSafety, AnEarlyEndLeavesNothing) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  for (const std::string step : {"made", "starting"}) {
    for (const std::string sig : {"HUP", "INT", "QUIT", "TERM"}) {
      SCOPED_TRACE(sig + " when " + step);
      // (strace as the visit's grandchild in a session of its own: the
      // visit keeps its process, and no signal to it reaches strace.)
      StandInVisit trip(step == "made"
                              ? "[ $# -ne 0 ] || exec /usr/bin/strace -DDD -qq -o /dev/null -e trace=dup2 "
                                "-e inject=dup2:signal=SIG" + sig + ":when=1 \"$real\" \"$@\"\nexec \"$real\" \"$@\""
                              : "[ $# -ne 0 ] || { sleep 0.01; kill -s " + sig +
                                    " 0; } &\nexec \"$real\" \"$@\"");
      Visit v;
      v.wrapper = trip.wrapper();
      // No spare: the visit makes its directory.
      auto t = v.start();
      EXPECT_TRUE(end_visit(*t));
      EXPECT_TRUE(visit_dirs(v).empty()) << testing::PrintToString(visit_dirs(v));
    }
  }
  // And the terminal's own keys and hang-up in the first milliseconds.
  for (const std::string keys : {"", "\x03", "\x1c"}) {
    for (int delay_us : {0, 2000}) {
      SCOPED_TRACE(testing::PrintToString(keys) + " after " + std::to_string(delay_us) + " us");
      Visit v;
      auto t = v.start();
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
      if (keys.empty()) {
        t->hang_up();
      } else {
        t->send(keys);
      }
      EXPECT_TRUE(end_visit(*t));
      EXPECT_TRUE(visit_dirs(v).empty()) << testing::PrintToString(visit_dirs(v));
    }
  }
}

// Once the program has ended, nothing from the terminal cuts the delivery
// short: the signal keys, the signals of a session's end to the whole
// group, or the connection dropping. Both applications reach the group
// once each, nothing is left in the inbox or the visits, and the closing
// line says so.
TEST(VisitSafety, SignalsDuringDeliveryChangeNothing) {
  enum How { keys, group_signals, hang_up };
  for (How how : {keys, group_signals, hang_up}) {
    SCOPED_TRACE(how);
    // The delivery takes its time at its first link into the inbox (strace
    // as the visit's grandchild, in a session of its own); its temporary
    // file there says that it has begun.
    if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
    StandInVisit slow("[ $# -ne 0 ] || exec /usr/bin/strace -DDD -qq -o /dev/null -e trace=linkat "
                        "-e inject=linkat:delay_enter=500000:when=1 \"$real\" \"$@\"\nexec \"$real\" \"$@\"");
    Visit v;
    v.wrapper = slow.wrapper();
    auto delivering = [&] {
      for (const std::string& name : names_in(v.inbox)) {
        if (name.size() > 5 && name.substr(name.size() - 5) == ".part") return true;
      }
      return false;
    };
    auto t = v.start();
    ASSERT_TRUE(save_form(*t, "Zed"));
    ASSERT_TRUE(save_form(*t, "Bo", KIND_DIST));
    t->send("\x1b");
    ASSERT_TRUE(t->wait_for([&] { return t->contains("Quorvane 1997"); }));
    t->send("x");
    ASSERT_TRUE(t->wait_for(delivering, 10000));
    switch (how) {
      case keys: t->send("\x03\x1c\x1a\x03\x13"); break;  // Ctrl-S last: output held
      case group_signals:
        for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) kill(-t->pid(), sig);
        break;
      case hang_up: t->hang_up(); break;
    }
    int status = t->wait_exit(15000);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    if (how != hang_up) {
      EXPECT_TRUE(t->contains("Your 2 applications reached the group: Bo-dist.qrv, Zed-join.qrv."))
          << t->row_text(23) << t->row_text(24);
    }
    EXPECT_EQ(v.applications().size(), 2u);
    EXPECT_EQ(names_in(v.inbox).size(), 4u) << testing::PrintToString(names_in(v.inbox));
    EXPECT_TRUE(visit_dirs(v).empty());
    std::string report = read_text(v.report);
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2) << report;
  }
}

// A member of the inbox's group (another user where the tests run as
// root) plants links and directories of their own at every name the
// wrapper and the mailer use there: the application's and the record's
// final names before delivery; the temporary files' first names (the
// delivery runs in the visit's own process); the mailer's old marker folder .unmailed, as a
// link to the account's .ssh and as a folder of the member's holding a
// link; and, while sendmail runs, each record is replaced by a link to the
// account's authorized_keys. None is followed: those files keep their bytes
// and mode, none that is missing is made, the visit's two applications
// arrive (one under the first free name) and are mailed once, in one
// message, and a later visit mails nothing.
TEST(VisitSafety, WhatAGroupMemberPlantsIsNeverFollowed) {
  for (bool unmailed_is_link : {true, false}) {
    SCOPED_TRACE(unmailed_is_link ? ".unmailed a link" : ".unmailed a member's folder");
    Visit v;
    chmod(v.scratch.path.c_str(), 0711);  // the member reaches the inbox
    std::string member = as_member(v.inbox);
    std::string keys = v.scratch / ".ssh/authorized_keys";
    fs::create_directories(v.scratch / ".ssh");
    std::ofstream(keys) << "restrict,pty ssh-ed25519 AAAA keep me\n";
    chmod(keys.c_str(), 0600);
    std::string missing = v.scratch / ".ssh/made-through-a-link";
    ScratchDir marks;
    std::string sendmail = marks / "sendmail";
    std::ofstream(sendmail) << "#!/bin/sh\necho sent >> " << marks / "sent" << "\ncat > /dev/null\n"
                            << "for r in " << v.inbox << "/*.qrv.txt; do " << member
                            << "sh -c 'ln -s \"$1\" \"$2.new\" && mv -f \"$2.new\" \"$2\"' - " << keys
                            << " \"$r\"; done\n";
    chmod(sendmail.c_str(), 0755);
    v.env["QUORVANE_MAIL_TO"] = "group@quorvane.test";
    v.env["QUORVANE_MAIL_FROM"] = "apply@host.quorvane.test";
    v.env["QUORVANE_SENDMAIL"] = sendmail;
    auto t = v.start();
    ASSERT_TRUE(t->wait_for([&] { return t->contains(menu_text()); }, 20000));
    ASSERT_EQ(visit_dirs(v).size(), 1u);
    std::string id = visit_dirs(v)[0];
    auto run = [&](const std::string& command) { ASSERT_EQ(std::system((member + command).c_str()), 0) << command; };
    run("ln -s " + keys + " " + v.inbox + "/" + id + "-Zed-join.qrv");
    run("ln -s " + missing + " " + v.inbox + "/" + id + "-Zed-join.qrv.txt");
    run("mkdir " + v.inbox + "/" + id + "-2-Zed-join.qrv.txt");
    // The temporary files' first names: the delivery is made in the visit's own process.
    std::string temporary = v.inbox + "/." + id + "-" + std::to_string(t->pid()) + "-1";
    run("ln -s " + keys + " " + temporary + ".part");
    run("mkdir " + temporary + ".note");
    if (unmailed_is_link) {
      run("ln -s " + v.scratch / ".ssh" + " " + v.inbox + "/.unmailed");
    } else {
      run("mkdir " + v.inbox + "/.unmailed");
      run("ln -s " + keys + " " + v.inbox + "/.unmailed/" + id + "-3-Zed-join.qrv");
    }

    ASSERT_TRUE(save_form(*t, "Zed"));
    ASSERT_TRUE(save_form(*t, "Bo", KIND_DIST));
    EXPECT_EQ(leave(*t), 0);
    EXPECT_TRUE(t->contains("Your 2 applications reached the group: Bo-dist.qrv, Zed-join.qrv.")) << t->row_text(23);
    EXPECT_TRUE(t->contains("Mailed to the group: Bo-dist.qrv, Zed-join.qrv.")) << t->row_text(24);
    EXPECT_EQ(read_text(keys), "restrict,pty ssh-ed25519 AAAA keep me\n");
    struct stat st {};
    ASSERT_EQ(stat(keys.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_FALSE(fs::exists(missing));
    std::string delivered = id + "-3-Zed-join.qrv", bo = id + "-Bo-dist.qrv";
    EXPECT_EQ(read_text(v.report), bo + "\n" + delivered + "\n");
    ASSERT_EQ(lstat((v.inbox + "/" + delivered).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_size, 2025);
    EXPECT_EQ(read_text(marks / "sent"), "sent\n");
    // The mailer's state says they were mailed, as one message, though the
    // records could not.
    std::string state = read_text(v.scratch / ".quorvane-mail/mailed/" + delivered);
    EXPECT_EQ(state.rfind("mailed: ", 0), 0u) << state;
    EXPECT_EQ(read_text(v.scratch / ".quorvane-mail/mailed/" + bo), state);
    ASSERT_EQ(stat((v.scratch / ".quorvane-mail").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "only the account reaches the mailer's state";

    auto later = v.start();
    ASSERT_TRUE(later->wait_for([&] { return later->contains(menu_text()); }, 20000));
    EXPECT_EQ(leave(*later), 0);
    EXPECT_EQ(read_text(marks / "sent"), "sent\n") << "mailed once";
    EXPECT_EQ(read_text(keys), "restrict,pty ssh-ed25519 AAAA keep me\n");
  }
}

// Outside text reaches the record on one line each, without control
// characters (C0, DEL, C1 raw and in UTF-8) or bytes that are not UTF-8,
// at most 200 characters, what is printable kept as it is.
TEST(VisitSafety, OutsideTextReachesTheRecordClean) {
  std::string term = "xterm\nforged: line\x7f\x1b[31m\x9b" "2J\xc2\x85\xc2\x9b" "caf\xc3\xa9 \xe2\x96\x91 " +
                     std::string(300, 'x');
  Visit v(Env{{"TERM", term}, {"SSH_CLIENT", "192.0.2.8\r\naddress: 10.0.0.1 1 22"}});
  auto t = v.start();
  ASSERT_TRUE(save_form(*t, "Zed"));
  EXPECT_EQ(leave(*t), 0);
  auto apps = v.applications();
  ASSERT_EQ(apps.size(), 1u);
  std::string record = read_text(v.inbox + "/" + apps[0] + ".txt");
  std::string clean = "xtermforged: line[31m2Jcaf\xc3\xa9 \xe2\x96\x91 ";
  auto characters = std::count_if(clean.begin(), clean.end(), [](char c) { return (c & 0xc0) != 0x80; });
  clean += std::string(200 - static_cast<std::size_t>(characters), 'x');
  EXPECT_NE(record.find("\nterminal: " + clean + "\n"), std::string::npos) << record;
  EXPECT_NE(record.find("\naddress: 192.0.2.8address:\n"), std::string::npos) << record;
  EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 6) << record;
  EXPECT_EQ(record.find("\nforged"), std::string::npos);
  EXPECT_EQ(record.find("\naddress: 10."), std::string::npos);
}

}  // namespace

// A UTF-8 sequence cut short before a line break (a lead byte and fewer
// continuation bytes than it announces) is dropped, never taken with the
// break as its last byte: no line of the record is forged.
TEST(VisitSafety, ASequenceCutShortForgesNoLineOfTheRecord) {
  for (const std::string cut : {"\xc3", "\xe2\x82", "\xf0\x9f\x98"}) {
    SCOPED_TRACE(testing::PrintToString(cut));
    Visit v(Env{{"TERM", "xterm" + cut + "\nforged: line"}});
    auto t = v.start();
    ASSERT_TRUE(save_form(*t, "Zed"));
    EXPECT_EQ(leave(*t), 0);
    auto apps = v.applications();
    ASSERT_EQ(apps.size(), 1u);
    std::string record = read_text(v.inbox + "/" + apps[0] + ".txt");
    EXPECT_NE(record.find("\nterminal: xtermforged: line\n"), std::string::npos) << record;
    EXPECT_EQ(record.find("\nforged"), std::string::npos) << record;
  }
}
