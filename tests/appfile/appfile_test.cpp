// The application file: its name, its bytes against the screen, and every
// way a save can fail without losing what the user typed.

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "appfile.h"
#include "child.h"
#include "console.h"
#include "layout.h"
#include "panels.h"
#include "program_run.h"
#include "shell.h"
#include "steps.h"

namespace {

// Kinds 1, 2 and 3 give the endings -join, -dist and -want. report_column is where the line
// reporting the save has to begin: it depends on the length of the name, so a shorter name starts
// it further right.
struct NameCase {
  const char* alias;
  std::uint8_t kind;
  const char* name;
  int report_column;
};

// Dropped marks go before the alias is cut to three characters: "a.b,c,d" becomes "abcd" and then
// "abc", where cutting first would leave "ab". A slash turns into an underscore instead of
// vanishing, and an alias with nothing left still gives a name, "-join.qrv".
TEST(FileName, FromAliasAndKind) {
  const NameCase cases[] = {
      {"Zed", 1, "Zed-join.qrv", 35},      {"a.b,c,d", 2, "abc-dist.qrv", 35},
      {"Z", 3, "Z-want.qrv", 36},          {"Bo", 1, "Bo-join.qrv", 36},
      {"...", 1, "-join.qrv", 37},         {"?:Bo", 2, "Bo-dist.qrv", 36},
      {"x=y z", 3, "x=y-want.qrv", 35},    {"A B", 1, "A B-join.qrv", 35},
      {"Zedd", 1, "Zed-join.qrv", 35},     {"\"*,.:;<>?|q", 1, "q-join.qrv", 36},
      {"/et", 1, "_et-join.qrv", 35},      {"a/b", 2, "a_b-dist.qrv", 35},
      {"..//x", 3, "__x-want.qrv", 35},    {"\\+[", 1, "\\+[-join.qrv", 35},
      {"Zo\x89", 1, "Zo\x89-join.qrv", 35},
  };
  for (const NameCase& c : cases) {
    std::string name = application_file_name(c.alias, c.kind);
    EXPECT_EQ(name, c.name) << c.alias;
    // "Zed-join.qrv" has 12 characters, half of them 6, so a start at column 35 puts the centre at
    // 41. The 11 characters of "Bo-join.qrv" halve to 5 in integer division and start at 36.
    EXPECT_EQ(CENTRE_COLUMN - static_cast<int>(name.size()) / 2, c.report_column) << c.alias;
  }
}

TEST(FileName, OnDiskEachCharacterIsSpelledInUtf8) {
  // The dash also ends the escape \x89, because it is not a hexadecimal digit.
  EXPECT_EQ(disk_name("Zo\x89-join.qrv"), "Zoë-join.qrv");
  EXPECT_EQ(disk_name("\x7f\xb0\xff-x"), "⌂░\u00a0-x");
  EXPECT_EQ(disk_name("A B-join.qrv"), "A B-join.qrv");
}

// Type an alias and answers into the kind's form and confirm it on its
// last line.
std::string fill_and_confirm(int kind, const std::string& alias) {
  // The answers land in fields 1, 2 and 10, which expect_failed_save reads back. The marker
  // "confirming" is set before the Enter that saves and "saved" after it, so a test can fetch
  // either screen by name with run.at.
  return open_kind(kind) + alias + "<Enter>22 in 1975<line:10>ansi, music<line:last><@confirming><Enter><@saved>";
}

TEST(FileBytes, AreTheScreenItWasTakenFromForEachKind) {
  for (std::uint8_t kind = 1; kind <= FORM_KIND_COUNT; ++kind) {
    ProgramRun run;
    run_program(run, fill_and_confirm(kind, "Zed"));
    // The screen the editor last waited on is the one the snapshot saw.
    const ScreenShot& form = run.at("confirming");
    std::string file = run.file(application_file_name("Zed", kind));
    // 25 rows of 81 bytes make 2025: 79 columns of text, then a carriage return and a line feed.
    ASSERT_EQ(file.size(), 2025u) << kind;
    for (int r = 1; r <= 25; ++r) {
      for (int c = 1; c <= 79; ++c) {
        // Row r starts at byte 81 * (r - 1), so column 1 of row 2 is byte 81. The cast matters
        // where char is signed: a code above 7Fh would otherwise compare as a negative number.
        ASSERT_EQ(static_cast<std::uint8_t>(file[81 * (r - 1) + c - 1]), cell_char(form.cells, c, r))
            << "kind " << kind << " at " << c << "," << r;
      }
      EXPECT_EQ(file.substr(81 * (r - 1) + 79, 2), "\r\n");
    }
    // Four characters are read for a three-letter alias, so the last one is the first dot of the
    // unused room.
    EXPECT_EQ(answer_in_file(file, 1, 4), "Zed\xfa") << "the dots as code page 437's FAh";
    // Byte 81 * 5 + 43 is row 6, column 44; the next check, 81 * 10 + 25, is row 11, column 26.
    EXPECT_EQ(file[81 * 5 + 43], '0') << "the version, not its placeholder";
    EXPECT_EQ(file[81 * 10 + 25], ' ') << "a title bar cell drawn as a space";
  }
}

TEST(FileBytes, UntouchedImageCellsAreByteZeroAndColumn80IsLeftOut) {
  // The braces zero every cell, so a position nothing was drawn on must come out as byte 0 and not
  // as a space.
  ScreenCells cells{};
  cells[cell_offset(80, 1)] = 'X';
  cells[cell_offset(1, 25)] = 'Y';
  cells[cell_offset(2, 25) + 1] = 'Z';  // an attribute: never in the file
  auto bytes = application_file_bytes(cells);
  EXPECT_EQ(bytes[0], '\0');
  // The size is passed because the bytes start with a zero, at which a plain C string would end
  // and leave the search nothing to look through.
  EXPECT_EQ(std::string(bytes.data(), bytes.size()).find_first_of("XZ"), std::string::npos);
  // Row 25 starts at 81 * 24 = 1944. Its line end takes the last two of the 2025 bytes, 2023 and
  // 2024.
  EXPECT_EQ(bytes[81 * 24], 'Y');
  EXPECT_EQ(bytes[2023], '\r');
  EXPECT_EQ(bytes[2024], '\n');
}

TEST(Save, SecondSaveReplacesTheFirst) {
  ProgramRun first;
  // "Zedd" is cut to "Zed", so two different aliases lead to one file name.
  run_program(first, fill_and_confirm(1, "Zedd"));
  ProgramRun second;
  // The second run is given the first one's directory, so it finds the earlier file there. Its
  // second answer, "other", tells the two files apart, as the first run typed "22 in 1975" on that
  // line.
  run_program(second, "<open:join>Zed<Down>other<line:last><Enter>", first.directory);
  std::string file = second.file("Zed-join.qrv");
  ASSERT_EQ(file.size(), 2025u);
  EXPECT_EQ(answer_in_file(file, 2, 5), "other");
}

TEST(Save, NameWithUtf8SpellingAndSymlinkReplacedItself) {
  ProgramRun run;
  ScratchDir scratch;
  const std::string& dir = scratch.path;
  std::ofstream(dir + "/target") << "keep me";
  // The link's target is a relative name, which resolves inside the link's own directory. A save
  // that followed the link would therefore overwrite "keep me".
  std::filesystem::create_symlink("target", dir + "/Zo\xc3\xab-join.qrv");
  // The umask belongs to the whole process, so it is put back right after the run and before a
  // failed assertion can leave the test.
  mode_t mask = umask(027);
  run_program(run, "<open:join>Zo<00,89><line:last><Enter>", dir);
  umask(mask);
  EXPECT_EQ(screen_text(run.last(), {35, REPORT_ROW, 60, REPORT_ROW}), "Saving file: {Zo\u00eb-join.qrv}!|\n");
  EXPECT_FALSE(std::filesystem::is_symlink(dir + "/Zo\xc3\xab-join.qrv"));
  // A new file, of the umask's mode: nothing of the link's own 0777.
  struct stat st{};
  // lstat looks at the entry itself; stat would follow a link and report on the target. The mode
  // expected below is 0666 without the bits of 027, which is 0640.
  ASSERT_EQ(lstat((dir + "/Zo\xc3\xab-join.qrv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~027u);
  EXPECT_EQ(std::filesystem::file_size(dir + "/Zo\xc3\xab-join.qrv"), 2025u);
  std::ifstream target(dir + "/target");
  std::string kept((std::istreambuf_iterator<char>(target)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "keep me");
}

// A form whose save fails: the failure line, then after a key the same
// form again with every answer (a three-letter alias), on line 1.
void expect_failed_save(const ProgramRun& run, const std::string& row17, const std::string& alias = "Zed") {
  // The script must mark the failure screen "saved" and then send one more key, since the last
  // screen is taken to be the form that came back.
  const ScreenShot& failure = run.at("saved");
  EXPECT_EQ(panel_row(failure, REPORT_ROW), row17);
  for (int r : {THANKS_ROW, EMAIL_ROW}) EXPECT_EQ(panel_row(failure, r), "{" + std::string(PANEL.width(), ' ') + "}|\n");
  const ScreenShot& again = run.last();
  // Pads a label with spaces up to the column of the colon, so the expected text follows the
  // layout constants.
  auto gap = [](std::string_view label) { return std::string(COLON_COLUMN - PANEL.first_column - label.size(), ' '); };
  EXPECT_EQ(screen_text(again, {PANEL.first_column, form_line_row(1), PANEL.last_column, form_line_row(2)}),
            "{your alias}" + gap("your alias") + "{: [" + alias + "‸" + repeat("·", answer_room(1) - 3) + "]}|\n" + "age and dob" +
                gap("age and dob") + ": [22 in 1975" + repeat("·", answer_room(2) - 10) + "]|\n");
  // field_values is shared by the whole process and holds what the latest run left, so these
  // checks have to come before another run starts. For the same reason they can't be made here for
  // a run in a child process.
  EXPECT_EQ(std::string(field_values[1].view()), alias);
  EXPECT_EQ(std::string(field_values[2].view()), "22 in 1975");
  EXPECT_EQ(std::string(field_values[10].view()), "ansi, music");
  // Three letters were typed, so the cursor stands three columns past the start of the answer.
  // This is why the alias passed in must have three letters.
  EXPECT_EQ(again.cursor_column, ANSWER_COLUMN + 3);
  EXPECT_EQ(again.cursor_row, form_line_row(1));
}

TEST(SaveFails, DirectoryWhereTheFileWouldGo) {
  ScratchDir scratch;
  const std::string& dir = scratch.path;
  // A directory under the file's own name can't be replaced by a plain file, so the save fails
  // even where permissions would allow it.
  std::filesystem::create_directory(dir + "/Zed-join.qrv");
  ProgramRun run;
  run_program(run, fill_and_confirm(1, "Zed") + "x", dir);
  EXPECT_FALSE(run.ended);
  expect_failed_save(run, "{   }Cannot save {Zed-join.qrv}: a directory has that name{   }|\n");
  // The directory is the one entry left, so the failed save leaves no temporary file behind.
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"Zed-join.qrv"});
}

TEST(SaveFails, AfterAFailureTheAliasCanBeChangedAndSavedAgain) {
  ScratchDir scratch;
  const std::string& dir = scratch.path;
  std::filesystem::create_directory(dir + "/Zed-join.qrv");
  ProgramRun run;
  // The "x" is used up by the failure screen and does not reach the form. Three backspaces then
  // clear "Zed" before "Amy" is typed, and the new name avoids the directory.
  run_program(run,
              fill_and_confirm(1, "Zed") + "x<Bs*3>Amy<line:last><Enter>", dir);
  EXPECT_EQ(panel_row(run.last(), REPORT_ROW),
            "{             }Saving file: {Amy-join.qrv}!{                  }|\n");
  EXPECT_EQ(std::filesystem::file_size(dir + "/Amy-join.qrv"), 2025u);
}

// QUORVANE_MAX_APPLICATIONS set for the length of a test.
struct SaveLimit {
  explicit SaveLimit(const char* value) { setenv("QUORVANE_MAX_APPLICATIONS", value, 1); }
  // The variable is removed and not set back to an earlier value, so code after the scope sees it
  // unset.
  ~SaveLimit() { unsetenv("QUORVANE_MAX_APPLICATIONS"); }
  // A copy would unset the variable when it was destroyed, while the first object still counted on
  // it.
  SaveLimit(const SaveLimit&) = delete;
  SaveLimit& operator=(const SaveLimit&) = delete;
};

// GoogleTest joins suite and test name into one class name, so a suite called SaveLimit does not
// clash with the struct.
TEST(SaveLimit, ReadFromTheEnvironment) {
  // Text that is not wholly digits gives -1, the same as an unset variable: the trailing space in
  // "3 " is enough. Leading zeros are accepted, and a number too large to hold becomes
  // SAVE_LIMIT_MOST.
  const std::pair<const char*, int> cases[] = {
      {"10", 10}, {"0", 0}, {"007", 7}, {"", -1}, {"ten", -1}, {"-1", -1}, {"3 ", -1}, {"99999999999999999999", SAVE_LIMIT_MOST},
  };
  for (const auto& [value, limit] : cases) {
    SaveLimit set(value);
    EXPECT_EQ(save_limit(), limit) << value;
  }
  EXPECT_EQ(save_limit(), -1) << "unset";
}

// Beyond the limit a new file is refused like any failed save, the answers
// kept; a file saved again over itself takes no room and is still saved.
TEST(SaveLimit, ANewFileBeyondItIsRefusedAndTheAnswersKept) {
  SaveLimit set("2");
  ScratchDir scratch;
  ProgramRun run;
  // Aaa and Bbb use up the limit of 2, the second save of Aaa replaces its own file, and Ccc would
  // be the third. The marker "saved" comes from fill_and_confirm, so it names the screen for Ccc
  // and not an earlier one.
  run_program(run,
              "<open:join>Aaa<line:last><Enter>x<open:join>Bbb<line:last><Enter>x"
              "<open:join>Aaa<Down>again<line:last><Enter><@resaved>x" + fill_and_confirm(1, "Ccc") + "x",
              scratch.path);
  EXPECT_EQ(panel_row(run.at("resaved"), REPORT_ROW),
            "{             }Saving file: {Aaa-join.qrv}!{                  }|\n");
  EXPECT_EQ(answer_in_file(run.file("Aaa-join.qrv"), 2, 5), "again");
  expect_failed_save(run, "{    }Cannot save {Ccc-join.qrv}: only 2 files per visit{     }|\n", "Ccc");
  EXPECT_EQ(scratch.names(), (std::vector<std::string>{"Aaa-join.qrv", "Bbb-join.qrv"}));
}

TEST(SaveLimit, OneFileOrNone) {
  for (const auto& [value, row17] :
       {std::pair<const char*, const char*>{"1", "{     }Cannot save {Ccc-join.qrv}: only 1 file per visit{     }|\n"},
        {"0", "{    }Cannot save {Zed-join.qrv}: only 0 files per visit{     }|\n"}}) {
    SaveLimit set(value);
    ProgramRun run;
    // With a limit of 1 a first form has to be saved before Ccc can be refused; with 0 the first
    // save already fails. The value is made a std::string because == on two char pointers compares
    // addresses.
    run_program(run, std::string(value) == "1" ? "<open:join>Zed<line:last><Enter>x" + fill_and_confirm(1, "Ccc") + "x"
                                               : fill_and_confirm(1, "Zed") + "x");
    expect_failed_save(run, row17, std::string(value) == "1" ? "Ccc" : "Zed");
  }
}

TEST(SaveFails, ReadOnlyDirectory) {
  ScratchDir scratch;
  const std::string& dir = scratch.path;
  chmod(dir.c_str(), 0555);
  // Root is not held back by permission bits, so the save runs as nobody, in a child so that the
  // test process keeps its own user. The answers live in the child's memory and come back as part
  // of the report string.
  ChildResult child = run_in_child(drop_to_nobody, [&] {
    ProgramRun run;
    run_program(run, fill_and_confirm(1, "Zed") + "x", dir);
    return panel_row(run.at("saved"), REPORT_ROW) + std::string(field_values[2].view());
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.report, "{         }Cannot save {Zed-join.qrv}: no permission{         }|\n22 in 1975");
  EXPECT_TRUE(scratch.names().empty());
}

TEST(SaveFails, DiskFillsPartWayAndTheEarlierFileStays) {
  ScratchDir scratch;
  const std::string& dir = scratch.path;
  std::ofstream(dir + "/Zed-join.qrv") << "an earlier application";
  ChildResult child = run_in_child(
      [] {
        // By default SIGXFSZ ends the process when a write passes the size limit. Ignored, it lets
        // the write fail with an error the program can report.
        signal(SIGXFSZ, SIG_IGN);
        // 1000 bytes is less than the 2025 of an application, so the write stops part way. The
        // limit is set in the child, so it does not touch the files of later tests.
        rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
      },
      [&] {
        ProgramRun run;
        run_program(run, fill_and_confirm(1, "Zed") + "x", dir);
        return panel_row(run.at("saved"), REPORT_ROW) + std::string(field_values[10].view());
      });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.report, "{        }Cannot save {Zed-join.qrv}: file too large{         }|\nansi, music");
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"Zed-join.qrv"});
  std::ifstream kept(dir + "/Zed-join.qrv");
  std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  // The earlier text is still whole, which it could not be had the new bytes been written over it
  // before the limit was met.
  EXPECT_EQ(text, "an earlier application");
}

}  // namespace
