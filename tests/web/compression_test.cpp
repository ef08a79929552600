// The permessage-deflate handshake: which offers are taken, and the answer
// naming both windows.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compression.h"

namespace {

// Checks the two halves of the compression handshake on plain strings, without a server.
// deflate_offer_bounded decides from the client's offer whether compression is taken, and
// amend_deflate_answer then extends the response's extension line in place with the window sizes.
TEST(Compression, OnlyAnOfferWhoseWindowCanBeBoundedIsTaken) {
  struct Case {
    const char* offer;
    bool taken;
  } cases[] = {
      {"permessage-deflate; client_max_window_bits", true},
      {"permessage-deflate;client_max_window_bits=12", true},
      {"Permessage-Deflate; server_no_context_takeover; client_max_window_bits", true},
      {"permessage-deflate", false},
      {"permessage-deflate; client_max_window_bitsx", false},
      {"permessage-deflate; server_max_window_bits=10", false},
      {"permessage-deflate, permessage-deflate; client_max_window_bits", false},  // the library takes the first
      {"x-webkit-deflate-frame; client_max_window_bits", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(deflate_offer_bounded(c.offer), c.taken) << c.offer;
}

TEST(Compression, TheAnswerNamesBothWindowsOnTheAcceptedLineOnly) {
  const std::string head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n";
  // The addition takes the place of the line's own CR LF and brings a new one, so the expected
  // text leaves the first CR LF out.
  const std::string windows = std::string("; server_max_window_bits=") + deflate_window_bits +
                              "; client_max_window_bits=" + deflate_window_bits + "\r\n";
  struct Case {
    std::string last_line;
    std::size_t room;
    std::string expected;
  } cases[] = {
      {"Sec-WebSocket-Extensions: permessage-deflate\r\n", 200,
       "Sec-WebSocket-Extensions: permessage-deflate" + windows},
      {"Sec-WebSocket-Protocol: quorvane\r\n", 200, "Sec-WebSocket-Protocol: quorvane\r\n"},
      {"Sec-WebSocket-Extensions: permessage-deflate\r\n", 10, "Sec-WebSocket-Extensions: permessage-deflate\r\n"},
  };
  for (const auto& c : cases) {
    // Zero bytes after the line stand for the free room, and p points just past its CR LF. The
    // addition needs over 50 bytes, so with a room of 10 the line must come back unchanged.
    std::string buffer = head + c.last_line + std::string(c.room, '\0');
    char* p = buffer.data() + head.size() + c.last_line.size();
    char* end = p + c.room;
    char* after = amend_deflate_answer(p, end);
    EXPECT_EQ(std::string(buffer.data() + head.size(), after), c.expected) << c.last_line;
    // The header lines before the last one must not be touched.
    EXPECT_EQ(buffer.compare(0, head.size(), head), 0);
  }
}

}  // namespace
