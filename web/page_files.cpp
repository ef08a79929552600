// The page's fixed file table, its compressed copies and their validators.

#include "page_files.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

// Loads a fixed set of files into memory with their ready-made compressed copies, then picks and
// labels the copy that answers a request. load_page_files runs first and fills the vector;
// find_page_file looks a URL up in it. choose_coding weighs the found file against
// Accept-Encoding, and its result goes to coded_body, coding_name and entity_tag, so that bytes,
// header and validator agree. tag_matches compares such a validator with what the browser sent.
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
    {"/favicon.svg", "favicon.svg", "image/svg+xml"},
};

bool read_file(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

// FNV-1a, 64 bits: the same bytes give the same tag from one start to the next.
std::string content_hash(const std::string& bytes) {
  std::uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ULL;
  // Sixteen hex digits and the terminating NUL; the zero padding keeps every tag the same length.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

std::string lower_trimmed(std::string s) {
  std::size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  s = a == std::string::npos ? "" : s.substr(a, b - a + 1);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The q value Accept-Encoding gives name (directly or through "*"); 0 when
// it is not accepted.
double accepted_q(const std::string& header, const std::string& name) {
  // -1 means not seen, which keeps a missing coding apart from one refused with q=0.
  double named = -1, any = -1;
  std::size_t start = 0;
  while (start <= header.size()) {
    std::size_t comma = header.find(',', start);
    std::string item = header.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? header.size() + 1 : comma + 1;
    std::size_t semi = item.find(';');
    std::string coding = lower_trimmed(item.substr(0, semi));
    double q = 1;
    if (semi != std::string::npos) {
      std::string param = lower_trimmed(item.substr(semi + 1));
      // Text that is no number reads as 0, so a malformed q refuses the coding.
      if (param.rfind("q=", 0) == 0) q = std::strtod(param.c_str() + 2, nullptr);
    }
    if (coding == name) named = q;
    if (coding == "*") any = q;
  }
  // A coding's own entry beats "*": "gzip;q=0, *;q=0.5" gives 0 for gzip and 0.5 for br.
  return named >= 0 ? named : any >= 0 ? any : 0;
}

}  // namespace

bool load_page_files(const std::string& dir, std::vector<PageFile>& files, std::string& error) {
  files.clear();
  for (const auto& e : page_table) {
    std::string path = dir + "/" + e.file;
    PageFile f{e.url, e.mime, "", "", "", ""};
    if (!read_file(path, f.body)) {
      error = "cannot read " + path;
      return false;
    }
    // The results are ignored because the compressed copies are optional: one that cannot be
    // opened stays empty, and choose_coding passes over it.
    read_file(path + ".gz", f.gzip);
    read_file(path + ".br", f.brotli);
    f.tag = content_hash(f.body);
    files.push_back(std::move(f));
  }
  return true;
}

const PageFile* find_page_file(const std::vector<PageFile>& files, const std::string& url) {
  // The pointer returned points into files, so it holds only while that vector is left unchanged.
  for (const auto& f : files)
    if (f.url == url) return &f;
  return nullptr;
}

Coding choose_coding(const PageFile& file, const std::string& accept_encoding) {
  auto worth = [&](const std::string& copy) { return !copy.empty() && copy.size() <= file.body.size(); };
  // q only admits a coding and does not rank it: "br;q=0.1, gzip;q=1" still gets brotli.
  if (worth(file.brotli) && accepted_q(accept_encoding, "br") > 0) return Coding::brotli;
  if (worth(file.gzip) && accepted_q(accept_encoding, "gzip") > 0) return Coding::gzip;
  return Coding::identity;
}

const std::string& coded_body(const PageFile& file, Coding coding) {
  return coding == Coding::brotli ? file.brotli : coding == Coding::gzip ? file.gzip : file.body;
}

const char* coding_name(Coding coding) {
  return coding == Coding::brotli ? "br" : coding == Coding::gzip ? "gzip" : nullptr;
}

std::string entity_tag(const PageFile& file, Coding coding) {
  const char* name = coding_name(coding);
  // The suffix gives each coding its own validator: body tag 00ab becomes "00ab-br" for brotli and
  // plain "00ab" for identity, quotes included.
  return "\"" + file.tag + (name ? std::string("-") + name : "") + "\"";
}

bool tag_matches(const std::string& if_none_match, const std::string& tag) {
  std::size_t start = 0;
  while (start < if_none_match.size()) {
    std::size_t comma = if_none_match.find(',', start);
    // Lowercasing is harmless to the comparison, since entity_tag builds its tags from lowercase
    // hex and lowercase coding names: W/"00ab-gzip" becomes w/"00ab-gzip", then loses its prefix
    // and matches.
    std::string item = lower_trimmed(if_none_match.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    start = comma == std::string::npos ? if_none_match.size() : comma + 1;
    if (item.rfind("w/", 0) == 0) item.erase(0, 2);  // a weak comparison is what If-None-Match asks for
    if (item == "*" || item == tag) return true;
  }
  return false;
}
