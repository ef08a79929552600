// The page's files, read into memory once at start. A request is answered
// only from this fixed table; its path never reaches the file system.
#pragma once

#include <string>
#include <vector>

struct PageFile {
  std::string url;   // exact request path, e.g. "/" or "/page.js"
  std::string mime;
  std::string body;
};

// Reads every file of the page from dir; false and error set when one is
// missing or unreadable.
bool load_page_files(const std::string& dir, std::vector<PageFile>& files, std::string& error);

// The file served at url, or nullptr.
const PageFile* find_page_file(const std::vector<PageFile>& files, const std::string& url);
