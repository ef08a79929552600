// The locale the program runs in, read from the environment and the C
// library once at start: whether it is UTF-8 and, if not, how its character
// set spells each glyph.
#pragma once

#include <string_view>

#include "charset.h"

// Loads the locale named by LC_ALL, LC_CTYPE or LANG for LC_CTYPE and returns
// its set. A locale that is not installed counts as UTF-8 when its name says
// so (as an ssh client's often does), else as the C locale.
LocaleSet read_system_locale();
// Whether any of LC_ALL, LC_CTYPE and LANG names a locale (is set and not
// empty). Where none does (PuTTY and Windows' ssh send no locale), the
// terminal device asks the terminal whether it decodes UTF-8.
bool locale_named();
// Whether a locale name says UTF-8 ("...UTF-8", "...utf8", any case).
bool names_utf8(std::string_view locale_name);
