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

// A directory of stand-ins in front of the system's PATH: each NAME runs
// the system's /usr/bin/NAME with the arguments, after the script's BEFORE
// and after its AFTER (shell text); then ends with the tool's status.
struct StandIns {
  ScratchDir bin;
  void add(const std::string& name, const std::string& before, const std::string& after) {
    std::ofstream(bin / name) << "#!/bin/sh\n" << before << "\nstatus=0\n/usr/bin/" << name
                              << " \"$@\" || status=$?\n" << after << "\nexit $status\n";
    chmod((bin / name).c_str(), 0755);
  }
  std::string path() const { return bin.path + ":/usr/bin:/bin"; }
};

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
// start: just after its directory is made (from inside mktemp, before the
// wrapper has its name) and while its lock is taken. The visit leaves
// nothing behind.
TEST(VisitSafety, AnEarlyEndLeavesNothing) {
  for (const std::string tool : {"mktemp", "flock"}) {
    for (const std::string sig : {"HUP", "INT", "QUIT", "TERM"}) {
      SCOPED_TRACE(sig + " in " + tool);
      StandIns trip;
      trip.add(tool, "", "kill -s " + sig + " 0");
      Visit v(Env{{"PATH", trip.path()}});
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
    // ln says that delivery has begun, then takes its time once.
    StandIns slow;
    std::string started = slow.bin / "delivering";
    slow.add("ln", "[ -e " + started + " ] || { : > " + started + "; sleep 0.5; }", "");
    Visit v(Env{{"PATH", slow.path()}});
    auto t = v.start();
    ASSERT_TRUE(save_form(*t, "Zed"));
    ASSERT_TRUE(save_form(*t, "Bo", KIND_DIST));
    t->send("\x1b");
    ASSERT_TRUE(t->wait_for([&] { return t->contains("Quorvane 1997"); }));
    t->send("x");
    ASSERT_TRUE(t->wait_for([&] { return fs::exists(started); }, 10000));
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

// A group member who can write the inbox plants links at every name the
// wrapper uses there: the application's and the record's final names
// before delivery, and its temporary files' names just as each is being
// made (dd's stand-in plants one at the name it is given, the first time
// for each kind). None is followed: the file they point at keeps its bytes
// and mode, none that is missing is made, and the application arrives
// under the first free name.
TEST(VisitSafety, LinksPlantedInTheInboxAreNeverFollowed) {
  ScratchDir targets;
  std::string victim = targets / "victim";
  std::ofstream(victim) << "keep me";
  chmod(victim.c_str(), 0604);
  std::string missing = targets / "made-through-a-link";
  StandIns plant;
  plant.add("dd",
            "for a; do case $a in of=*.part | of=*.note)\n"
            "  mark=" + targets.path + "/planted-${a##*.}\n"
            "  [ -e $mark ] || { : > $mark; ln -s " + victim + " \"${a#of=}\"; } ;; esac; done",
            "");
  Visit v(Env{{"PATH", plant.path()}});
  auto t = v.start();
  ASSERT_TRUE(t->wait_for([&] { return t->contains(menu_text()); }, 20000));
  ASSERT_EQ(visit_dirs(v).size(), 1u);
  std::string id = visit_dirs(v)[0];
  fs::create_symlink(victim, v.inbox + "/" + id + "-Zed-join.qrv");
  fs::create_symlink(missing, v.inbox + "/" + id + "-Zed-join.qrv.txt");
  fs::create_symlink(victim, v.inbox + "/" + id + "-2-Zed-join.qrv.txt");

  ASSERT_TRUE(save_form(*t, "Zed"));
  EXPECT_EQ(leave(*t), 0);
  EXPECT_TRUE(t->contains("Your application Zed-join.qrv reached the group.")) << t->row_text(23);
  EXPECT_TRUE(fs::exists(targets / "planted-part") && fs::exists(targets / "planted-note"));
  EXPECT_EQ(read_text(victim), "keep me");
  struct stat st {};
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_FALSE(fs::exists(missing));
  std::string delivered = v.inbox + "/" + id + "-3-Zed-join.qrv";
  EXPECT_EQ(read_text(v.report), id + "-3-Zed-join.qrv\n");
  for (const std::string& path : {delivered, delivered + ".txt"}) {
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
    EXPECT_EQ(st.st_mode & 07777, 0640u) << path;
  }
  EXPECT_EQ(fs::file_size(delivered), 2025u);
  EXPECT_NE(read_text(delivered + ".txt").find("inbox file: " + id + "-3-Zed-join.qrv\n"), std::string::npos);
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
