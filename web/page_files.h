// The page's files, read into memory once at start with the compressed
// copies the build made of them. A request is answered only from this fixed
// table; its path never reaches the file system.
#pragma once

#include <string>
#include <vector>

// How a file's bytes travel: as they are, or compressed ahead of time.
enum class Coding { identity, gzip, brotli };

struct PageFile {
  std::string url;   // exact request path, e.g. "/" or "/page.js"
  std::string mime;
  std::string body;
  std::string gzip;    // the body gzip-compressed, or empty when the build made none
  std::string brotli;  // the body brotli-compressed, or empty
  std::string tag;     // a hash of the body, the root of each coding's ETag
};

// Reads every file of the page from dir, with FILE.gz and FILE.br beside it
// where present; false and error set when a file is missing or unreadable.
bool load_page_files(const std::string& dir, std::vector<PageFile>& files, std::string& error);

// The file served at url, or nullptr.
const PageFile* find_page_file(const std::vector<PageFile>& files, const std::string& url);

// The coding to send file in for a request's Accept-Encoding: brotli over
// gzip over the bytes as they are, each only when accepted (q above 0) and
// at least as small as the bytes themselves.
Coding choose_coding(const PageFile& file, const std::string& accept_encoding);

// The bytes sent in a coding, and the Content-Encoding that names it
// (nullptr for identity).
const std::string& coded_body(const PageFile& file, Coding coding);
const char* coding_name(Coding coding);

// The quoted strong ETag of file in coding.
std::string entity_tag(const PageFile& file, Coding coding);

// Whether an If-None-Match header names tag (or is "*"), so that the copy
// the browser keeps is still good.
bool tag_matches(const std::string& if_none_match, const std::string& tag);
