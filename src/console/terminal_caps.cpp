// The bytes and the cost of a terminfo capability that takes numbers: a
// counted motion or erasure, or the cursor address; and the decimal numbers
// in them, which the colours' SGR parameters share.

#include "terminal_caps.h"

namespace {

constexpr int BIG = NumberCap::BIG;

int digits(int n) {
  int d = 1;
  while (n >= 10) n /= 10, ++d;
  return d;
}

}  // namespace

void append_decimal(std::string& out, int n) {
  char text[12];
  int len = 0;
  do {
    text[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (len > 0) out.push_back(text[--len]);
}

int NumberCap::cost(int n) const {
  if (!present()) return BIG;
  int v = n + add;
  int fixed = static_cast<int>(before.size() + after.size());
  return omit_one && v == 1 ? fixed : fixed + digits(v);
}

void NumberCap::append(std::string& out, int n) const {
  out += before;
  if (!(omit_one && n + add == 1)) append_decimal(out, n + add);
  out += after;
}

int AddressCap::cost(int row, int column) const {
  if (!present()) return BIG;
  if (ecma && column == 1) {
    return static_cast<int>(before.size() + after.size()) + (row == 1 ? 0 : digits(row + add));
  }
  return static_cast<int>(before.size() + middle.size() + after.size()) + digits(row + add) +
         digits(column + add);
}

void AddressCap::append(std::string& out, int row, int column) const {
  out += before;
  if (ecma && column == 1) {
    if (row != 1) append_decimal(out, row + add);
  } else {
    append_decimal(out, row + add);
    out += middle;
    append_decimal(out, column + add);
  }
  out += after;
}
