// Answering the page's HTTP requests.

#include "http.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "wire.h"

namespace {

// Answers requests for a fixed table of files held in memory, and builds the error answers.
// answer_page_request picks the file and its coding, compares entity tags and writes the headers;
// a body is only noted in the connection's PageTransfer. send_page_piece then sends at most piece
// bytes per call and asks for another writable callback until the body has gone. Error answers put
// headers and body in a single write, or come as raw bytes from raw_error_answer, and carry the
// same table of security headers.
constexpr std::size_t piece = 16384;

// Only the page's own scripts run. xterm.js sizes its layers through inline
// styles, so styles (not scripts) may be inline.
const char* const security_headers[][2] = {
    {"content-security-policy:",
     "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self'; img-src 'self'; "
     "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"x-content-type-options:", "nosniff"},
    {"referrer-policy:", "no-referrer"},
    {"x-frame-options:", "DENY"},
    // Kept, but asked after on each visit: the ETag makes that a 304.
    {"cache-control:", "no-cache"},
    {"vary:", "Accept-Encoding"},
};

// An absent header, one longer than largest_head and a failed copy all come back as an empty
// string, so callers cannot tell them apart.
std::string request_header(lws* wsi, lws_token_indexes token) {
  int length = lws_hdr_total_length(wsi, token);
  if (length <= 0 || static_cast<std::size_t>(length) > largest_head) return "";
  // The extra byte is for the NUL that lws_hdr_copy writes; the resize below drops it.
  std::string value(static_cast<std::size_t>(length) + 1, '\0');
  if (lws_hdr_copy(wsi, value.data(), length + 1, token) < 0) return "";
  value.resize(static_cast<std::size_t>(length));
  return value;
}

int add_header(lws* wsi, const char* name, const std::string& value, unsigned char** p, unsigned char* end) {
  return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name),
                                     reinterpret_cast<const unsigned char*>(value.data()),
                                     static_cast<int>(value.size()), p, end);
}

// The library may reset the connection's own data in here, so callers make this their last step.
int finish(lws* wsi) {
  return lws_http_transaction_completed(wsi) ? -1 : 0;
}

bool add_security_headers(lws* wsi, unsigned char** p, unsigned char* end) {
  for (const auto& h : security_headers)
    if (add_header(wsi, h[0], h[1], p, end)) return false;
  return true;
}

}  // namespace

int answer_page_request(lws* wsi, PageTransfer& transfer, const std::vector<PageFile>& page, const char* uri) {
  bool get = lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) > 0;
  bool head = lws_hdr_total_length(wsi, WSI_TOKEN_HEAD_URI) > 0;
  // A request the page does not answer closes its connection: a body that
  // may follow is not waited for.
  if (!get && !head) {
    answer_error(wsi, HTTP_STATUS_METHOD_NOT_ALLOWED, "Only GET and HEAD are answered here.");
    return -1;
  }
  const PageFile* file = find_page_file(page, uri ? uri : "");
  if (!file) {
    answer_error(wsi, HTTP_STATUS_NOT_FOUND, "There is no such page here.");
    return finish(wsi);
  }
  // The coding is settled first because body and tag must both belong to it: a tag names one
  // coding of the file, not the file alone.
  Coding coding = choose_coding(*file, request_header(wsi, WSI_TOKEN_HTTP_ACCEPT_ENCODING));
  const std::string& body = coded_body(*file, coding);
  std::string tag = entity_tag(*file, coding);
  bool kept = tag_matches(request_header(wsi, WSI_TOKEN_HTTP_IF_NONE_MATCH), tag);
  unsigned char headers[LWS_PRE + 2048];
  unsigned char* start = headers + LWS_PRE;
  unsigned char* p = start;
  unsigned char* end = headers + sizeof headers - 1;
  // A 304's Content-Length, where sent, is the one a 200 would have had.
  if (lws_add_http_common_headers(wsi, kept ? HTTP_STATUS_NOT_MODIFIED : HTTP_STATUS_OK, kept ? nullptr : file->mime.c_str(),
                                  body.size(), &p, end))
    return -1;
  if (add_header(wsi, "etag:", tag, &p, end)) return -1;
  if (coding_name(coding) && add_header(wsi, "content-encoding:", coding_name(coding), &p, end)) return -1;
  if (!add_security_headers(wsi, &p, end)) return -1;
  if (lws_finalize_write_http_header(wsi, start, &p, end)) return -1;
  // HEAD, a 304 and an empty file end with the headers; transfer is left alone, so no piece
  // follows.
  if (head || kept || body.empty()) return finish(wsi);
  // Only the address is kept, so the string must stay in place and unchanged until its last piece
  // has gone.
  transfer.file = &body;
  transfer.sent = 0;
  lws_callback_on_writable(wsi);
  return 0;
}

int send_page_piece(lws* wsi, PageTransfer& transfer, bool& finished) {
  finished = false;
  if (!transfer.file) return 0;
  // One buffer serves all connections: it is filled and written within a single call, which holds
  // only while calls never overlap on several threads.
  static std::vector<unsigned char> buffer(LWS_PRE + piece);
  std::size_t left = transfer.file->size() - transfer.sent;
  std::size_t n = std::min(left, piece);
  std::memcpy(buffer.data() + LWS_PRE, transfer.file->data() + transfer.sent, n);
  // The last piece is marked so that the library knows the body is complete: 40000 bytes go as
  // 16384, 16384 and a final 7232.
  auto kind = n == left ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP;
  if (lws_write(wsi, buffer.data() + LWS_PRE, n, kind) < static_cast<int>(n)) return -1;
  transfer.sent += n;
  if (transfer.sent < transfer.file->size()) {
    lws_callback_on_writable(wsi);
    return 0;
  }
  // Cleared before finish, after which the transfer itself may be gone.
  transfer.file = nullptr;
  finished = true;
  return finish(wsi);
}

bool answer_error(lws* wsi, unsigned status, const std::string& text) {
  return answer_text(wsi, status, "text/plain; charset=utf-8", text + "\n");
}

bool answer_text(lws* wsi, unsigned status, const char* type, const std::string& body) {
  std::vector<unsigned char> answer(LWS_PRE + 2048 + body.size());
  unsigned char* start = answer.data() + LWS_PRE;
  unsigned char* p = start;
  // The body's size is held back from the headers, so the copy below fits even when they use all
  // their room.
  unsigned char* end = answer.data() + answer.size() - body.size() - 1;
  if (lws_add_http_common_headers(wsi, status, type, body.size(), &p, end) ||
      !add_security_headers(wsi, &p, end) || lws_finalize_http_header(wsi, &p, end))
    return false;
  // Headers and body in one write, as the library's own error answers go.
  std::memcpy(p, body.data(), body.size());
  p += body.size();
  auto n = static_cast<int>(p - start);
  return lws_write(wsi, start, static_cast<std::size_t>(n), LWS_WRITE_HTTP_HEADERS) == n;
}

// Makes no library call. The length is taken after the newline is added: "Busy" is announced as 5
// bytes.
std::string raw_error_answer(unsigned status, const char* reason, const std::string& text) {
  std::string body = text + "\n";
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                       "\r\nserver: quorvane-web\r\nconnection: close\r\ncontent-type: text/plain; charset=utf-8\r\n"
                       "content-length: " +
                       std::to_string(body.size()) + "\r\n";
  for (const auto& h : security_headers) answer += std::string(h[0]) + " " + h[1] + "\r\n";
  return answer + "\r\n" + body;
}
