// The page's files: which coding a browser is sent, and when its copy is
// still good.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "page_files.h"

namespace {

// Checks how a page file is picked, coded and tagged for a browser. The first tests build a
// PageFile in memory with file_with, where only the lengths of the three bodies matter and a
// length of 0 stands for a copy that does not exist. They pass it to choose_coding, then to
// coded_body and entity_tag, and give the resulting tag to tag_matches. The last test writes real
// files to a temporary directory, loads them twice and then once more with one missing.
PageFile file_with(std::size_t body, std::size_t gzip, std::size_t brotli) {
  return {"/x.js", "text/javascript", std::string(body, 'b'), std::string(gzip, 'g'), std::string(brotli, 'r'), "0123"};
}

TEST(PageFiles, CodingFollowsAcceptEncoding) {
  // Both copies exist and are smaller than the body, so each result below depends on the header
  // alone.
  const PageFile both = file_with(1000, 300, 250);
  struct Case {
    const char* accept;
    Coding coding;
  } cases[] = {
      {"", Coding::identity},
      {"identity", Coding::identity},
      {"gzip", Coding::gzip},
      {"gzip, deflate, br", Coding::brotli},
      {"GZip", Coding::gzip},
      {"br;q=0, gzip", Coding::gzip},
      {"br; q=0.5 , gzip;q=1", Coding::brotli},
      {"gzip;q=0", Coding::identity},
      {"*", Coding::brotli},
      {"*;q=0", Coding::identity},
      {"gzip, *;q=0", Coding::gzip},
      {"xgzip, brx", Coding::identity},
  };
  // A weight only matters when it is zero: "br; q=0.5 , gzip;q=1" still gives brotli. A star
  // speaks for codings not named, so "gzip, *;q=0" refuses brotli but keeps gzip. Names must match
  // whole, whatever their case.
  for (const auto& c : cases) EXPECT_EQ(choose_coding(both, c.accept), c.coding) << c.accept;
}

TEST(PageFiles, OnlyACopyThereAndNoLargerIsSent) {
  EXPECT_EQ(choose_coding(file_with(1000, 300, 0), "gzip, br"), Coding::gzip);
  EXPECT_EQ(choose_coding(file_with(1000, 0, 0), "gzip, br"), Coding::identity);
  // Both copies, 30 and 25 bytes, are larger than the 10 byte body, so coding would only cost.
  EXPECT_EQ(choose_coding(file_with(10, 30, 25), "gzip, br"), Coding::identity);
  const PageFile f = file_with(1000, 300, 250);
  EXPECT_EQ(coded_body(f, Coding::gzip).size(), 300u);
  EXPECT_EQ(coding_name(Coding::identity), nullptr);
}

TEST(PageFiles, EachCodingHasItsOwnTagAndACopyKeptIsKnown) {
  const PageFile f = file_with(10, 5, 4);
  std::string plain = entity_tag(f, Coding::identity), gz = entity_tag(f, Coding::gzip);
  EXPECT_EQ(plain, "\"0123\"");
  EXPECT_NE(gz, plain);
  EXPECT_NE(entity_tag(f, Coding::brotli), gz);
  EXPECT_TRUE(tag_matches(gz, gz));
  EXPECT_TRUE(tag_matches("\"other\", " + gz, gz));
  // A weak mark before the tag is ignored in the comparison.
  EXPECT_TRUE(tag_matches("W/" + gz, gz));
  EXPECT_TRUE(tag_matches("*", gz));
  EXPECT_FALSE(tag_matches(plain, gz));
  EXPECT_FALSE(tag_matches("", gz));
  // Without its closing quote the header holds no whole tag.
  EXPECT_FALSE(tag_matches("\"0123-gzip", gz));
}

TEST(PageFiles, TheCopiesBesideAFileAreReadAndTheTagFollowsItsBytes) {
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("qv-page-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The stream is a temporary, closed at the end of the statement, so the bytes are on disk before
  // the next load.
  auto write = [&](const char* name, const std::string& bytes) { std::ofstream(dir / name, std::ios::binary) << bytes; };
  for (const char* name : {"index.html", "page.js", "page.css", "xterm.js", "xterm.css", "addon-canvas.js", "favicon.svg"})
    write(name, std::string("content of ") + name);
  // Only a gzip copy is written; the missing brotli copy must load as empty and not as an error.
  write("xterm.js.gz", "gz");
  std::vector<PageFile> files;
  std::string error;
  ASSERT_TRUE(load_page_files(dir.string(), files, error)) << error;
  const PageFile* js = find_page_file(files, "/xterm.js");
  ASSERT_NE(js, nullptr);
  EXPECT_EQ(js->gzip, "gz");
  EXPECT_TRUE(js->brotli.empty());
  // The tag is kept as a string, and after the second load the file is looked up afresh instead of
  // through js.
  std::string before = entity_tag(*js, Coding::identity);
  write("xterm.js", "changed");
  ASSERT_TRUE(load_page_files(dir.string(), files, error)) << error;
  EXPECT_NE(entity_tag(*find_page_file(files, "/xterm.js"), Coding::identity), before);
  // Unlike a coded copy, a page file itself may not be missing, and the error has to name it.
  fs::remove(dir / "page.css");
  EXPECT_FALSE(load_page_files(dir.string(), files, error));
  EXPECT_NE(error.find("page.css"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
