// artc on the command line: the screen images as BIN files and back, with
// and without their SAUCE record, iCE colours warned of, the preview left
// inline; and the BIN files as an ANSI-art viewer (ansilove) draws them.

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "art.h"
#include "content.h"
#include "layout.h"

namespace {
namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spill(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

struct Outcome {
  int status;
  std::string out, err;
};

class Artc : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("artc_test." + std::to_string(::getpid()) + "." +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs a command line (its words already quoted) in the scratch directory.
  Outcome run(const std::string& line) {
    std::string command = "cd '" + dir_.string() + "' && " + line + " >out 2>err";
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir_ / "out"), slurp(dir_ / "err")};
  }
  Outcome artc(const std::string& args) { return run(std::string("'") + QV_ARTC + "' " + args); }
  fs::path path(const std::string& name) const { return dir_ / name; }

  static std::string source(const char* image) {
    return slurp(fs::path(QV_SOURCE_DIR) / "src/content/art" / (std::string(image) + ".art"));
  }

  fs::path dir_;
};

std::uint16_t le16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[at]) | static_cast<std::uint8_t>(s[at + 1]) << 8);
}

TEST_F(Artc, BinWithSauceRoundTripsKeepingTheSourceComments) {
  for (const char* name : {"start_screen", "exit_screen"}) {
    SCOPED_TRACE(name);
    std::string art = source(name);
    spill(path("image.art"), art);
    ASSERT_EQ(artc("bin image.art image.bin 'the title' 20261224 --author 'Zoë'").status, 0);
    std::string bin = slurp(path("image.bin"));
    ASSERT_EQ(bin.size(), 4000u + 1 + 128);
    const std::size_t sauce = 4001;
    EXPECT_EQ(bin[4000], '\x1a');
    EXPECT_EQ(bin.substr(sauce, 7), "SAUCE00");
    EXPECT_EQ(bin.substr(sauce + 7, 35), "the title" + std::string(26, ' '));
    EXPECT_EQ(bin.substr(sauce + 42, 20), "Zo\x89" + std::string(17, ' '));  // code page 437
    EXPECT_EQ(bin.substr(sauce + 62, 8), "quorvane");
    EXPECT_EQ(bin.substr(sauce + 82, 8), "20261224");
    EXPECT_EQ(bin[sauce + 94], 5);   // binary text
    EXPECT_EQ(bin[sauce + 95], 40);  // 80 columns, halved
    EXPECT_EQ(le16(bin, sauce + 96), 80);  // TInfo1: the width
    EXPECT_EQ(le16(bin, sauce + 98), 25);  // TInfo2: the height
    EXPECT_EQ(bin[sauce + 104], 0);        // no comment block
    EXPECT_EQ(bin[sauce + 105], 0x02);     // 8-pixel letters, iCE colours off
    EXPECT_EQ(bin.substr(sauce + 106, 8), std::string("IBM VGA\0", 8));

    BinFile read = from_bin(bin);
    EXPECT_TRUE(read.has_sauce);
    EXPECT_EQ(read.sauce.author, "Zoë");
    EXPECT_EQ(read.image, parse_art(art));

    // Back to text on standard output: the image, no comments, no warning.
    Outcome text = artc("text image.bin");
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.out, format_art(parse_art(art)));
    // In place over the source: byte for byte the source, comments and all.
    ASSERT_EQ(artc("text image.bin image.art").status, 0);
    EXPECT_EQ(slurp(path("image.art")), art);
    EXPECT_FALSE(fs::exists(path("image.art.new")));
    ASSERT_EQ(artc("raw image.bin image.raw").status, 0);
    EXPECT_EQ(slurp(path("image.raw")), bin.substr(0, 4000));
  }
}

TEST_F(Artc, BinEndedByTheEofMarkAloneOrBareIsRead) {
  ScreenCells image = start_screen;
  std::string raw(image.begin(), image.end());
  for (const std::string& file : {raw + '\x1a', raw}) {
    spill(path("image.bin"), file);
    Outcome text = artc("text image.bin");
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, format_art(image));
    EXPECT_FALSE(from_bin(file).has_sauce);
  }
  for (const std::string& file : {raw.substr(0, 3999), raw + 'x', raw + "\x1a\x1a"}) {
    spill(path("image.bin"), file);
    Outcome text = artc("text image.bin");
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.err.find("not an 80x25 BIN screen"), std::string::npos) << text.err;
  }
}

TEST_F(Artc, IceColoursAreWarnedOfOnReading) {
  ScreenCells image{};
  for (int i = 0; i < 2000; ++i) image[2 * i + 1] = i < 3 ? 0x9F : 0x1F;  // three bright blue backgrounds
  SauceInfo ice{"ice", "", "quorvane", "19971224", {}, true};
  spill(path("ice.bin"), to_sauced_bin(image, ice));
  Outcome text = artc("text ice.bin");
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.err.find("ice.bin is drawn with iCE colours: 3 cells with a bright background"), std::string::npos)
      << text.err;
  EXPECT_EQ(parse_art(text.out), image);  // the bytes pass unchanged: bit 7 blinks here
  EXPECT_EQ(artc("raw ice.bin ice.raw").err, text.err);

  ice.ice_colours = false;
  spill(path("blink.bin"), to_sauced_bin(image, ice));
  EXPECT_EQ(artc("text blink.bin").err, "");
}

TEST_F(Artc, ShowDrawsInlineAndEndsBelowTheImage) {
  spill(path("image.art"), source("start_screen"));
  Outcome show = artc("show image.art");
  ASSERT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.out.find("\x1b[2J"), std::string::npos);  // the user's screen is not cleared
  EXPECT_EQ(show.out.find("\x1b[H"), std::string::npos);   // nor the cursor sent home
  EXPECT_EQ(show.out.find("\x1b[?1049h"), std::string::npos);
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = show.out.find("\x1b[0m\n", at)) != std::string::npos; at += 5) ++lines;
  EXPECT_EQ(lines, 25u);
  EXPECT_EQ(show.out.size() - show.out.rfind("\x1b[0m\n"), 5u);  // colours reset, then the newline
  EXPECT_NE(show.out.find("version 0.??"), std::string::npos);

  spill(path("image.bin"), to_sauced_bin(start_screen, {}));
  EXPECT_EQ(artc("show image.bin").out, show.out);
}

// The picture as RGB pixels, row by row (read only where a viewer draws one).
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

[[maybe_unused]] Picture load_png(const fs::path& file) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  Picture picture;
  if (!png_image_begin_read_from_file(&png, file.c_str())) return picture;
  png.format = PNG_FORMAT_RGB;
  picture.rgb.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, picture.rgb.data(), 0, nullptr)) return picture;
  picture.width = static_cast<int>(png.width);
  picture.height = static_cast<int>(png.height);
  return picture;
}

TEST_F(Artc, AnAnsiArtViewerDrawsTheBinFilesAsTheProgramShowsThem) {
#ifndef QV_ANSILOVE
  GTEST_SKIP() << "ansilove is not installed";
#else
  for (const char* name : {"start_screen", "exit_screen"}) {
    spill(path(std::string(name) + ".art"), source(name));
    ASSERT_EQ(artc(std::string("bin ") + name + ".art " + name + ".bin").status, 0);
    // -S: take the rendering hints (the width) from the SAUCE record.
    Outcome drawn = run(std::string("'") + QV_ANSILOVE + "' -q -S -o " + name + ".png " + name + ".bin");
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    Picture picture = load_png(path(std::string(name) + ".png"));
    EXPECT_EQ(picture.width, 640) << name;
    EXPECT_EQ(picture.height, 400) << name;
  }
  // Cell by cell against the program's own picture of its start screen, but
  // for the cells the program writes. The viewer's VGA font and the console
  // font of the program's pictures shape a few letters differently (the v):
  // in a letter's cell only the colours must agree, elsewhere every pixel.
  Picture viewer = load_png(path("start_screen.png"));
  Picture program = load_png(fs::path(QV_SOURCE_DIR) / "docs/start-screen.png");
  ASSERT_EQ(program.width, 640);
  ASSERT_EQ(program.height, 400);
  ASSERT_EQ(viewer.rgb.size(), program.rgb.size());
  auto pixel = [](const Picture& p, int x, int y) {
    std::size_t at = 3 * (static_cast<std::size_t>(y) * 640 + x);
    return p.rgb[at] << 16 | p.rgb[at + 1] << 8 | p.rgb[at + 2];
  };
  int compared = 0, differing = 0;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      if (in_drawn_region(column, row)) continue;  // the program writes these cells
      std::uint8_t code = cell_char(start_screen, column, row);
      bool letter = (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z');
      std::set<int> viewer_colours, program_colours;
      bool same = true;
      for (int y = 16 * (row - 1); y < 16 * row; ++y) {
        for (int x = 8 * (column - 1); x < 8 * column; ++x) {
          viewer_colours.insert(pixel(viewer, x, y));
          program_colours.insert(pixel(program, x, y));
          same = same && pixel(viewer, x, y) == pixel(program, x, y);
        }
      }
      ++compared;
      if (letter ? viewer_colours != program_colours : !same) {
        if (++differing <= 5) ADD_FAILURE() << "column " << column << ", row " << row;
      }
    }
  }
  EXPECT_EQ(differing, 0) << "of " << compared << " cells";
#endif
}

}  // namespace
