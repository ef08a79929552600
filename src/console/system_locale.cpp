// Reading the locale: its character set through the C library's own
// conversion (wcrtomb and mbrtowc in the loaded locale), so that any set the
// machine has (ISO 8859-x, KOI8-R, IBM437, ...) is spelled as it defines.

#include "system_locale.h"

#include <langinfo.h>

#include <cctype>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cwchar>

#include "glyphs.h"

namespace {

const char* locale_name() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

bool codeset_is_utf8() {
  const char* set = nl_langinfo(CODESET);
  return set != nullptr && names_utf8(set);
}

// The set of the loaded locale, from the C library's conversion.
LocaleSet loaded_set() {
  LocaleSet set;
  set.utf8 = false;
  for (int code = 1; code < 256; ++code) {
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    std::size_t n = std::wcrtomb(bytes, static_cast<wchar_t>(CP437_TO_UNICODE[code]), &state);
    if (n != static_cast<std::size_t>(-1) && n > 0 && n <= 4) set.text[code] = std::string(bytes, n);
  }
  for (int b = 0x80; b <= 0xFF; ++b) {
    std::mbstate_t state{};
    char byte = static_cast<char>(b);
    wchar_t wc = 0;
    if (std::mbrtowc(&wc, &byte, 1, &state) != 1) continue;
    auto cp = static_cast<std::uint32_t>(wc);
    if (cp < 0xA0) continue;  // ASCII or a C1 control: no character beyond ASCII
    if (int code = typed_code(cp); code > 0) set.high_byte_code[b - 0x80] = static_cast<std::uint8_t>(code);
  }
  return set;
}

}  // namespace

bool locale_named() { return *locale_name() != '\0'; }

bool names_utf8(std::string_view name) {
  for (std::size_t i = 0; i + 4 <= name.size(); ++i) {
    auto lower = [&](std::size_t at) { return static_cast<char>(std::tolower(static_cast<unsigned char>(name[at]))); };
    if (lower(i) != 'u' || lower(i + 1) != 't' || lower(i + 2) != 'f') continue;
    std::size_t at = i + 3;
    if (at < name.size() && name[at] == '-') ++at;
    if (at < name.size() && name[at] == '8') return true;
  }
  return false;
}

LocaleSet read_system_locale() {
  if (std::setlocale(LC_CTYPE, "") == nullptr) {
    if (names_utf8(locale_name())) return LocaleSet{};
    std::setlocale(LC_CTYPE, "C");
  } else if (codeset_is_utf8()) {
    return LocaleSet{};
  }
  LocaleSet set = loaded_set();
  // In an ASCII-only locale terminals send Latin-1 for what they type
  // beyond ASCII: take it as such.
  bool ascii_only = true;
  for (std::uint8_t code : set.high_byte_code) ascii_only = ascii_only && code == 0;
  if (ascii_only) set.high_byte_code = latin1_set().high_byte_code;
  return set;
}
