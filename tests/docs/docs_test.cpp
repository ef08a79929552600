// What a user reads about the program in several places (its --help, the
// README, the manual pages, the package's description) checked against the
// program's own tables: the kinds, the form, the keys, the files and the
// version. A change to a table that the texts do not follow fails here.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "appfile.h"
#include "content.h"
#if QV_WEB
#include "options.h"
#endif
#include "layout.h"
#include "panels.h"
#include "program_run.h"
#include "shell.h"
#include "steps.h"

namespace {

std::string read(const std::string& path) {
  std::ifstream in(std::string(QV_SOURCE_DIR) + "/" + path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string output_of(const std::string& arguments) {
  std::string command = std::string(QV_BINARY) + " " + arguments + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  for (std::size_t n; p != nullptr && (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  if (p != nullptr) pclose(p);
  return out;
}

std::string collapse_spaces(const std::string& text) {
  return std::regex_replace(text, std::regex("[ \t\r\n]+"), " ");
}

// A manual page as its reader sees the words: requests and font escapes
// gone, the alternating-font requests' words run together.
std::string roff_words(const std::string& roff) {
  std::string out;
  std::size_t at = 0;
  while (at < roff.size()) {
    std::size_t end = roff.find('\n', at);
    if (end == std::string::npos) end = roff.size();
    std::string line = roff.substr(at, end - at);
    at = end + 1;
    if (line.rfind(".\\\"", 0) == 0) continue;
    if (!line.empty() && line[0] == '.') {
      std::size_t space = line.find(' ');
      std::string request = line.substr(1, space == std::string::npos ? std::string::npos : space - 1);
      line = space == std::string::npos ? "" : line.substr(space + 1);
      bool alternating = request.size() == 2 && std::string("BIR").find(request[0]) != std::string::npos &&
                         std::string("BIR").find(request[1]) != std::string::npos;
      std::string words;
      bool quoted = false;
      for (char ch : line) {
        if (ch == '"') quoted = !quoted;
        else if (ch == ' ' && alternating && !quoted) continue;
        else words += ch;
      }
      line = words;
    }
    out += line + "\n";
  }
  for (auto [from, to] : {std::pair{"\\-", "-"}, {"\\%", ""}, {"\\&", ""}, {"\\(em", "—"}, {"\\fB", ""},
                          {"\\fI", ""}, {"\\fR", ""}, {"\\fP", ""}, {"\\e", "\\"}}) {
    for (std::size_t p; (p = out.find(from)) != std::string::npos;) out.replace(p, std::string(from).size(), to);
  }
  return collapse_spaces(out);
}

// The package's description of the program: the Description field of
// its stanza in debian/control.
std::string package_description() {
  std::string control = read("debian/control");
  std::size_t stanza = control.find("Package: quorvane-apply\n");
  std::size_t start = control.find("Description:", stanza);
  std::size_t end = control.find("\n\n", start);
  if (stanza == std::string::npos || start == std::string::npos) return {};
  return collapse_spaces(control.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

struct Text {
  std::string name;
  std::string words;
};

// Every text a user reads about quorvane-apply itself.
const std::vector<Text>& texts() {
  static const std::vector<Text> all = {
      {"--help", collapse_spaces(output_of("--help"))},
      {"README.md", collapse_spaces(std::regex_replace(read("README.md"), std::regex("[`*]"), ""))},
      {"docs/bench.md", collapse_spaces(std::regex_replace(read("docs/bench.md"), std::regex("[`*]"), ""))},
      {"docs/quorvane-apply.1", roff_words(read("docs/quorvane-apply.1"))},
      {"debian/control", package_description()},
  };
  return all;
}

const Text& text(const std::string& name) {
  for (const Text& t : texts()) {
    if (t.name == name) return t;
  }
  throw std::out_of_range(name);
}

const char* const NUMBER_WORDS[] = {"zero",  "one",  "two",   "three",  "four",   "five",    "six",
                                    "seven", "eight", "nine", "ten",    "eleven", "twelve",  "thirteen",
                                    "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};

std::string number_word(int n) { return n >= 0 && n <= 20 ? NUMBER_WORDS[n] : std::to_string(n); }

// Each match of pattern's first group in text.
std::vector<std::string> matches(const std::string& words, const std::string& pattern) {
  std::vector<std::string> out;
  std::regex re(pattern, std::regex::icase);
  for (auto it = std::sregex_iterator(words.begin(), words.end(), re); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

// Every text named says what pattern's group captures, and says it as want
// wherever it says it.
void expect_said(const std::vector<std::string>& names, const std::string& pattern, const std::string& want) {
  for (const std::string& name : names) {
    std::vector<std::string> said = matches(text(name).words, pattern);
    EXPECT_FALSE(said.empty()) << name << " does not say /" << pattern << "/";
    for (const std::string& s : said) EXPECT_EQ(s, want) << name << ": /" << pattern << "/";
  }
}

TEST(Docs, TellTheKindsAndTheFormAsTheTablesHaveThem) {
  expect_said({"README.md", "docs/quorvane-apply.1", "debian/control"}, "one of (\\w+) application kinds",
              number_word(KIND_COUNT));
  expect_said({"--help", "README.md", "docs/quorvane-apply.1", "debian/control"}, "(\\w+)-line form",
              number_word(FORM_LINE_COUNT));
  int room = 0;
  for (int line = 1; line <= FORM_LINE_COUNT; ++line) room = std::max(room, answer_room(line));
  expect_said({"--help", "README.md", "docs/quorvane-apply.1"}, "\\((\\d+) characters at most\\)", std::to_string(room));
  // The peers of the benchmark are given the same form.
  expect_said({"docs/bench.md"}, "(\\w+) \\d+-character fields", number_word(FORM_LINE_COUNT));
  expect_said({"docs/bench.md"}, "\\w+ (\\d+)-character fields", std::to_string(room));
}

TEST(Docs, NameEveryKeyTheScreensActOn) {
  for (const char* name : {"--help", "README.md", "docs/quorvane-apply.1"}) {
    for (const ScreenKey& key : SCREEN_KEYS) {
      EXPECT_TRUE(std::regex_search(text(name).words, std::regex("\\b" + std::string(key.name) + "\\b")))
          << name << " does not name " << key.name;
    }
  }
}

TEST(Docs, NameTheFilesAsTheProgramWritesThem) {
  std::set<std::string> suffixes(file_suffixes.begin() + 1, file_suffixes.end());
  for (const char* name : {"--help", "README.md", "docs/quorvane-apply.1"}) {
    std::set<std::string> named;
    for (const std::string& s : matches(text(name).words, "[A-Za-z]?(-[a-z]+\\.qrv)")) named.insert(s);
    EXPECT_EQ(named, suffixes) << name;
  }
  // The file's shape: its lines, their characters, its size.
  for (const char* name : {"README.md", "docs/quorvane-apply.1"}) {
    const std::string& words = text(name).words;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(words, m, std::regex("(\\d+) lines[^.]*? the (\\d+) characters of columns 1 to "
                                                        "(\\d+)[^.]*? (\\d+) bytes")))
        << name;
    EXPECT_EQ(m[1], std::to_string(SCREEN_ROWS)) << name;
    EXPECT_EQ(m[2], std::to_string(SCREEN_COLUMNS - 1)) << name;
    EXPECT_EQ(m[3], std::to_string(SCREEN_COLUMNS - 1)) << name;
    EXPECT_EQ(m[4], std::to_string(APPLICATION_FILE_SIZE)) << name;
  }
}

TEST(Docs, GiveTheProgramsVersion) {
  const std::string version(PROGRAM_VERSION);
  EXPECT_EQ(output_of("--version").substr(0, output_of("--version").find('\n')), "quorvane-apply " + version);
  for (const char* page : {"docs/quorvane-apply.1", "hosting/quorvane-visit.1", "web/quorvane-web.1"}) {
    std::vector<std::string> said = matches(read(page), "(?:^|\n)\\.TH [^\n]*\"quorvane-apply ([^\"]+)\"");
    ASSERT_EQ(said.size(), 1u) << page;
    EXPECT_EQ(said[0], version) << page;
  }
  // The package's version is the program's, and the package file the
  // guides install is the one the build makes.
  std::vector<std::string> package = matches(read("debian/changelog"), "(?:^|\n)quorvane-apply \\(([^)]+)\\)");
  ASSERT_FALSE(package.empty());
  EXPECT_EQ(package[0].substr(0, package[0].find('-')), version);
  for (const char* guide : {"README.md", "docs/ssh.md", "docs/web.md"}) {
    for (const std::string& named : matches(read(guide), "quorvane-apply_([^_ ]+)_[a-z0-9]+\\.deb")) {
      EXPECT_EQ(named, package[0]) << guide;
    }
  }
}

// The pictures in docs/ are made by tools/make-pictures from key scripts:
// each script reaches the screen its picture is named for.
TEST(Docs, ThePicturesShowTheScreensTheyAreNamedFor) {
  const std::string tool = read("tools/make-pictures");
  const std::pair<const char*, int> pictures[] = {{"start-screen", 0}, {"form", KIND_JOIN}, {"roster", KIND_INFO}};
  for (const auto& [picture, title] : pictures) {
    SCOPED_TRACE(picture);
    std::smatch made;
    ASSERT_TRUE(std::regex_search(tool, made, std::regex("--keys \"([^\"]*)\" docs/" + std::string(picture) + "\\.png")));
    ProgramRun run;
    run_program(run, made[1].str());
    EXPECT_NE(title_text(run.last()).find(kind_titles[title]), std::string::npos) << title_text(run.last());
  }
}

TEST(Docs, HelpAndManualGiveTheSameOptions) {
  std::set<std::string> in_help, in_manual;
  std::string usage = output_of("--help");
  usage = usage.substr(0, usage.find('\n'));
  for (const std::string& o : matches(usage, "(--[a-z-]+)")) in_help.insert(o);
  for (const std::string& o : matches(text("docs/quorvane-apply.1").words, "(--[a-z][a-z-]*)")) in_manual.insert(o);
  EXPECT_EQ(in_help, (std::set<std::string>{"--help", "--version"}));
  EXPECT_EQ(in_manual, in_help);
}

#if QV_WEB
struct Setting {
  std::string option;        // "--idle"
  std::string default_value; // "600", or "" when the usage gives no number
};

// The gateway's options as its usage lists them, each with the number in
// the parentheses that end its description.
std::vector<Setting> gateway_settings() {
  std::vector<Setting> out;
  std::regex option("^  (--[a-z0-9-]+)(?=[ ,\n])");
  std::string usage = web_usage();
  std::size_t at = 0;
  while (at < usage.size()) {
    std::size_t end = usage.find('\n', at);
    std::string line = usage.substr(at, end - at);
    at = end == std::string::npos ? usage.size() : end + 1;
    std::smatch m;
    if (std::regex_search(line, m, option)) {
      out.push_back({m[1], ""});
    } else if (out.empty() || line.rfind("    ", 0) != 0) {
      continue;
    }
    std::smatch d;
    if (std::regex_search(line, d, std::regex("\\((\\d+)\\)$"))) out.back().default_value = d[1];
  }
  return out;
}

// The paragraph of the manual page that describes option.
std::string manual_entry(const std::string& words, const std::string& option) {
  std::size_t at = words.find(".TP " + option + " ");
  if (at == std::string::npos) at = words.find(".TP " + option + ",");
  if (at == std::string::npos) return {};
  std::size_t end = words.find(".TP", at + 3);
  return words.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The gateway's manual page with its .TP requests kept, to tell its entries apart.
std::string gateway_manual() {
  std::string roff = std::regex_replace(read("web/quorvane-web.1"), std::regex("\n\\.TP\n"), "\n.TP .TP\n");
  return roff_words(roff);
}

TEST(Docs, TheGatewaysManualAndGuideListItsOptionsAndDefaults) {
  std::vector<Setting> settings = gateway_settings();
  ASSERT_GT(settings.size(), 10u);
  std::string in_force = describe_options(WebOptions{});
  std::string manual = gateway_manual();
  std::string guide = read("docs/web.md");
  std::set<std::string> listed;
  for (const Setting& s : settings) {
    listed.insert(s.option);
    std::string entry = manual_entry(manual, s.option);
    EXPECT_FALSE(entry.empty()) << "the manual page has no entry for " << s.option;
    std::smatch row;
    bool in_guide = std::regex_search(guide, row, std::regex("\n\\| `" + s.option + "[ `][^|]*\\| ([^|]*) \\|"));
    if (s.option != "--help") {
      EXPECT_TRUE(in_guide) << "docs/web.md lists no " << s.option;
    }
    if (s.default_value.empty()) continue;
    // The number the usage gives is the one the gateway starts with, and
    // the one the manual and the guide give.
    std::string name = s.option.substr(2);
    EXPECT_TRUE(std::regex_search(in_force, std::regex("(^|, )" + name + " " + s.default_value + "(?![0-9])")))
        << s.option << " " << s.default_value << " against " << in_force;
    EXPECT_NE(entry.find("default " + s.default_value), std::string::npos) << entry;
    if (in_guide) {
      EXPECT_EQ(row[1].str(), s.default_value) << s.option;
    }
  }
  for (const std::string& o : matches(manual, "\\.TP (--[a-z0-9-]+)")) EXPECT_TRUE(listed.count(o)) << o;
  for (const std::string& o : matches(guide, "\\n\\| `(--[a-z0-9-]+)")) EXPECT_TRUE(listed.count(o)) << o;
}
#endif

}  // namespace
