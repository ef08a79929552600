// The delivery program on its own, and the mailer on a visit's
// applications: killed at each of their steps and system calls in turn,
// what goes in one message, and what the mailer's state lists.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "scratch_dir.h"
#include "visit_steps.h"

#ifndef QV_VISIT
#error "QV_VISIT names the wrapper beside the built program"
#endif

namespace fs = std::filesystem;

namespace {

const std::string deliver_program = (fs::path(QV_VISIT).parent_path() / "quorvane-deliver").string();
const std::string mailer = (fs::path(QV_VISIT).parent_path() / "quorvane-mail").string();

// A visit that ended with two applications saved, its inbox, and the
// account's home (the mailer's state).
struct Ended {
  ScratchDir scratch;
  std::string home = scratch / "home", visits = scratch / "visits", inbox = scratch / "inbox";
  std::string dir = visits + "/20270103T040000Z-abcdEFGH";
  std::map<std::string, std::string> saved{{"Bo-dist.qrv", std::string(2025, 'B')},
                                           {"Zed-join.qrv", std::string(2025, 'Z')}};

  void prepare() {
    for (const std::string& path : {home, visits, inbox}) fs::remove_all(path);
    fs::create_directories(home);
    fs::create_directories(dir);
    fs::create_directories(inbox);
    for (const auto& [name, bytes] : saved) std::ofstream(dir + "/" + name) << bytes;
    std::ofstream(dir + "/.visit") << "address: 203.0.113.9\nterminal: xterm\n";
  }
  // The delivery, with mail set up, run behind prefix; its exit status.
  int deliver(const std::string& prefix = "") const {
    std::string command = "HOME=" + home + " " + prefix + " " + deliver_program + " visit " + dir + " " + inbox +
                          " 10 10 mail > /dev/null 2>&1";
    return std::system(command.c_str());
  }
  // Owed to the group: marked in the mailer's state, in the visit's folder.
  bool owed(const std::string& final) const {
    return fs::exists(home + "/.quorvane-mail/owed/" + fs::path(dir).filename().string() + "/" + final);
  }
  // The visit's marks made as earlier versions made them, each owed alone.
  void as_singles() const {
    std::string owed = home + "/.quorvane-mail/owed", folder = owed + "/" + fs::path(dir).filename().string();
    for (const std::string& name : names_in(folder)) fs::rename(folder + "/" + name, owed + "/" + name);
    fs::remove(folder);
  }
};

// strace in front of the delivery: a sanitized build's leak check cannot
// run under ptrace, so a traced run goes without it (the untraced runs keep it).
const std::string TRACED = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace ";

// The system calls that make, change, flush, lock or remove a file or a
// directory entry. A kill before any other call leaves the files as a kill
// before the next of these does.
const std::set<std::string> changes_files{"openat", "write", "fsync", "fdatasync", "close", "linkat", "unlinkat",
                                          "renameat", "renameat2", "rename", "mkdirat", "flock", "ftruncate",
                                          "fchmod", "fchown"};

// The system calls of a command run behind a prefix (the delivery unless
// told), by name, with how often each is made.
std::map<std::string, int> system_calls(Ended& e, const std::function<int(const std::string&)>& run = {}) {
  e.prepare();
  std::string trace = e.scratch / "trace";
  EXPECT_EQ(run ? run(TRACED + "-qq -o " + trace) : e.deliver(TRACED + "-qq -o " + trace), 0);
  std::map<std::string, int> calls;
  std::ifstream in(trace);
  std::regex call("^([a-z0-9_]+)\\(");
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, m, call) && changes_files.count(m[1])) ++calls[m[1]];
  }
  return calls;
}

// The delivery killed at each of its system calls that touch the files in
// turn (strace stops it there with SIGKILL before the call is made), then
// run again as a later
// visit's sweep does: each application is in the inbox once with its
// record and owed to the group, or still in the visit's directory, never
// lost; after the second run it is delivered, once, and owed.
TEST(Deliver, AKillAtAnySystemCallLosesAndDoublesNothing) {
  if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  Ended e;
  auto calls = system_calls(e);
  ASSERT_GT(calls["linkat"], 3) << "the delivery was traced";
  int trials = 0;
  for (const auto& [name, count] : calls) {
    for (int when = 1; when <= count; ++when) {
      SCOPED_TRACE("killed at " + name + " number " + std::to_string(when));
      ++trials;
      e.prepare();
      e.deliver(TRACED + "-qq -o /dev/null -e trace=" + name + " -e inject=" + name + ":signal=KILL:when=" +
                std::to_string(when));
      auto where = [&](const std::string& bytes) {
        std::vector<std::string> found;
        for (const std::string& file : names_in(e.inbox)) {
          if (file[0] != '.' && !file.ends_with(".txt") && read_text(e.inbox + "/" + file) == bytes)
            found.push_back(file);
        }
        return found;
      };
      for (const auto& [saved, bytes] : e.saved) {
        auto found = where(bytes);
        ASSERT_LE(found.size(), 1u) << saved << testing::PrintToString(names_in(e.inbox));
        if (found.empty()) {
          ASSERT_EQ(read_text(e.dir + "/" + saved), bytes) << saved << " is lost";
        } else {
          EXPECT_TRUE(fs::exists(e.inbox + "/" + found[0] + ".txt")) << found[0];
          EXPECT_TRUE(e.owed(found[0])) << found[0] << " is delivered and not owed";
        }
      }
      if (fs::exists(e.dir)) {
        ASSERT_EQ(e.deliver(), 0);
      }
      for (const auto& [saved, bytes] : e.saved) {
        auto found = where(bytes);
        ASSERT_EQ(found.size(), 1u) << saved << testing::PrintToString(names_in(e.inbox));
        std::string record = read_text(e.inbox + "/" + found[0] + ".txt");
        EXPECT_NE(record.find("inbox file: " + found[0] + "\n"), std::string::npos) << record;
        EXPECT_NE(record.find("address: 203.0.113.9\n"), std::string::npos) << record;
        EXPECT_TRUE(e.owed(found[0])) << found[0];
      }
      EXPECT_FALSE(fs::exists(e.dir));
      for (const std::string& file : names_in(e.inbox)) EXPECT_NE(file[0], '.') << file << " is left over";
    }
  }
  EXPECT_GT(trials, 40);
}

// Marking an application owed alone (as earlier versions marked them)
// mailed, killed at each of its system calls that touch the files in turn:
// the mailer's state says it was mailed, or it is still owed (and is mailed
// again, the same message), never neither; the record says so once at most.
TEST(Deliver, AKillWhileMarkingOneOwedAloneMailedLeavesItMailedOrOwed) {
  if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  Ended e;
  std::string bo = "20270103T040000Z-abcdEFGH-Bo-dist.qrv";
  std::string line = "mailed: 2027-01-03T04:00:09Z to group@quorvane.test as <quorvane.1@host>";
  auto mark = [&](const std::string& prefix) {
    return std::system(("HOME=" + e.home + " " + prefix + " " + deliver_program + " mailed " + e.inbox + " " + bo +
                        " '" + line + "' > /dev/null 2>&1").c_str());
  };
  auto calls = system_calls(e, [&](const std::string& prefix) {
    EXPECT_EQ(e.deliver(), 0);
    e.as_singles();
    return mark(prefix);
  });
  ASSERT_GT(calls["fsync"], 1);
  for (const auto& [name, count] : calls) {
    for (int when = 1; when <= count; ++when) {
      SCOPED_TRACE("killed at " + name + " number " + std::to_string(when));
      e.prepare();
      ASSERT_EQ(e.deliver(), 0);
      e.as_singles();
      mark(TRACED + "-qq -o /dev/null -e trace=" + name + " -e inject=" + name + ":signal=KILL:when=" +
           std::to_string(when));
      bool mailed = fs::exists(e.home + "/.quorvane-mail/mailed/" + bo);
      EXPECT_TRUE(mailed || fs::exists(e.home + "/.quorvane-mail/owed/" + bo)) << "neither mailed nor owed";
      std::string record = read_text(e.inbox + "/" + bo + ".txt");
      EXPECT_LE(record.find(line) == std::string::npos ? 0 : 1 + (record.find(line, record.find(line) + 1) != std::string::npos), 1);
    }
  }
}


// The mailer copied beside a stand-in of the delivery program that can
// crash a run of it: at its Nth step that changes the mailer's state (owe,
// outbox, message, sent), the whole run (its process group) is killed
// before the step, after it, or by strace at one of the step's system calls;
// and a sendmail that keeps each message it is given as a file of its own
// and can crash the run before or after it has taken one.
struct CrashingMailer {
  ScratchDir bin, sent;
  explicit CrashingMailer() {
    fs::copy_file(mailer, bin / "quorvane-mail");
    std::ofstream(bin / "quorvane-deliver")
        << "#!/bin/sh\nreal=" << deliver_program << "\n"
        << "case $1 in owe | outbox | message | sent) ;; *) exec \"$real\" \"$@\" ;; esac\n"
        << "n=$(( $(cat \"$QV_STEPS.count\" 2>/dev/null || echo 0) + 1 ))\necho \"$n\" > \"$QV_STEPS.count\"\n"
        << "echo \"$1\" >> \"$QV_STEPS\"\n"
        << "[ \"$n\" = \"${QV_KILL_AT:-0}\" ] || exec \"$real\" \"$@\"\n"
        << "export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\n"
        << "case $QV_KILL_HOW in\n"
        << "  before) kill -KILL 0 ;;\n"
        << "  after) \"$real\" \"$@\"; kill -KILL 0 ;;\n"
        << "  trace) exec strace -qq -o \"$QV_STEPS.trace\" \"$real\" \"$@\" ;;\n"
        << "esac\n"
        << "strace -qq -o /dev/null -e trace=$QV_KILL_HOW -e inject=$QV_KILL_HOW:signal=KILL:when=$QV_KILL_WHEN "
           "\"$real\" \"$@\"\nstatus=$?\n[ $status -ne 137 ] || kill -KILL 0\nexit $status\n";
    std::ofstream(bin / "sendmail") << "#!/bin/sh\n[ \"$QV_SENDMAIL\" != before ] || kill -KILL 0\n"
                                    << "cat > \"$(mktemp " << sent / "message-XXXXXX" << ")\"\n"
                                    << "[ \"$QV_SENDMAIL\" != after ] || kill -KILL 0\n";
    // The run cut short says it mailed at a time of its own, so that a
    // later run's line is never taken for its.
    std::ofstream(bin / "date") << "#!/bin/sh\n[ \"$*\" != '-u +%Y-%m-%dT%H:%M:%SZ' ] || exec echo 2027-01-03T04:00:09Z\n"
                                << "exec /bin/date \"$@\"\n";
    for (const char* name : {"quorvane-deliver", "sendmail", "date"}) chmod((bin / name).c_str(), 0755);
  }
  // The mailer run as the wrapper runs it, on the visit's applications, in
  // a process group of its own, with settings for the stand-ins.
  void run(const Ended& e, const std::string& settings) const {
    std::string files;
    for (const std::string& final : names_in(e.inbox)) {
      if (!final.ends_with(".txt")) files += " " + e.inbox + "/" + final;
    }
    std::string command = "HOME=" + e.home + " PATH=" + bin.path + ":/usr/bin:/bin" +
                          " QUORVANE_MAIL_TO=group@quorvane.test QUORVANE_SENDMAIL=" +
                          bin / "sendmail" + " QV_STEPS=" + bin / "steps" + " " + settings + " setsid " +
                          bin / "quorvane-mail" + files + " > /dev/null 2>&1";
    fs::remove(bin / "steps");
    fs::remove(bin / "steps.count");
    (void)!std::system(command.c_str());  // killed, as the trial says
  }
  // The built mailer's --owed run, as a later visit's end or a sweep runs it.
  int owed(const Ended& e) const {
    return std::system(("HOME=" + e.home + " QUORVANE_MAIL_TO=group@quorvane.test QUORVANE_SENDMAIL=" +
                        bin / "sendmail" + " " + mailer + " --owed " + e.inbox + " > /dev/null 2>&1").c_str());
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> all;
    for (const std::string& name : names_in(sent.path)) all.push_back(read_text(sent / name));
    return all;
  }
};

// The crashes of a run of the mailer on the visit's two applications:
// those between its steps (before and after each step that changes its
// state, and as sendmail takes the message), or those within the step
// within (message, which makes the message, or sent, which marks it
// mailed), at each of its system calls that touch the files (but close:
// the files are then as at the next call).
std::vector<std::string> crashes(Ended& e, CrashingMailer& m, const std::string& within = "") {
  e.prepare();
  EXPECT_EQ(e.deliver(), 0);
  m.run(e, "");
  std::vector<std::string> steps;
  {
    std::ifstream in(m.bin / "steps");
    for (std::string step; std::getline(in, step);) steps.push_back(step);
  }
  EXPECT_EQ(testing::PrintToString(steps), testing::PrintToString(std::vector<std::string>{
                                               "owe", "owe", "outbox", "message", "outbox", "sent", "outbox"}));
  std::vector<std::string> trials;
  if (within.empty()) trials = {" QV_SENDMAIL=before", " QV_SENDMAIL=after"};
  for (std::size_t k = 1; k <= steps.size(); ++k) {
    std::string at = " QV_KILL_AT=" + std::to_string(k);
    if (within.empty()) {
      trials.push_back(at + " QV_KILL_HOW=before");
      trials.push_back(at + " QV_KILL_HOW=after");
    }
    if (steps[k - 1] != within) continue;
    e.prepare();
    EXPECT_EQ(e.deliver(), 0);
    m.run(e, at + " QV_KILL_HOW=trace");
    std::map<std::string, int> calls;
    std::ifstream in(m.bin / "steps.trace");
    std::regex call("^([a-z0-9_]+)\\(");
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
      if (std::regex_search(line, match, call) && changes_files.count(match[1]) && match[1] != "close") ++calls[match[1]];
    }
    EXPECT_GT(calls["renameat"] + calls["renameat2"] + calls["rename"], 0) << steps[k - 1] << " was traced";
    for (const auto& [name, count] : calls) {
      for (int when = 1; when <= count; ++when)
        trials.push_back(at + " QV_KILL_HOW=" + name + " QV_KILL_WHEN=" + std::to_string(when));
    }
  }
  return trials;
}

// The visit's two applications, delivered and owed, mailed by a run that
// the crash cuts short, then by the runs of later visits. Each application
// is mailed once, in one message: every copy the group's mail system gets
// is that message, byte for byte (so it is known as a copy); both are
// marked mailed as it, each record says so once, nothing is owed and a
// further run sends nothing.
void mailed_once_after(Ended& e, CrashingMailer& m, const std::string& crash) {
  SCOPED_TRACE("killed:" + crash);
  e.prepare();
  ASSERT_EQ(e.deliver(), 0);
  for (const std::string& name : names_in(m.sent.path)) fs::remove(m.sent / name);
  m.run(e, crash);
  ASSERT_EQ(m.owed(e), 0);
  auto messages = m.messages();
  ASSERT_FALSE(messages.empty()) << "lost";
  for (const std::string& copy : messages) EXPECT_EQ(copy, messages[0]) << "a message other than the first";
  std::smatch id;
  ASSERT_TRUE(std::regex_search(messages[0], id, std::regex("\nMessage-ID: (<[^>]+>)\n")));
  for (const auto& [saved, bytes] : e.saved) {
    std::string final = fs::path(e.dir).filename().string() + "-" + saved;
    EXPECT_NE(messages[0].find("filename*=UTF-8''" + saved), std::string::npos) << saved << " is not in it";
    std::string line = read_text(e.home + "/.quorvane-mail/mailed/" + final);
    EXPECT_TRUE(line.starts_with("mailed: ") && line.ends_with(" as " + id[1].str() + "\n")) << line;
    std::string record = read_text(e.inbox + "/" + final + ".txt");
    EXPECT_NE(record.find("\n" + line), std::string::npos) << record;
    EXPECT_EQ(record.find("\nmailed: "), record.rfind("\nmailed: ")) << record;
  }
  EXPECT_TRUE(names_in(e.home + "/.quorvane-mail/owed").empty())
      << testing::PrintToString(names_in(e.home + "/.quorvane-mail/owed"));
  ASSERT_EQ(m.owed(e), 0);
  EXPECT_EQ(m.messages().size(), messages.size()) << "sent again";
}

TEST(Deliver, ACrashBetweenTheMailersStepsMailsTheVisitOnceAsOneMessage) {
  Ended e;
  CrashingMailer m;
  auto trials = crashes(e, m);
  for (const std::string& crash : trials) mailed_once_after(e, m, crash);
  EXPECT_EQ(trials.size(), 16u);
}

TEST(Deliver, ACrashWhileTheMessageIsMadeMailsTheVisitOnceAsOneMessage) {
  if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  Ended e;
  CrashingMailer m;
  auto trials = crashes(e, m, "message");
  for (const std::string& crash : trials) mailed_once_after(e, m, crash);
  EXPECT_GT(trials.size(), 5u) << trials.size();
}

TEST(Deliver, ACrashWhileTheMessageIsMarkedMailedMailsTheVisitOnce) {
  if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  Ended e;
  CrashingMailer m;
  auto trials = crashes(e, m, "sent");
  for (const std::string& crash : trials) mailed_once_after(e, m, crash);
  EXPECT_GT(trials.size(), 10u) << trials.size();
}

// What a visit's message holds, by how its applications came to be owed:
// an application delivered later (kept for later, then delivered by a
// sweep) joins its visit's others that are still owed when no message was
// made for them yet, and goes in a message of its own once one was (that
// message may have reached the group's mail system already, and keeps its
// bytes and Message-ID, which no other message has); applications owed
// alone, as earlier versions marked them, go one message each, with the
// Message-ID of the inbox name.
TEST(Deliver, WhatGoesInOneMessage) {
  struct Case {
    const char* what;
    bool made_first;  // the message of the first one made (sendmail failed) before the later one came
    bool single;      // marked as earlier versions did
    std::vector<std::vector<std::string>> messages;
  };
  const Case cases[] = {
      {"a later one with its visit's others", false, false, {{"Bo-dist.qrv", "Zed-join.qrv"}}},
      {"a later one after the message was made", true, false, {{"Zed-join.qrv"}, {"Bo-dist.qrv"}}},
      {"each owed alone", false, true, {{"Bo-dist.qrv"}, {"Zed-join.qrv"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ended e;
    CrashingMailer m;
    std::string vid = fs::path(e.dir).filename().string();
    e.saved.erase("Bo-dist.qrv");
    e.prepare();
    ASSERT_EQ(e.deliver(), 0);
    if (c.made_first) {
      m.run(e, "QUORVANE_SENDMAIL=/bin/false");
      ASSERT_TRUE(fs::exists(e.home + "/.quorvane-mail/owed/" + vid + "/.message"));
    }
    // Bo, kept for later, delivered by a sweep.
    fs::create_directories(e.dir);
    std::ofstream(e.dir + "/Bo-dist.qrv") << std::string(2025, 'B');
    std::ofstream(e.dir + "/.visit") << "address: 203.0.113.9\n";
    ASSERT_EQ(e.deliver(), 0);
    if (c.single) e.as_singles();
    ASSERT_EQ(m.owed(e), 0);
    std::set<std::string> got, expected, ids;
    for (const std::string& message : m.messages()) {
      std::string names;
      for (const char* saved : {"Bo-dist.qrv", "Zed-join.qrv"}) {
        if (message.find(std::string("filename*=UTF-8''") + saved) != std::string::npos) names += saved + std::string(" ");
      }
      std::smatch id;
      ASSERT_TRUE(std::regex_search(message, id, std::regex("\nMessage-ID: (<[^>]+>)\n")));
      if (c.single) {
        std::string final = vid + "-" + names.substr(0, names.size() - 1);
        std::string hash = e.scratch / "hash";
        ASSERT_EQ(std::system(("printf '%s' '" + final + "' | sha256sum > " + hash).c_str()), 0);
        EXPECT_TRUE(id[1].str().starts_with("<quorvane." + read_text(hash).substr(0, 32) + "@")) << id[1];
      }
      got.insert(names);
      EXPECT_TRUE(ids.insert(id[1]).second) << id[1] << " names two messages";
    }
    for (const auto& names : c.messages) {
      std::string joined;
      for (const std::string& name : names) joined += name + " ";
      expected.insert(joined);
    }
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(names_in(e.home + "/.quorvane-mail/owed").empty())
        << testing::PrintToString(names_in(e.home + "/.quorvane-mail/owed"));
  }
}

// quorvane-mail --status lists each application owed, with the time it
// became owed and, once its visit's message is made (sendmail failed), the
// message it goes in; then each one mailed with its "mailed:" line, which
// its record has too.
TEST(Deliver, TheMailersStatusListsEachApplicationWithItsMessage) {
  Ended e;
  CrashingMailer m;
  e.prepare();
  ASSERT_EQ(e.deliver(), 0);
  std::string bo = "20270103T040000Z-abcdEFGH-Bo-dist.qrv", zed = "20270103T040000Z-abcdEFGH-Zed-join.qrv";
  std::string status = e.scratch / "status", env = "HOME=" + e.home + " ";
  auto listed = [&] {
    EXPECT_EQ(std::system((env + mailer + " --status > " + status).c_str()), 0);
    return read_text(status);
  };
  std::string since = ": owed since 20[0-9-]+T[0-9:]+Z";
  EXPECT_TRUE(std::regex_match(listed(), std::regex(bo + since + "\n" + zed + since + "\n"))) << listed();
  m.run(e, "QUORVANE_SENDMAIL=/bin/false");
  std::string in = " in <quorvane\\.[0-9a-f]{32}@[^>]+>";
  EXPECT_TRUE(std::regex_match(listed(), std::regex(bo + since + in + "\n" + zed + since + in + "\n"))) << listed();
  ASSERT_EQ(m.owed(e), 0);
  std::smatch id;
  std::string now = listed();
  ASSERT_TRUE(std::regex_search(now, id, std::regex("as (<[^>]+>)\n"))) << now;
  std::string mailed = ": mailed: 20[0-9-]+T[0-9:]+Z to group@quorvane\\.test as " + id[1].str();
  EXPECT_TRUE(std::regex_match(now, std::regex(bo + mailed + "\n" + zed + mailed + "\n"))) << now;
  for (const std::string& final : {bo, zed}) {
    std::string line = read_text(e.home + "/.quorvane-mail/mailed/" + final);
    EXPECT_NE(read_text(e.inbox + "/" + final + ".txt").find("\n" + line), std::string::npos) << final;
  }
}

}  // namespace
