// The page's fixed file table.

#include "page_files.h"

#include <fstream>
#include <iterator>

namespace {

struct Entry {
  const char* url;
  const char* file;
  const char* mime;
};

constexpr Entry page_table[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/page.js", "page.js", "text/javascript; charset=utf-8"},
    {"/page.css", "page.css", "text/css; charset=utf-8"},
    {"/xterm.js", "xterm.js", "text/javascript; charset=utf-8"},
    {"/xterm.css", "xterm.css", "text/css; charset=utf-8"},
    {"/addon-canvas.js", "addon-canvas.js", "text/javascript; charset=utf-8"},
};

}  // namespace

bool load_page_files(const std::string& dir, std::vector<PageFile>& files, std::string& error) {
  files.clear();
  for (const auto& e : page_table) {
    std::string path = dir + "/" + e.file;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      error = "cannot read " + path;
      return false;
    }
    files.push_back({e.url, e.mime, std::string(std::istreambuf_iterator<char>(in), {})});
  }
  return true;
}

const PageFile* find_page_file(const std::vector<PageFile>& files, const std::string& url) {
  for (const auto& f : files)
    if (f.url == url) return &f;
  return nullptr;
}
