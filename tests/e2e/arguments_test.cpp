// The program's command line: --help and --version answer on standard
// output (a pipe, a file or the terminal) and end with status 0 before the
// terminal is touched; any other argument is refused, as Debian's tools
// refuse one: the usage on standard error and status 2.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "content.h"
#include "pty_terminal.h"
#include "steps.h"

namespace {

const std::map<std::string, std::string> XTERM_UTF8 = {
    {"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}, {"PATH", "/usr/bin:/bin"}};

// The variable lets the same tests run against another binary than the one built in. Set but empty
// still counts as set.
std::string program() {
  const char* under_test = std::getenv("QV_BINARY_UNDER_TEST");
  return under_test != nullptr ? under_test : QV_BINARY;
}

struct Answer {
  const char* argument;
  std::string first_line;
  std::vector<const char*> lines;  // each found whole in the answer
};

// What --help says (the kinds, the form, the keys, the files) is read
// against the program's tables by the docs tests; here it is the answer of
// its first line, the same wherever it goes.
const Answer ANSWERS[] = {
    {"--help", "Usage: quorvane-apply [--help | --version]", {}},
    {"--version", "quorvane-apply " + std::string(PROGRAM_VERSION), {"Licence: MIT (Expat) <https://opensource.org/license/mit>"}},
};

struct Shell {
  int status;
  std::string out, err;
};

// Runs the program under sh with the redirections given, stdin from /dev/null.
Shell run(const std::string& arguments, const ScratchDir& dir) {
  // The paths are quoted so that blanks in them survive the shell. The arguments are not, so that
  // the shell splits "extra --help --other" into three.
  std::string line = "'" + program() + "' " + arguments + " </dev/null >'" + dir.path + "/out' 2>'" + dir.path + "/err'";
  int status = std::system(line.c_str());
  auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // An exit status lies between 0 and 255, so -1 cannot be mistaken for one. The two files are
  // read once the command has ended, when they are complete.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir.path + "/out"), slurp(dir.path + "/err")};
}

void expect_answer(const std::string& text, const Answer& answer) {
  EXPECT_EQ(text.substr(0, text.find('\n')), answer.first_line);
  // The newline on either side makes this a match of a whole line. The first line has none before
  // it, which is why it is compared separately.
  for (const char* line : answer.lines) EXPECT_NE(text.find(std::string("\n") + line + "\n"), std::string::npos) << line;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

TEST(Arguments, HelpAndVersionAnswerOnAPipeAndInAFile) {
  ScratchDir dir;
  for (const Answer& answer : ANSWERS) {
    SCOPED_TRACE(answer.argument);
    Shell file = run(answer.argument, dir);
    EXPECT_EQ(file.status, 0);
    EXPECT_EQ(file.err, "");
    expect_answer(file.out, answer);

    FILE* pipe = popen(("'" + program() + "' " + answer.argument + " </dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string piped;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) piped.append(buffer, n);
    int status = pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(piped, file.out);

    // Other arguments beside it change nothing; the first of the two wins.
    EXPECT_EQ(run(std::string("extra ") + answer.argument + " --other", dir).out, file.out);
  }
  EXPECT_EQ(run("--version --help", dir).out.substr(0, ANSWERS[1].first_line.size()), ANSWERS[1].first_line);
}

TEST(Arguments, AnAnswerThatCannotBeWrittenIsAFailure) {
  ScratchDir dir;
  // Writes to /dev/full fail with ENOSPC. Output to it may sit in a buffer until it is flushed, so
  // the program has to notice a failure that comes as late as that, and report it on standard
  // error.
  std::string line = "'" + program() + "' --help </dev/null >/dev/full 2>'" + dir.path + "/err'";
  int status = std::system(line.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream err(dir.path + "/err");
  std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_EQ(said, "quorvane-apply: standard output: No space left on device\n");
}

TEST(Arguments, OnATerminalTheAnswerIsPlainTextAndTheTerminalIsUntouched) {
  for (const Answer& answer : ANSWERS) {
    SCOPED_TRACE(answer.argument);
    ScratchDir dir;
    PtyTerminal t(80, 25, XTERM_UTF8, dir.path, {program(), answer.argument});
    int status = t.wait_exit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string text = t.output();
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    expect_answer(text, answer);  // no escape sequence: no alternate screen, no colour, no cursor move
    EXPECT_EQ(text, run(answer.argument, dir).out) << "the whole answer, as in a file";
    EXPECT_FALSE(t.alt_screen());
    EXPECT_TRUE(same_modes(t.termios_before(), t.termios_now()));
  }
}

// The wrapper and the mailer beside the program refuse an unknown option
// the same way, running nothing: their usage (whatever its options) on
// standard error, status 2.
TEST(Arguments, TheWrapperAndTheMailerRefuseAnUnknownOption) {
  ScratchDir dir;
  std::string beside = program().substr(0, program().rfind('/') + 1);
  const std::pair<const char*, const char*> cases[] = {
      {"quorvane-visit --bogus", "usage: quorvane-visit "},
      {"quorvane-visit stray", "usage: quorvane-visit "},
      {"quorvane-mail --bogus", "usage: quorvane-mail "},
  };
  for (auto [command, usage] : cases) {
    std::string line = "'" + beside + command + " </dev/null >'" + dir.path + "/out' 2>'" + dir.path + "/err'";
    line.insert(line.find(' '), "'");
    int status = std::system(line.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    EXPECT_EQ(WEXITSTATUS(status), 2) << command;
    std::ifstream err(dir.path + "/err");
    std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(lower.find(usage), std::string::npos) << command << ": " << text;
  }
}

TEST(Arguments, AnyOtherArgumentIsRefusedWithTheUsage) {
  ScratchDir dir;
  const std::pair<const char*, const char*> cases[] = {
      {"-h", "quorvane-apply: unknown option '-h'"},
      {"--helpful Zed", "quorvane-apply: unknown option '--helpful'"},
      {"Zed", "quorvane-apply: unexpected argument 'Zed'"},
      {"-- --help", "quorvane-apply: unexpected argument '--help'"},
  };
  for (auto [arguments, complaint] : cases) {
    Shell r = run(arguments, dir);
    EXPECT_EQ(r.status, 2) << arguments;
    EXPECT_EQ(r.err, std::string(complaint) + "\nUsage: quorvane-apply [--help | --version]\n") << arguments;
    EXPECT_EQ(r.out, "") << arguments;
  }
  // No options at all, spelled out, is a run.
  PtyTerminal t(80, 25, XTERM_UTF8, dir.path, {program(), "--"});
  ASSERT_TRUE(t.wait_for([&] { return t.row_text(6).find(start_text()) != std::string::npos; }));
  EXPECT_EQ(quit_from_menu(t), 0);
}

}  // namespace
