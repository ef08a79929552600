// A visitor over ssh: run by tests/package/ssh_test.sh, which starts sshd
// and names the client command and the visits directory.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "pty_terminal.h"

namespace {

// The DISABLED_ prefix makes googletest skip this test unless disabled tests are asked for, since
// it cannot run without the variables it reads from the environment.
TEST(OverSsh, DISABLED_VisitorSavesAFormInADirectoryOfItsOwn) {
  const char* command = std::getenv("QV_SSH_COMMAND");
  const char* visits = std::getenv("QV_SSH_VISITS");
  ASSERT_TRUE(command != nullptr && visits != nullptr) << "run through tests/package/ssh_test.sh";
  // The command is split on white space alone, with no quoting, so an argument holding a space
  // would arrive as two.
  std::vector<std::string> argv;
  std::istringstream words(command);
  for (std::string w; words >> w;) argv.push_back(w);
  ScratchDir here;
  PtyTerminal t(80, 25, {{"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}}, here.path, argv);
  ASSERT_TRUE(t.wait_for([&] { return t.contains("version 0.82"); }, 20000)) << t.output();
  t.send("\r");
  ASSERT_TRUE(t.wait_for([&] { return t.contains("age and dob"); }));
  t.send("Zed\r22\r");
  for (int i = 0; i < 9; ++i) t.send("\x1bOB");
  t.send("\r");
  ASSERT_TRUE(t.wait_for([&] { return t.contains("Saving file: Zed-join.qrv!"); }));
  t.send("x");
  ASSERT_TRUE(t.wait_for([&] { return t.contains("quorvane application generator   "); }));
  t.send("\x1b");
  ASSERT_TRUE(t.wait_for([&] { return t.contains("Quorvane 1997"); }));
  t.send("x");
  EXPECT_NE(t.wait_exit(10000), -1);
  const char* inbox = std::getenv("QV_SSH_INBOX");
  ASSERT_TRUE(inbox != nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(visits)) << "the visit directory is removed";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(inbox)) {
    std::string name = entry.path().filename().string();
    // "Zed-join.qrv" is 12 characters long, and whatever stands before it is accepted. The length
    // is tested first because size() - 12 would wrap round for a shorter name and make substr
    // throw.
    if (name.size() < 12 || name.substr(name.size() - 12) != "Zed-join.qrv") continue;
    EXPECT_EQ(std::filesystem::file_size(entry.path()), 2025u);
    ++files;
  }
  EXPECT_EQ(files, 1) << "the one application reached the inbox";
}

}  // namespace
