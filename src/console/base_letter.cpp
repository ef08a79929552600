// The letters typed as their base letter, from the table made at build time,
// and what a character typed beyond ASCII is read as.

#include <algorithm>
#include <iterator>

#include "glyphs.h"

namespace {
struct BaseLetter {
  std::uint32_t cp;
  char letter;
};
// In code point order.
constexpr BaseLetter BASE_LETTERS[] = {
#include "base_letters.inc"
};
}  // namespace

char base_letter(std::uint32_t cp) {
  const BaseLetter* at = std::lower_bound(std::begin(BASE_LETTERS), std::end(BASE_LETTERS), cp,
                                          [](const BaseLetter& b, std::uint32_t c) { return b.cp < c; });
  return at != std::end(BASE_LETTERS) && at->cp == cp ? at->letter : 0;
}

int typed_code(std::uint32_t cp) {
  int code = cp437_from_unicode(cp);
  return code > 0 ? code : base_letter(cp);
}
