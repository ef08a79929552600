// The delivery program on its own: killed at each of its system calls in
// turn, and what the mailer's state lists.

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
  bool owed(const std::string& final) const { return fs::exists(home + "/.quorvane-mail/owed/" + final); }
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

// Marking an application mailed, killed at each of its system calls that
// touch the files in turn: the mailer's state says it was mailed, or it is still owed (and is
// mailed again, the same message), never neither; the record says so once
// at most.
TEST(Deliver, AKillWhileMarkingItMailedLeavesItMailedOrOwed) {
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
    return mark(prefix);
  });
  ASSERT_GT(calls["fsync"], 1);
  for (const auto& [name, count] : calls) {
    for (int when = 1; when <= count; ++when) {
      SCOPED_TRACE("killed at " + name + " number " + std::to_string(when));
      e.prepare();
      ASSERT_EQ(e.deliver(), 0);
      mark(TRACED + "-qq -o /dev/null -e trace=" + name + " -e inject=" + name + ":signal=KILL:when=" +
           std::to_string(when));
      bool mailed = fs::exists(e.home + "/.quorvane-mail/mailed/" + bo);
      EXPECT_TRUE(mailed || e.owed(bo)) << "neither mailed nor owed";
      std::string record = read_text(e.inbox + "/" + bo + ".txt");
      EXPECT_LE(record.find(line) == std::string::npos ? 0 : 1 + (record.find(line, record.find(line) + 1) != std::string::npos), 1);
    }
  }
}

// quorvane-mail --status lists each application owed, with the time it
// became owed, then each one mailed with its "mailed:" line.
TEST(Deliver, TheMailersStatusListsWhatIsOwedAndWhatWasMailed) {
  Ended e;
  e.prepare();
  ASSERT_EQ(e.deliver(), 0);
  std::string bo = "20270103T040000Z-abcdEFGH-Bo-dist.qrv", zed = "20270103T040000Z-abcdEFGH-Zed-join.qrv";
  std::string line = "mailed: 2027-01-03T04:00:09Z to group@quorvane.test as <quorvane.1@host>";
  std::string env = "HOME=" + e.home + " ";
  ASSERT_EQ(std::system((env + deliver_program + " mailed " + e.inbox + " " + bo + " '" + line + "'").c_str()), 0);
  std::string status = e.scratch / "status";
  ASSERT_EQ(std::system((env + mailer + " --status > " + status).c_str()), 0);
  std::regex expected(zed + ": owed since 20[0-9-]+T[0-9:]+Z\n" + bo + ": " + line + "\n");
  EXPECT_TRUE(std::regex_match(read_text(status), expected)) << read_text(status);
  EXPECT_NE(read_text(e.inbox + "/" + bo + ".txt").find("\n" + line + "\n"), std::string::npos);
}

}  // namespace
