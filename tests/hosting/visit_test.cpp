// quorvane-visit in a pseudo-terminal, as sshd or a gateway starts it: the
// program runs in a visit directory of its own, each saved application is
// delivered into the inbox with its record, and the visitor is told.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "content.h"
#include "pty_terminal.h"
#include "steps.h"
#include "visit_fixture.h"
#include "visit_steps.h"

namespace fs = std::filesystem;

namespace {

TEST(Visit, DeliversEachApplicationWithItsRecordAndTellsTheVisitor) {
  Visit v;
  auto t = v.start();
  ASSERT_TRUE(save_form(*t, "Zed")) << t->output();
  ASSERT_TRUE(save_form(*t, "Bo", KIND_DIST));
  EXPECT_EQ(leave(*t), 0);
  EXPECT_TRUE(t->contains("Your 2 applications reached the group: Bo-dist.qrv, Zed-join.qrv."))
      << t->row_text(23);

  auto apps = v.applications();
  ASSERT_EQ(apps.size(), 2u) << testing::PrintToString(names_in(v.inbox));
  struct stat dir {};
  stat(v.inbox.c_str(), &dir);
  for (const std::string& app : apps) {
    std::string path = v.inbox + "/" + app;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << app;
    EXPECT_EQ(st.st_gid, dir.st_gid) << "the inbox's group reads it";
    EXPECT_EQ(st.st_size, 2025);
    std::string record = read_text(path + ".txt");
    std::string original = app.substr(app.find('-', 17) + 1);  // after the visit id
    EXPECT_NE(record.find("application: " + original + "\n"), std::string::npos) << record;
    EXPECT_NE(record.find("inbox file: " + app + "\n"), std::string::npos) << record;
    EXPECT_NE(record.find("address: 203.0.113.9\n"), std::string::npos) << record;
    EXPECT_NE(record.find("terminal: xterm-256color\n"), std::string::npos) << record;
    EXPECT_NE(record.find("time: 20"), std::string::npos) << record;
  }
  EXPECT_NE(read_text(v.inbox + "/" + apps[0]).find("Bo"), std::string::npos);
  // One visit, one prefix: the visit directory's name.
  EXPECT_EQ(apps[0].substr(0, 26), apps[1].substr(0, 26));
  EXPECT_EQ(read_text(v.report), apps[0] + "\n" + apps[1] + "\n");
  EXPECT_TRUE(visits_left(v.visits).empty()) << "the visit directory is removed";
  EXPECT_EQ(free_spares(v.visits), 1) << "one spare is made ready for the next visit";
  EXPECT_EQ(names_in(v.inbox).size(), 4u) << "no temporary file is left";
}

TEST(Visit, AVisitThatSavesNothingLeavesNothing) {
  Visit v;
  auto t = v.start();
  ASSERT_TRUE(t->wait_for([&] { return t->contains(menu_text()); }, 20000));
  EXPECT_EQ(leave(*t), 0);
  EXPECT_TRUE(t->contains("No application was saved, so nothing was sent to the group.")) << t->row_text(23);
  EXPECT_TRUE(names_in(v.inbox).empty());
  EXPECT_TRUE(visits_left(v.visits).empty());
  EXPECT_TRUE(fs::exists(v.report) && fs::file_size(v.report) == 0) << "the report is written, empty";
}

TEST(Visit, WithoutATerminalItRefusesAndMakesNothing) {
  Visit v;
  std::string command = "env -i PATH=/usr/bin:/bin HOME=" + v.scratch.path + " QUORVANE_VISITS=" + v.visits +
                        " QUORVANE_REPORT=" + v.report + " " + QV_VISIT + " -c id </dev/null >" +
                        v.scratch.path + "/out 2>" + v.scratch.path + "/err";
  int status = std::system(command.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_text(v.scratch.path + "/out"), "");
  std::string err = read_text(v.scratch.path + "/err");
  EXPECT_NE(err.find("needs a terminal"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_FALSE(fs::exists(v.visits)) << "no directory made";
  EXPECT_FALSE(fs::exists(v.report));
}

// --help and --version answer and make nothing, in a terminal or not.
TEST(Visit, HelpAndVersionAnswerAndMakeNothing) {
  const std::string version = "quorvane-visit " + std::string(PROGRAM_VERSION) + "\r\nCopyright";
  for (const auto& [option, first] : {std::pair<std::string, std::string>{"--help", "Usage: quorvane-visit"},
                                      {"--version", version}}) {
    SCOPED_TRACE(option);
    Visit v;
    auto t = v.start({option});
    int status = t->wait_exit(10000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(t->output().rfind(first, 0), 0u) << t->output();
    std::string command = "env -i PATH=/usr/bin:/bin HOME=" + v.scratch.path + " " + QV_VISIT + " " + option +
                          " </dev/null >" + v.scratch.path + "/out";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::string out = read_text(v.scratch.path + "/out");
    EXPECT_EQ(out.rfind(first.substr(0, first.find('\r')), 0), 0u) << out;
    if (option == "--version") {
      EXPECT_NE(out.find("\nLicence: "), std::string::npos) << out;
    }
    EXPECT_FALSE(fs::exists(v.visits));
    EXPECT_FALSE(fs::exists(v.scratch.path + "/visits"));
    EXPECT_TRUE(names_in(v.inbox).empty());
    EXPECT_FALSE(fs::exists(v.report));
  }
}

TEST(Visit, WithNoRoomForAVisitItSaysSoAndEnds) {
  Visit v;
  std::ofstream(v.scratch.path + "/full") << "a file where the visits should be";
  v.env["QUORVANE_VISITS"] = v.scratch.path + "/full/visits";
  auto t = v.start();
  int status = t->wait_exit(10000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(t->contains("no visit can start now; please try again later")) << t->output();
  EXPECT_FALSE(fs::exists(v.report)) << "the program never ran";
}

TEST(Visit, TheGatewaysAddressIsRecordedAndTheCommandIgnored) {
  Visit v(Env{{"QUORVANE_PEER", "198.51.100.7\nforged: line"}});
  auto t = std::make_unique<PtyTerminal>(80, 25, v.env, v.scratch.path,
                                         std::vector<std::string>{QV_VISIT, "-c", "touch pwned"});
  ASSERT_TRUE(save_form(*t, "Zed"));
  EXPECT_EQ(leave(*t), 0);
  auto apps = v.applications();
  ASSERT_EQ(apps.size(), 1u);
  std::string record = read_text(v.inbox + "/" + apps[0] + ".txt");
  EXPECT_NE(record.find("address: 198.51.100.7forged: line\n"), std::string::npos) << record;
  EXPECT_EQ(record.find("\nforged"), std::string::npos) << "no line of the visitor's making";
  EXPECT_FALSE(fs::exists(v.scratch.path + "/pwned"));
}

// The visitor closes the connection while the thanks are still on screen:
// the program ends on the hang-up and the application is still delivered.
TEST(Visit, AHangUpAfterTheSaveStillDelivers) {
  Visit v;
  auto t = v.start();
  ASSERT_TRUE(t->wait_for([&] { return t->contains(menu_text()); }, 20000));
  t->send(terminal_keys("<open:join>"));
  ASSERT_TRUE(t->wait_for([&] { return t->contains(form_text(KIND_JOIN)); }));
  t->send(terminal_keys("Zed<line:last><Enter>"));
  ASSERT_TRUE(t->wait_for([&] { return t->contains("Saving file: Zed-join.qrv!"); }));
  t->hang_up();
  EXPECT_NE(t->wait_exit(15000), -1);
  EXPECT_EQ(v.applications().size(), 1u) << testing::PrintToString(names_in(v.inbox));
  EXPECT_TRUE(visits_left(v.visits).empty());
}

TEST(Visit, AnInboxThatCannotBeWrittenKeepsTheApplicationUntilALaterVisit) {
  Visit v;
  fs::remove(v.inbox);
  std::ofstream(v.inbox) << "not a directory";
  auto t = v.start();
  ASSERT_TRUE(save_form(*t, "Zed"));
  EXPECT_EQ(leave(*t), 2);
  EXPECT_TRUE(t->contains("Your application Zed-join.qrv could not be sent yet; it is kept for later."))
      << t->row_text(23);
  EXPECT_FALSE(t->contains("No application was saved")) << t->row_text(23);
  auto kept = visits_left(v.visits);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(names_in(v.visits + "/" + kept[0]), (std::vector<std::string>{".visit", "Zed-join.qrv"}));
  EXPECT_EQ(read_text(v.report), "kept: Zed-join.qrv\n");

  // Once the inbox is back, the next visit delivers it, with its own record.
  fs::remove(v.inbox);
  fs::create_directories(v.inbox);
  v.env["SSH_CLIENT"] = "192.0.2.44 40000 22";
  auto next = v.start();
  ASSERT_TRUE(next->wait_for([&] { return next->contains(menu_text()); }, 20000));
  EXPECT_EQ(leave(*next), 0);
  EXPECT_TRUE(next->contains("No application was saved")) << "the visitor is told of their own alone";
  EXPECT_EQ(read_text(v.report), "");
  auto apps = v.applications();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0], kept[0] + "-Zed-join.qrv");
  EXPECT_NE(read_text(v.inbox + "/" + apps[0] + ".txt").find("address: 203.0.113.9\n"), std::string::npos);
  EXPECT_TRUE(visits_left(v.visits).empty());
}

// A visit whose wrapper was killed leaves its directory behind, in whatever
// state: the next visit to end delivers what it holds and removes it. Never
// a visit still running (its directory locked, or its record by an earlier
// version), one without a record that may still be starting (less than a
// minute old), nor a directory that is not a visit's. A spare taken by a
// visit killed before it had its dated name is delivered under one; the
// visit itself takes a free spare (past the taken ones) and gives it its
// dated name; of the free ones left, one is kept.
TEST(Visit, WhatEndedVisitsLeftIsDeliveredAndClearedByTheNext) {
  Visit v;
  auto make = [&](const std::string& id, const std::vector<std::string>& files) {
    fs::create_directories(v.visits + "/" + id);
    for (const std::string& file : files) {
      std::ofstream(v.visits + "/" + id + "/" + file)
          << (file == ".visit" ? "address: 192.0.2.1\nterminal: vt100\n" : std::string(2025, 'x'));
    }
  };
  char now[32];
  std::time_t clock = std::time(nullptr);
  std::strftime(now, sizeof now, "%Y%m%dT%H%M%SZ", std::gmtime(&clock));
  const std::string young = std::string(now) + "-youngYNG";
  make("20200101T000000Z-deadDEAD", {".visit", "Old-join.qrv", ".qrv-77-0.tmp"});
  make("20200101T000000Z-bareBARE", {"Bar-dist.qrv"});
  make("20200101T000000Z-halfHALF", {".visit.new"});
  make("20200101T000000Z-emptyEMP", {});
  make("20200101T000000Z-liveLIVE", {".visit", "Liv-join.qrv"});
  make("20200101T000000Z-oldlOLDL", {".visit", "Olv-join.qrv"});
  make(young, {});
  make("stray", {"Str-join.qrv"});
  make(".spare-zfreeFR1", {});
  make(".spare-zfreeFR2", {});
  make(".spare-zfreeFR3", {});
  make(".spare-takeTAKE", {".taken", ".visit", "Tak-join.qrv"});
  make(".spare-oldtOLDT", {".taken"});
  make(".spare-yngtYNGT", {".taken"});
  make(".spare-lockLOCK", {".taken", ".visit", "Lok-join.qrv"});
  fs::last_write_time(v.visits + "/.spare-oldtOLDT/.taken",
                      fs::file_time_type::clock::now() - std::chrono::minutes(2));
  int live = open((v.visits + "/20200101T000000Z-liveLIVE").c_str(), O_RDONLY | O_DIRECTORY);
  int old_live = open((v.visits + "/20200101T000000Z-oldlOLDL/.visit").c_str(), O_RDONLY);
  int live_spare = open((v.visits + "/.spare-lockLOCK").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(live, LOCK_EX), 0);
  ASSERT_EQ(flock(old_live, LOCK_EX), 0);
  ASSERT_EQ(flock(live_spare, LOCK_EX), 0);

  auto t = v.start();
  ASSERT_TRUE(save_form(*t, "Zed")) << t->output();
  EXPECT_EQ(leave(*t), 0);
  close(live);
  close(old_live);
  close(live_spare);
  auto apps = v.applications();
  ASSERT_EQ(apps.size(), 4u) << testing::PrintToString(apps);
  EXPECT_EQ(apps[0], "20200101T000000Z-bareBARE-Bar-dist.qrv");
  EXPECT_EQ(apps[1], "20200101T000000Z-deadDEAD-Old-join.qrv");
  // Dated today, each under a visit id of its own: the killed visit's spare
  // and the visit's own.
  const std::regex today(std::string(now).substr(0, 8) + "T[0-9]{6}Z-[A-Za-z0-9]{8}-(Tak|Zed)-join[.]qrv");
  EXPECT_TRUE(std::regex_match(apps[2], today)) << apps[2];
  EXPECT_TRUE(std::regex_match(apps[3], today)) << apps[3];
  EXPECT_NE(apps[2].substr(0, 25), apps[3].substr(0, 25));
  const std::string& taken = apps[2].find("-Tak-") != std::string::npos ? apps[2] : apps[3];
  std::string record = read_text(v.inbox + "/" + apps[1] + ".txt");
  EXPECT_NE(record.find("address: 192.0.2.1\nterminal: vt100\n"), std::string::npos) << record;
  EXPECT_NE(read_text(v.inbox + "/" + taken + ".txt").find("address: 192.0.2.1\n"), std::string::npos);
  EXPECT_NE(read_text(v.inbox + "/" + apps[0] + ".txt").find("visit: 20200101T000000Z-bareBARE\n"),
            std::string::npos);
  EXPECT_EQ(read_text(v.report), apps[2].find("-Zed-") != std::string::npos ? apps[2] + "\n" : apps[3] + "\n");
  EXPECT_EQ(visits_left(v.visits),
            (std::vector<std::string>{".spare-lockLOCK", ".spare-yngtYNGT", "20200101T000000Z-liveLIVE",
                                      "20200101T000000Z-oldlOLDL", young, "stray"}));
  EXPECT_EQ(free_spares(v.visits), 1);
}

// The spare a visit takes gets its dated name while the program starts,
// however late the program goes into its directory: here each change of
// directory is held up (strace) until well after the name has changed.
TEST(Visit, AProgramLateIntoItsSpareDirectoryStillRunsInIt) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  Visit v;
  // Leaks cannot be looked for under ptrace: a sanitized build's program
  // would end with a failure of its own.
  const char* asan = std::getenv("ASAN_OPTIONS");
  v.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
  fs::create_directories(v.visits + "/.spare-readyRDY");
  std::vector<std::string> command{"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=chdir,fchdir",
                                   "-e", "inject=chdir,fchdir:delay_enter=500000", QV_VISIT};
  PtyTerminal t(80, 25, v.env, v.scratch.path, command);
  ASSERT_TRUE(save_form(t, "Zed")) << t.output();
  // Dated while the program runs, not once it has ended.
  auto running = visits_left(v.visits);
  ASSERT_EQ(running.size(), 1u) << testing::PrintToString(running);
  EXPECT_TRUE(std::regex_match(running[0], std::regex("[0-9]{8}T[0-9]{6}Z-[A-Za-z0-9]{8}"))) << running[0];
  // Its record is on disk once the program has saved, before the visit ends.
  EXPECT_NE(read_text(v.visits + "/" + running[0] + "/.visit").find("address: 203.0.113.9\n"), std::string::npos);
  EXPECT_EQ(leave(t), 0) << t.output();
  EXPECT_TRUE(t.contains("Your application Zed-join.qrv reached the group.")) << t.row_text(23);
  auto apps = v.applications();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_TRUE(std::regex_match(apps[0], std::regex("[0-9]{8}T[0-9]{6}Z-[A-Za-z0-9]{8}-Zed-join[.]qrv")))
      << apps[0] << ": under a dated visit id";
  EXPECT_FALSE(fs::exists(v.visits + "/.spare-readyRDY")) << "the spare was the visit's";
  EXPECT_TRUE(visits_left(v.visits).empty());
}

// The program saves no more new files than a visit may deliver: one saved
// again over itself still goes, a new one is refused on the panel with the
// answers kept, however often the visitor tries.
TEST(Visit, SavingWithoutEndStopsAtTheCap) {
  Visit v(Env{{"QUORVANE_MAX_APPLICATIONS", "3"}});
  auto t = v.start();
  for (const char* alias : {"Aaa", "Bbb", "Ccc", "Aaa"}) ASSERT_TRUE(save_form(*t, alias)) << alias;
  for (int attempt = 0; attempt < 3; ++attempt) {
    t->send(terminal_keys("<open:join>"));
    ASSERT_TRUE(t->wait_for([&] { return t->contains(form_text(KIND_JOIN)); }));
    t->send(terminal_keys("Ddd<Enter>22<line:last><Enter>"));
    ASSERT_TRUE(t->wait_for([&] { return t->contains("Cannot save Ddd-join.qrv: only 3 files per visit"); }))
        << t->row_text(17);
    t->send("x");
    ASSERT_TRUE(t->wait_for([&] { return t->contains("[Ddd"); })) << "the answers are kept";
    t->send("\x1b");
    ASSERT_TRUE(t->wait_for([&] { return t->contains(menu_text()); }));
  }
  EXPECT_EQ(visits_left(v.visits).size(), 1u);
  EXPECT_EQ(leave(*t), 0);
  EXPECT_TRUE(t->contains("Your 3 applications reached the group: Aaa-join.qrv, Bbb-join.qrv, Ccc-join.qrv."))
      << t->row_text(23);
  EXPECT_EQ(v.applications().size(), 3u);
  EXPECT_TRUE(visits_left(v.visits).empty());
}

// The cap the host sets (or its default) is the one the program keeps: each
// "Saving file" the visitor saw reaches the group, the next new file is
// refused on the panel, a file saved again over itself (an answer put
// right) takes no room, and nothing is said of applications not sent when
// none were held back.
TEST(Visit, WhatTheProgramSavesUnderTheCapIsWhatReachesTheGroup) {
  struct Case {
    const char* cap;  // nullptr: the host sets none
    std::vector<std::string> saved;
    std::string refused, file_refused, end;
  };
  const Case cases[] = {
      {nullptr, {"Aaa", "Bbb", "Ccc", "Ddd", "Eee", "Fff", "Ggg", "Hhh", "Iii", "Jjj"}, "Kkk",
       "Cannot save Kkk-join.qrv: only 10 files per visit",
       "Your 10 applications reached the group: Aaa-join.qrv, Bbb-join.qrv, Ccc-join.qrv, Ddd-join.qrv, "
       "Eee-join.qrv, Fff-join.qrv, Ggg-join.qrv, Hhh-join.qrv, Iii-join.qrv, Jjj-join.qrv."},
      {"2", {"Aaa", "Aaa", "Aaa", "Bbb"}, "Ccc", "Cannot save Ccc-join.qrv: only 2 files per visit",
       "Your 2 applications reached the group: Aaa-join.qrv, Bbb-join.qrv."},
      {"0", {}, "Zed", "Cannot save Zed-join.qrv: only 0 files per visit",
       "No application was saved, so nothing was sent to the group."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cap != nullptr ? c.cap : "unset");
    Visit v(c.cap != nullptr ? Env{{"QUORVANE_MAX_APPLICATIONS", c.cap}} : Env{});
    auto t = v.start();
    for (const std::string& alias : c.saved) ASSERT_TRUE(save_form(*t, alias)) << alias << t->row_text(17);
    ASSERT_TRUE(t->wait_for([&] { return t->contains(menu_text()); }, 20000));
    t->send(terminal_keys("<open:join>"));
    ASSERT_TRUE(t->wait_for([&] { return t->contains(form_text(KIND_JOIN)); }));
    t->send(terminal_keys(c.refused + "<Enter>22<line:last><Enter>"));
    ASSERT_TRUE(t->wait_for([&] { return t->contains(c.file_refused); })) << t->row_text(17);
    t->send("x");
    ASSERT_TRUE(t->wait_for([&] { return t->contains("[" + c.refused); }));
    t->send("\x1b");
    ASSERT_TRUE(t->wait_for([&] { return t->contains(menu_text()); }));
    EXPECT_EQ(leave(*t), 0);
    // What the wrapper says once the program has ended, as it wrote it.
    std::string said = t->output().substr(t->output().rfind("Quorvane 1997"));
    EXPECT_NE(said.find(c.end), std::string::npos) << said;
    EXPECT_EQ(said.find("more were not sent"), std::string::npos) << said;
    EXPECT_EQ(v.applications().size(), std::set<std::string>(c.saved.begin(), c.saved.end()).size());
  }
}

// The notify command runs once per delivered file, with its path; one that
// fails or hangs about loses nothing. The log has a line for each
// application, saying what became of it, and one for each failed notify.
TEST(Visit, NotifyRunsOncePerApplicationAndItsFailureLosesNothing) {
  struct Case {
    std::string script;
    bool records, fails;
  };
  for (const Case& c : {Case{"echo \"$1\" >> \"$(dirname \"$0\")/log\"", true, false},
                        Case{"echo \"$1\" >> \"$(dirname \"$0\")/log\"; exit 3", true, true},
                        Case{"exec 1>&-; kill -9 $$", false, true}}) {
    SCOPED_TRACE(c.script);
    ScratchDir hook;
    std::ofstream(hook.path + "/notify") << c.script << "\n";
    // The system log's stand-in keeps what it is told, a message of its
    // arguments or each line of its input.
    std::ofstream(hook.path + "/logger")
        << "#!/bin/sh\nif [ $# -le 2 ]; then while IFS= read -r l; do printf '%s %s\\n' \"$*\" \"$l\"; done\n"
        << "else printf '%s\\n' \"$*\"; fi >> " << hook.path << "/syslog\n";
    chmod((hook.path + "/logger").c_str(), 0755);
    Visit v(Env{{"QUORVANE_NOTIFY", "/bin/sh " + hook.path + "/notify"}, {"PATH", hook.path + ":/usr/bin:/bin"}});
    auto t = v.start();
    ASSERT_TRUE(save_form(*t, "Zed"));
    ASSERT_TRUE(save_form(*t, "Ivy", KIND_WANT));
    EXPECT_EQ(leave(*t), 0);
    auto apps = v.applications();
    ASSERT_EQ(apps.size(), 2u);
    if (c.records) {
      EXPECT_EQ(read_text(hook.path + "/log"), v.inbox + "/" + apps[0] + "\n" + v.inbox + "/" + apps[1] + "\n");
    }
    std::string outcome, failed;
    for (const std::string& app : apps) {
      outcome += "-t quorvane-visit " + app.substr(0, 25) + ": " + app.substr(26) + " delivered to the inbox as " +
                 app + "\n";
      failed += "-t quorvane-visit QUORVANE_NOTIFY failed for " + v.inbox + "/" + app + "\n";
    }
    EXPECT_EQ(read_text(hook.path + "/syslog"), outcome + (c.fails ? failed : ""));
    EXPECT_TRUE(visits_left(v.visits).empty());
  }
}

// Where mail is set up, the log line of each application names the message
// it went in: the visit's one message for both.
TEST(Visit, TheLogLineOfEachApplicationNamesTheMessageItWentIn) {
  ScratchDir hook;
  std::ofstream(hook.path + "/logger")
      << "#!/bin/sh\n[ \"$2\" = quorvane-visit ] || exit 0\nwhile IFS= read -r l; do printf '%s\\n' \"$l\"; done >> "
      << hook.path << "/syslog\n";
  std::ofstream(hook.path + "/sendmail") << "#!/bin/sh\ncat >> " << hook.path << "/mail\n";
  for (const char* name : {"/logger", "/sendmail"}) chmod((hook.path + name).c_str(), 0755);
  Visit v(Env{{"PATH", hook.path + ":/usr/bin:/bin"}, {"QUORVANE_MAIL_TO", "group@quorvane.test"},
              {"QUORVANE_SENDMAIL", hook.path + "/sendmail"}});
  auto t = v.start();
  ASSERT_TRUE(save_form(*t, "Zed"));
  ASSERT_TRUE(save_form(*t, "Ivy", KIND_WANT));
  EXPECT_EQ(leave(*t), 0);
  auto apps = v.applications();
  ASSERT_EQ(apps.size(), 2u);
  std::smatch id;
  std::string mail = read_text(hook.path + "/mail");
  ASSERT_TRUE(std::regex_search(mail, id, std::regex("\nMessage-ID: (<[^>]+>)\n"))) << mail;
  EXPECT_EQ(mail.find("\nMessage-ID: ", id.position(0) + 1), std::string::npos) << "one message";
  std::string outcome;
  for (const std::string& app : apps)
    outcome += app.substr(0, 25) + ": " + app.substr(26) + " delivered to the inbox as " + app + ", mailed as " +
               id[1].str() + "\n";
  EXPECT_EQ(read_text(hook.path + "/syslog"), outcome);
}

// Each address saves at most QUORVANE_MAX_PER_HOUR applications an hour,
// over all its visits: beyond, a new save is refused on the panel, the
// answers kept, while another address (an IPv6 address counts by its /64)
// saves as before.
TEST(Visit, AnAddressSavesNoMoreThanItsHoursBudget) {
  struct Case {
    const char *first, *same, *other;
  };
  for (const Case& c : {Case{"203.0.113.9 50123 22", "203.0.113.9 50999 22", "203.0.113.10 50123 22"},
                        Case{"2001:db8:1:2::5 50123 22", "2001:db8:1:2:aa::9 50124 22", "2001:db8:1:3::5 50125 22"}}) {
    SCOPED_TRACE(c.first);
    Visit v(Env{{"QUORVANE_MAX_PER_HOUR", "2"}, {"SSH_CLIENT", c.first}});
    auto t = v.start();
    ASSERT_TRUE(save_form(*t, "Aaa"));
    ASSERT_TRUE(save_form(*t, "Bbb"));
    EXPECT_EQ(leave(*t), 0);
    ASSERT_EQ(v.applications().size(), 2u);

    v.env["SSH_CLIENT"] = c.same;
    auto again = v.start();
    ASSERT_TRUE(again->wait_for([&] { return again->contains("better if I joined!"); }, 20000));
    // The budget is written as the program starts: a visitor takes longer.
    ASSERT_TRUE(again->wait_for([&] {
      auto left = visits_left(v.visits);
      return left.size() == 1 && fs::exists(v.visits + "/" + left[0] + "/.budget");
    }));
    again->send(terminal_keys("<open:join>"));
    ASSERT_TRUE(again->wait_for([&] { return again->contains("your alias"); }));
    again->send(terminal_keys("Ccc<Enter>22<line:last><Enter>"));
    ASSERT_TRUE(again->wait_for([&] { return again->contains("Cannot save Ccc-join.qrv: 2 an hour from one address"); }))
        << again->row_text(17);
    again->send("x");
    ASSERT_TRUE(again->wait_for([&] { return again->contains("[Ccc"); })) << "the answers are kept";
    again->send("\x1b");
    EXPECT_EQ(leave(*again), 0);
    EXPECT_TRUE(again->contains("No application was saved")) << again->row_text(23);
    EXPECT_EQ(v.applications().size(), 2u);

    v.env["SSH_CLIENT"] = c.other;
    auto other = v.start();
    ASSERT_TRUE(save_form(*other, "Ddd"));
    EXPECT_EQ(leave(*other), 0);
    EXPECT_TRUE(other->contains("Your application Ddd-join.qrv reached the group.")) << other->row_text(23);
    EXPECT_EQ(v.applications().size(), 3u);
  }
}

// While the inbox is low on room (here: fewer than a thousand files free
// on a small file system of its own), the end of a visit marks it so and
// new visits are refused with a clear line, before it is full; once there
// is room again, visits start as before.
TEST(Visit, ANearlyFullInboxRefusesNewVisitsUntilThereIsRoom) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting the inbox's file system needs root";
  Visit v;
  ASSERT_EQ(std::system(("mount -t tmpfs -o size=8M,nr_inodes=600,mode=2770 tmpfs " + v.inbox).c_str()), 0);
  struct Unmount {
    std::string path;
    ~Unmount() { EXPECT_EQ(std::system(("umount " + path).c_str()), 0); }
  } unmount{v.inbox};
  auto t = v.start();
  ASSERT_TRUE(save_form(*t, "Zed"));
  EXPECT_EQ(leave(*t), 0);
  EXPECT_TRUE(t->contains("Your application Zed-join.qrv reached the group.")) << t->row_text(23);

  auto refused = v.start();
  int status = refused->wait_exit(10000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(refused->contains("the group's inbox is nearly full, so no visit can start now")) << refused->output();
  EXPECT_TRUE(visits_left(v.visits).empty());

  ASSERT_EQ(std::system(("mount -o remount,nr_inodes=100000 " + v.inbox).c_str()), 0);
  auto later = v.start();
  ASSERT_TRUE(save_form(*later, "Bo"));
  EXPECT_EQ(leave(*later), 0);
  EXPECT_EQ(v.applications().size(), 2u);
}

// What a stop of the host leaves, an application kept for later (the inbox
// away) and another whose mail is owed (sendmail failing), reaches the
// group once the sweep runs, with no further visit (the gateway's unit runs
// it as it starts, and a timer): both are delivered and mailed, once.
TEST(Visit, TheSweepDeliversWhatIsKeptAndMailsWhatIsOwedOnce) {
  ScratchDir mail;
  std::string sendmail = mail / "sendmail";
  std::ofstream(sendmail) << "#!/bin/sh\n[ ! -e " << mail / "fail" << " ] || exit 75\n"
                          << "cat > /dev/null\necho sent >> " << mail / "sent" << "\n";
  chmod(sendmail.c_str(), 0755);
  Visit v(Env{{"QUORVANE_MAIL_TO", "group@quorvane.test"}, {"QUORVANE_MAIL_FROM", "apply@host.quorvane.test"},
              {"QUORVANE_SENDMAIL", sendmail}});
  std::ofstream(mail / "fail") << "";
  auto owed = v.start();
  ASSERT_TRUE(save_form(*owed, "Aaa"));
  EXPECT_EQ(leave(*owed), 0);
  EXPECT_TRUE(owed->contains("To be mailed to the group later: Aaa-join.qrv.")) << owed->row_text(24);

  fs::rename(v.inbox, v.inbox + ".away");
  std::ofstream(v.inbox) << "not a directory";
  auto kept = v.start();
  ASSERT_TRUE(save_form(*kept, "Bbb"));
  EXPECT_EQ(leave(*kept), 2);
  ASSERT_EQ(visits_left(v.visits).size(), 1u);
  fs::remove(v.inbox);
  fs::rename(v.inbox + ".away", v.inbox);
  fs::remove(mail / "fail");

  std::string sweep = "env -i";
  for (const auto& [key, value] : v.env) sweep += " '" + key + "=" + value + "'";
  sweep += " " + v.wrapper + " --sweep < /dev/null > /dev/null 2>&1";
  ASSERT_EQ(std::system(sweep.c_str()), 0);
  EXPECT_EQ(v.applications().size(), 2u);
  EXPECT_TRUE(visits_left(v.visits).empty());
  EXPECT_EQ(read_text(mail / "sent"), "sent\nsent\n");
  ASSERT_EQ(std::system(sweep.c_str()), 0);
  EXPECT_EQ(read_text(mail / "sent"), "sent\nsent\n") << "once";
  EXPECT_EQ(v.applications().size(), 2u);
}

// The wrapper's shell part does the same under dash (Debian's /bin/sh)
// and bash (a copy of the wrapper beside it, its #! line naming the shell):
// the applications delivered and told, owed (sendmail failing
// the first time) in their visit's folder of the mailer's state with the
// message made for them, the report; then mailed, as that one message, by
// the next visit's end.
TEST(Visit, TheSameUnderDashAndBash) {
  for (const std::string shell : {"/bin/dash", "/bin/bash"}) {
    if (!fs::exists(shell)) continue;
    SCOPED_TRACE(shell);
    ScratchDir mail;
    std::string sendmail = mail / "sendmail";
    std::ofstream(sendmail) << "#!/bin/sh\ncat > /dev/null\n[ -e " << mail / "tried" << " ] || { : > " << mail / "tried"
                            << "; exit 75; }\necho sent >> " << mail / "sent" << "\n";
    chmod(sendmail.c_str(), 0755);
    Visit v(Env{{"QUORVANE_MAIL_TO", "group@quorvane.test"}, {"QUORVANE_MAIL_FROM", "apply@host.quorvane.test"},
                {"QUORVANE_SENDMAIL", sendmail}});
    ScratchDir bin;
    fs::path built = fs::path(QV_VISIT).parent_path();
    fs::copy_file(built / "quorvane-visit", bin / "quorvane-visit");
    std::string part = read_text(built / "quorvane-visit-sh");
    std::ofstream(bin / "quorvane-visit-sh") << "#!" << shell << part.substr(part.find('\n'));
    chmod((bin / "quorvane-visit-sh").c_str(), 0755);
    for (const char* name : {"quorvane-apply", "quorvane-deliver", "quorvane-mail"})
      fs::create_symlink(built / name, bin / name);
    v.wrapper = bin / "quorvane-visit";
    auto t = v.start();
    ASSERT_TRUE(save_form(*t, "Zed"));
    ASSERT_TRUE(save_form(*t, "Bo", KIND_DIST));
    EXPECT_EQ(leave(*t), 0);
    EXPECT_TRUE(t->contains("Your 2 applications reached the group: Bo-dist.qrv, Zed-join.qrv.")) << t->row_text(23);
    EXPECT_TRUE(t->contains("To be mailed to the group later: Bo-dist.qrv, Zed-join.qrv.")) << t->row_text(24);
    auto apps = v.applications();
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(read_text(v.report), apps[0] + "\n" + apps[1] + "\n");
    fs::path folder = v.scratch / (".quorvane-mail/owed/" + apps[0].substr(0, apps[0].find('-', 17)));
    for (const std::string& app : apps) EXPECT_TRUE(fs::exists(folder / app)) << app;
    EXPECT_TRUE(fs::exists(folder / ".message"));
    EXPECT_TRUE(visits_left(v.visits).empty());

    auto later = v.start();
    ASSERT_TRUE(later->wait_for([&] { return later->contains(menu_text()); }, 20000));
    EXPECT_EQ(leave(*later), 0);
    EXPECT_EQ(read_text(mail / "sent"), "sent\n");
    for (const std::string& app : apps) EXPECT_TRUE(fs::exists(v.scratch / (".quorvane-mail/mailed/" + app))) << app;
    EXPECT_FALSE(fs::exists(folder));
  }
}

}  // namespace
