// The page over HTTP: GET and HEAD answered from the fixed file table with
// the security headers (scripts from the page itself only), compressed when
// the browser accepts it, 304 when the browser's copy is still good; the
// body sent in pieces as the socket takes them.
#pragma once

#include <libwebsockets.h>

#include <cstddef>
#include <string>
#include <vector>

#include "page_files.h"

// One answer in progress; plain members, as it lives in libwebsockets'
// zero-filled per-connection data.
struct PageTransfer {
  const std::string* file;  // the bytes being sent, null when none are
  std::size_t sent;
};

// Answers a request for uri: the file with its headers, 404, or 405 for a
// method other than GET and HEAD (which closes the connection). 0 to go on,
// -1 to close the connection.
int answer_page_request(lws* wsi, PageTransfer& transfer, const std::vector<PageFile>& page, const char* uri);

// Answers with an error status and a line of text, with the same security
// headers as the page; false when it could not be written.
bool answer_error(lws* wsi, unsigned status, const std::string& text);

// Answers with status and body (of the given type), with the same headers.
bool answer_text(lws* wsi, unsigned status, const char* type, const std::string& body);

// The same answer as raw bytes, written past the library (wire_guard.h).
std::string raw_error_answer(unsigned status, const char* reason, const std::string& text);

// Sends the next piece of the file being sent, if any; finished is set
// once the whole answer has gone (the connection's data may then be gone
// too). 0 to go on, -1 to close.
int send_page_piece(lws* wsi, PageTransfer& transfer, bool& finished);
