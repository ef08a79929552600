// Saving the application file safely: the privacy of a file it replaces,
// the directory that takes no new file, temporary files left by a killed
// save, a full disk, and the directory flushed only once the report shows.

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "child.h"
#include "console.h"
#include "content.h"
#include "layout.h"
#include "panels.h"
#include "program_run.h"
#include "steps.h"

// Each fsync the program makes, and how many screens the device had shown
// by then: the test binary's own fsync stands in for the C library's.
namespace {
// directory tells a flush of the directory from one of the file; shots places it in time against
// the screens shown.
struct Flush {
  bool directory;
  std::size_t shots;
};
// Every fsync in this process adds to the list, whichever test causes it, so a test that counts
// flushes has to clear it first.
std::vector<Flush> flushes;
}  // namespace

// C linkage gives this the same symbol as the library's function, so calls linked into the test
// binary come here.
extern "C" int fsync(int fd) {
  struct stat st{};
  fstat(fd, &st);
  // The cast gives null when the console is on some other kind of device, and the flush is then
  // recorded with 0 screens.
  auto* device = dynamic_cast<ScriptedDevice*>(&console_device());
  flushes.push_back({S_ISDIR(st.st_mode), device != nullptr ? device->shots().size() : 0});
  // The system call is made directly, since calling fsync here would call this function again
  // without end.
  return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

// A form of kind confirmed; <@report> is the screen after the save.
std::string confirm_zed(int kind) { return open_kind(kind) + "Zed<Down>22 in 1975<line:last><Enter><@report>"; }
const std::string CONFIRM_ZED = confirm_zed(KIND_JOIN);

using Dir = ScratchDir;

// A file that can't be opened reads as an empty string, so a missing file shows up as a mismatch
// in the comparison.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Row 17 of the screen after the save: the report.
std::string report(const ProgramRun& run) { return panel_row(run.at("report"), REPORT_ROW); }

// The braces take no columns: 13 spaces, 13 characters of "Saving file: ", 12 of the name, the "!"
// and 18 spaces make 57.
const std::string SAVED = "{             }Saving file: {Zed-join.qrv}!{                  }|\n";

TEST(SaveKeeps, TheModeOfTheFileItReplaces) {
  // 0444 is among the modes: a read-only file is still replaced when the directory takes a new
  // one, and the new file is read-only too.
  for (mode_t mode : {0600, 0640, 0444, 0664}) {
    Dir dir;
    std::ofstream(dir / "Zed-join.qrv") << "an earlier application";
    // The mode is set explicitly because the umask takes bits away from a file the stream creates.
    chmod((dir / "Zed-join.qrv").c_str(), mode);
    ProgramRun run;
    run_program(run, CONFIRM_ZED, dir.path);
    EXPECT_EQ(report(run), SAVED) << std::oct << mode;
    struct stat st{};
    ASSERT_EQ(stat((dir / "Zed-join.qrv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(st.st_size, 2025);
    // The name stands alone in the directory, so no temporary file outlives the save.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"Zed-join.qrv"});
  }
}

TEST(SaveKeeps, NewFilesAtTheUmask) {
  for (mode_t mask : {022, 077}) {
    Dir dir;
    mode_t before = umask(mask);
    ProgramRun run;
    run_program(run, CONFIRM_ZED, dir.path);
    umask(before);
    struct stat st{};
    ASSERT_EQ(stat((dir / "Zed-join.qrv").c_str(), &st), 0);
    // A mask of 022 gives 0644 and 077 gives 0600: with no file to replace, the umask alone
    // decides.
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << std::oct << mask;
  }
}

TEST(SaveKeeps, AwayFromALinkPlantedAtATemporaryName) {
  Dir dir;
  Dir elsewhere;
  std::ofstream(elsewhere / "target") << "keep me";
  // The names follow the pattern .qrv-PID-N.tmp. The program runs inside this process, so getpid
  // gives the number its own temporary files would carry, and the first three are already taken by
  // links to a file that must stay as it is.
  for (int n = 0; n < 3; ++n) {
    std::filesystem::create_symlink(elsewhere / "target",
                                    dir / (".qrv-" + std::to_string(getpid()) + "-" + std::to_string(n) + ".tmp"));
  }
  ProgramRun run;
  run_program(run, CONFIRM_ZED, dir.path);
  EXPECT_EQ(report(run), SAVED);
  EXPECT_EQ(contents(elsewhere / "target"), "keep me");
  EXPECT_EQ(std::filesystem::file_size(dir / "Zed-join.qrv"), 2025u);
}

TEST(SaveKeeps, NoTemporaryFileOfAProcessThatIsGone) {
  Dir dir;
  pid_t gone = fork();
  // _exit ends the child at once, without running the exit handlers and buffer flushes it copied
  // from the test process.
  if (gone == 0) _exit(0);
  // Until it is waited for, an ended child still holds its process number; afterwards the number
  // belongs to no process.
  waitpid(gone, nullptr, 0);
  std::string of_gone = ".qrv-" + std::to_string(gone) + "-0.tmp";
  std::string of_this_pid = ".qrv-" + std::to_string(getpid()) + "-0.tmp";  // an earlier process's
  // The parent of this process is still running, so a file with its number may be in use and has
  // to stay. The name .qrv-notes.tmp has no process number and stays as well.
  std::string of_running = ".qrv-" + std::to_string(getppid()) + "-0.tmp";
  for (const std::string& name : {of_gone, of_this_pid, of_running, std::string(".qrv-notes.tmp")}) {
    std::ofstream(dir / name) << "half an application";
  }
  ProgramRun run;
  run_program(run, CONFIRM_ZED, dir.path);
  EXPECT_EQ(report(run), SAVED);
  // The expected order is by character code: a digit comes before "n", and the dot before "Z".
  EXPECT_EQ(dir.names(), (std::vector<std::string>{of_running, ".qrv-notes.tmp", "Zed-join.qrv"}));
}

// As user nobody in a directory that takes no new file: the answer shown
// on row 17, and what the file then holds.
std::string save_as_nobody_into(const Dir& dir) {
  // The change of user is made in a child, so the test process can still inspect and remove the
  // files afterwards. The added "x" leaves the report screen.
  ChildResult child = run_in_child(drop_to_nobody, [&] {
    ProgramRun run;
    run_program(run, CONFIRM_ZED + "x", dir.path);
    return report(run);
  });
  EXPECT_EQ(child.status, 0);
  return child.report;
}

TEST(SaveInPlace, WhereTheDirectoryTakesNoNewFileButTheFileIsWritable) {
  Dir dir;
  std::ofstream(dir / "Zed-join.qrv") << "an earlier application, longer than nothing at all";
  // 0666 lets nobody write the file without owning it, while 0555 on the directory below forbids
  // creating or renaming entries in it. Writing into the existing file is then the one way left.
  chmod((dir / "Zed-join.qrv").c_str(), 0666);
  struct stat before{};
  stat((dir / "Zed-join.qrv").c_str(), &before);
  chmod(dir.path.c_str(), 0555);
  EXPECT_EQ(save_as_nobody_into(dir), SAVED);
  struct stat after{};
  ASSERT_EQ(stat((dir / "Zed-join.qrv").c_str(), &after), 0);
  // A file put in place by renaming would have another inode number, so an equal number shows the
  // same file was written.
  EXPECT_EQ(after.st_ino, before.st_ino) << "written where it stands";
  EXPECT_EQ(after.st_mode & 07777, 0666u);
  std::string file = contents(dir / "Zed-join.qrv");
  ASSERT_EQ(file.size(), 2025u);
  EXPECT_EQ(answer_in_file(file, 1, 3), "Zed");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"Zed-join.qrv"});
}

TEST(SaveInPlace, NotIntoAReadOnlyFileNorThroughALink) {
  Dir dir;
  Dir elsewhere;
  std::ofstream(dir / "Zed-join.qrv") << "an earlier application";
  chmod((dir / "Zed-join.qrv").c_str(), 0444);
  // A target the user could write, were the link followed.
  std::ofstream(elsewhere / "target") << "keep me";
  // The target and its directory are opened up to nobody, so that a refusal comes from the link
  // and not from the target's own permissions.
  chmod((elsewhere / "target").c_str(), 0666);
  chmod(elsewhere.path.c_str(), 0755);
  std::filesystem::create_symlink(elsewhere / "target", dir / "Zed-dist.qrv");
  chmod(dir.path.c_str(), 0555);
  EXPECT_EQ(save_as_nobody_into(dir), "{         }Cannot save {Zed-join.qrv}: no permission{         }|\n");
  EXPECT_EQ(contents(dir / "Zed-join.qrv"), "an earlier application");
  ChildResult child = run_in_child(drop_to_nobody, [&] {
    ProgramRun run;
    run_program(run, confirm_zed(KIND_DIST) + "x", dir.path);
    return report(run);
  });
  EXPECT_EQ(child.report, "{         }Cannot save {Zed-dist.qrv}: no permission{         }|\n");
  EXPECT_EQ(contents(elsewhere / "target"), "keep me");
}

TEST(SaveFails, AFullDiskIsReportedAsSuch) {
  Dir dir;
  // The first function does nothing, so the child keeps the test's user, which has to be allowed
  // to mount. Where it is not, the text starting with "skip: " takes the place of a result.
  ChildResult child = run_in_child([] {}, [&]() -> std::string {
    // A one-page file system of this process's own, filled up.
    if (unshare(CLONE_NEWNS) != 0) return "skip: no mount namespace (" + std::string(strerror(errno)) + ")";
    // Making the mounts private first keeps the new file system from spreading to the namespace
    // the test came from.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("qv-full", dir.path.c_str(), "tmpfs", 0, "size=4k") != 0) {
      return "skip: cannot mount a tmpfs (" + std::string(strerror(errno)) + ")";
    }
    // 4096 bytes fill the 4k file system, leaving the save no room for a new file. The size of
    // 4096 in the final report shows that the earlier file was not cut short.
    std::ofstream(dir / "Zed-join.qrv") << std::string(4096, 'x');
    std::ofstream(dir / "Zed-join.qrv", std::ios::app) << "more";  // fails: the page is all there is
    ProgramRun run;
    run_program(run, CONFIRM_ZED + "x", dir.path);
    std::string out = report(run);
    out += std::to_string(std::filesystem::file_size(dir / "Zed-join.qrv")) + " ";
    for (const std::string& e : dir.names()) out += e + " ";
    umount(dir.path.c_str());
    return out;
  });
  // rfind with position 0 matches at the start of the text alone. The skip is raised here because
  // the child can hand back no more than a string and a status.
  if (child.report.rfind("skip: ", 0) == 0) GTEST_SKIP() << child.report.substr(6);
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.report, "{       }Cannot save {Zed-join.qrv}: the disk is full{        }|\n4096 Zed-join.qrv ");
}

TEST(SaveFlushes, TheFileBeforeTheReportAndTheDirectoryOnceItShows) {
  ProgramRun run;
  flushes.clear();
  run_program(run, CONFIRM_ZED);
  ASSERT_EQ(flushes.size(), 2u);
  // The last screen shown before a flush has index shots - 1. If the directory was flushed at 9
  // screens, the report is screen 8, and the file must have been flushed at 8 screens, one
  // earlier.
  const ScreenShot& report_shown = run.device.shots().at(flushes[1].shots - 1);
  EXPECT_EQ(panel_row(report_shown, REPORT_ROW), SAVED);
  EXPECT_FALSE(flushes[0].directory);
  EXPECT_EQ(flushes[0].shots, flushes[1].shots - 1) << "the file flushed before the report was shown";
  EXPECT_TRUE(flushes[1].directory);
}

}  // namespace
