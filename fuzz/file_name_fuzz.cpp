// Arbitrary aliases, as the field editor can hold them (codes 20h..FFh, up
// to 36 characters), through the file name derivation: a name of 9 to 12
// characters, never a "/" or a code below 20h, always ending in the kind's
// suffix; on disk never a "/" nor a NUL.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "appfile.h"
#include "content.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  auto kind = static_cast<std::uint8_t>(1 + data[0] % 3);
  std::string alias;
  for (std::size_t i = 1; i < size && alias.size() < 36; ++i) {
    if (data[i] >= 0x20) alias.push_back(static_cast<char>(data[i]));
  }
  std::string name = application_file_name(alias, kind);
  if (name.size() < 9 || name.size() > 12) std::abort();
  if (name.substr(name.size() - 9) != file_suffixes[kind]) std::abort();
  for (char ch : name) {
    if (ch == '/' || static_cast<std::uint8_t>(ch) < 0x20) std::abort();
  }
  std::string disk = disk_name(name);
  if (disk.find('/') != std::string::npos || disk.find('\0') != std::string::npos) std::abort();
  if (disk.size() < name.size() || disk.size() > 3 * name.size()) std::abort();
  return 0;
}
