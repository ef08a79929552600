// The permessage-deflate offer read and the answer amended.

#include "compression.h"

#include <cstring>
#include <strings.h>

namespace {

// Works on both sides of the handshake as plain text: deflate_offer_bounded scans the browser's
// offer for one parameter, and amend_deflate_answer rewrites the end of the answer in place.
constexpr char accepted_line[] = "Sec-WebSocket-Extensions: permessage-deflate";

}  // namespace

bool deflate_offer_bounded(const std::string& offer) {
  // Only the offer before the first comma counts; alternatives after it are not looked at.
  std::string first = offer.substr(0, offer.find(','));
  std::size_t start = first.find_first_not_of(" \t");
  if (start == std::string::npos || strncasecmp(first.c_str() + start, "permessage-deflate", 18) != 0) return false;
  std::size_t at = first.find(';');
  while (at != std::string::npos) {
    std::size_t name = first.find_first_not_of(" \t", at + 1);
    if (name == std::string::npos) break;
    std::size_t stop = first.find_first_of(" \t=;", name);
    // The name ends at '=', so "client_max_window_bits=15" matches as well as the bare name.
    if (first.compare(name, stop == std::string::npos ? std::string::npos : stop - name, "client_max_window_bits") == 0)
      return true;
    at = first.find(';', name);
  }
  return false;
}

char* amend_deflate_answer(char* p, char* end) {
  // The status line ends in a CRLF before any header line: the walk back
  // stops there at the latest.
  if (p[-2] != '\r' || p[-1] != '\n') return p;
  char* line = p - 2;
  while (line[-1] != '\n') --line;
  if (std::strncmp(line, accepted_line, sizeof accepted_line - 1) != 0) return p;
  std::string windows = std::string("; server_max_window_bits=") + deflate_window_bits +
                        "; client_max_window_bits=" + deflate_window_bits + "\r\n";
  // The old CRLF is overwritten and written again at the end. With windows of "10" this takes 56
  // bytes from p - 2, and the new end is p + 54.
  if (static_cast<std::size_t>(end - (p - 2)) < windows.size()) return p;
  std::memcpy(p - 2, windows.data(), windows.size());
  return p - 2 + windows.size();
}
