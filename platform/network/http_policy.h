// HTTP policy of the embedded server: what it makes of a request and the bytes of every answer,
// as pure functions. No I/O, no clock, no shared state: every function may be called from any
// thread. The session (http_session.h) reads, waits and writes; it asks these functions what to
// answer.
//
// The values here are also the vocabulary of the server's handlers: a request as a handler sees it
// (HttpRequest) and the three kinds of answer (HttpResponse).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/url.h"

namespace network {

inline constexpr char kServerName[] = "EmbeddedHTTPServer/1.0";

// Header fields as received: lower-case names, values without surrounding blanks, in order;
// a repeated name appears once per field.
using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// One request as a handler sees it.
class HttpRequest {
 public:
  HttpRequest(std::string method, std::string path, foundation::Url url)
      : method_(std::move(method)), path_(std::move(path)), url_(std::move(url)) {}
  // "GET" for both GET and HEAD requests.
  const std::string& method() const { return method_; }
  // The path, percent-decoded as UTF-8; "/" when the request names none.
  const std::string& path() const { return path_; }
  // The request's URL; its query is as received, still percent-encoded.
  const foundation::Url& url() const { return url_; }

  // Details beyond the plain request; the server fills them in after the target is read.
  // True for a HEAD request (whose method() is still "GET").
  bool isHead() const { return head_; }
  // The path as received, still percent-encoded ("/" when the request names none).
  const std::string& encodedPath() const { return encodedPath_; }
  // Every header field, only when the server keeps them (ServeOptions::requestHeaders);
  // otherwise empty.
  const HeaderFields& headers() const { return headers_; }

  void setHead(bool head) { head_ = head; }
  void setEncodedPath(std::string encodedPath) { encodedPath_ = std::move(encodedPath); }
  void setHeaders(HeaderFields headers) { headers_ = std::move(headers); }

 private:
  std::string method_;
  std::string path_;
  foundation::Url url_;
  std::string encodedPath_ = "/";
  HeaderFields headers_;
  bool head_ = false;
};

// The head of a streamed answer: its status and its fields (names and values valid as
// isFieldName and isFieldValue say; the server answers 500 otherwise). The server adds "Date",
// "Server" and, in close mode, "Connection: Close". Without a "Content-Length" field the body is
// chunked on a persistent connection, and ends with the connection otherwise.
struct StreamHead {
  int statusCode = 200;
  HeaderFields fields;
};

// The three kinds of answer.
struct DataResponse {
  std::string data;  // the body, bytes
  std::string contentType;
};
struct RedirectResponse {
  foundation::Url location;
  bool permanent;
};
struct StatusResponse {
  int statusCode;
};
using HttpResponse = std::variant<DataResponse, RedirectResponse, StatusResponse>;

// ---------------------------------------------------------------------------------------------
// The request target

// A request answered with this status at once, before any handler sees it.
struct ImmediateStatus {
  int statusCode;
  friend bool operator==(const ImmediateStatus&, const ImmediateStatus&) = default;
};
using TargetResult = std::variant<HttpRequest, ImmediateStatus>;

// What the server makes of a request's target and Host field: the request (method "GET", decoded
// path, URL "http://HOST" + path + query), or the status that answers it at once: 400 for a
// target that is no URL (or cannot be written as one), 500 for a path whose escapes do not
// decode to UTF-8. The target is in origin form ("/p?q") or absolute form ("http://h/p?q", whose
// authority then stands for the Host field); a fragment is dropped. `port` is the server's, for a
// request without a usable Host.
TargetResult requestForTarget(std::string_view target, std::string_view host, std::uint16_t port);

// ---------------------------------------------------------------------------------------------
// Reading a request: what to do after its head, and after its body

// How a read of the request head (or of its body) ended.
enum class ReadOutcome : std::uint8_t {
  complete,
  headTooLarge,    // the head exceeds the head limit
  bodyTooLarge,    // the body exceeds the body limit
  malformed,       // the parser rejected the bytes
  connectionLost,  // the client went away (or the deadline closed the socket) first
};
enum class RequestMethod : std::uint8_t { get, head, other };
// The GET handler of the server at the time of the read.
enum class HandlerState : std::uint8_t {
  registered,
  none,     // never registered (or registered empty)
  removed,  // removed: the owner is going away
};
// Whether the whole message (head and any body) has been read.
enum class MessageState : std::uint8_t { bodyPending, complete };
// Whether the rest of the request is read and dropped after an answer, so that closing does not
// reset the connection before the client has read it.
enum class Linger : bool { no, yes };

struct Proceed {};          // go on: read the body, or hand the request over
struct CloseConnection {};  // nothing to answer: close
struct AnswerNow {
  int statusCode;
  Linger linger;
  friend bool operator==(const AnswerNow&, const AnswerNow&) = default;
};
using ReadVerdict = std::variant<Proceed, CloseConnection, AnswerNow>;

// What the session noted of a request head beyond its method and target.
struct HeadFacts {
  unsigned hostFields = 0;
  // The values of every "Transfer-Encoding" field, joined with ", "; none without one.
  std::optional<std::string_view> transferEncoding;
};
// Whether a head may go on: one Host field at most, and no transfer coding but a single
// "chunked" (the only one the server understands, and it must be the last). A head that fails
// is read as malformed (400).
bool isAcceptableHead(const HeadFacts& facts);
// Whether an "Expect" field value asks for "100 Continue" before the body is sent.
bool expectsContinue(std::string_view expect);
// The interim answer to `Expect: 100-continue`.
inline constexpr std::string_view kContinueAnswer = "HTTP/1.1 100 Continue\r\n\r\n";
// Whether the connection stays open after the answer: only with ServeOptions::keepAlive, for an
// HTTP/1.1 request whose "Connection" field does not say "close".
bool staysOpen(bool keepAliveOption, unsigned httpVersion, bool closeRequested);

// After the head: a read error gets its status (431, 413, 400) or closes; a method other than
// GET and HEAD gets 501, a GET or HEAD without a handler 501 (503 once the handlers were
// removed).
ReadVerdict verdictAfterHead(ReadOutcome outcome, RequestMethod method, HandlerState handlers,
                             MessageState message);
// After the body of a GET or HEAD: a read error gets its status (413, 400) or closes.
ReadVerdict verdictAfterBody(ReadOutcome outcome);
// The status of a GET or HEAD whose handler is gone when the request is handed over.
int statusWithoutHandler(HandlerState handlers);

// ---------------------------------------------------------------------------------------------
// The bytes of an answer

// Whether `name` is an HTTP field name (a token) and `value` a field value that can be written
// as it stands (no CR, LF or NUL; no other control character but tab).
bool isFieldName(std::string_view name);
bool isFieldValue(std::string_view value);

// An answer as it goes on the wire: the head, and the body (left out for HEAD).
struct Answer {
  std::string head;
  std::string body;
};

// A single byte range of a request's "Range" field, as it applies to a body of `size` bytes:
// none for no range to honour (several ranges, a unit other than bytes, or a field that does not
// parse: the whole body is served); `satisfiable` false when the range lies outside the body.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  bool satisfiable = true;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};
std::optional<ByteRange> byteRangeOf(std::string_view range, std::uint64_t size);

// How an answer is written beyond its response; the defaults are the plain server's.
struct AnswerOptions {
  // The connection stays open: no "Connection: Close", and an answer without a body carries
  // "Content-Length: 0" (but 204 and 304, which have none by definition).
  bool keepAlive = false;
  // Data answers carry "Accept-Ranges: bytes" and honour `range` (ServeOptions::byteRanges).
  bool byteRanges = false;
  // The request's "Range" field, if any; an "If-Range" field makes the server serve the whole
  // body, the safe reading of a validator it does not keep.
  std::optional<std::string_view> range;
  bool ifRange = false;
};

// Every answer opens with the status line, "Connection: Close", "Server" and "Date" (`date`, an
// IMF-fixdate); a data answer adds "Cache-Control: no-cache", "Content-Type" (its media type in
// lower case, parameters as given) and "Content-Length"; a redirect 301 (permanent) or 307 and
// "Location"; a status answer "Cache-Control: no-cache" for 2xx. No response, a status outside
// 200...999 (1xx cannot be a final answer), a redirect to a "file:" URL (a local path must not
// reach a client) or a content type with control characters: 500.
// With byte ranges, a data answer adds "Accept-Ranges: bytes"; a satisfiable range is answered
// 206 with "Content-Range: bytes FIRST-LAST/SIZE" and that part of the body, one outside the body
// 416 with "Content-Range: bytes */SIZE" and no body.
Answer makeAnswer(std::optional<HttpResponse> response, std::string_view date,
                  const AnswerOptions& options = {});
// The head of a bodiless answer with just the headers every answer has (and "Content-Length: 0"
// when the connection stays open).
std::string bareHead(int statusCode, std::string_view date, bool keepAlive = false);

// A streamed answer: how its body is framed on the wire.
enum class BodyFraming : std::uint8_t {
  none,        // 204 and 304: no body, whatever is written
  length,      // exactly "Content-Length" bytes
  chunked,     // chunks, then the last chunk (persistent connections)
  untilClose,  // the bytes as they come; the connection's end ends the body
};
struct StreamStart {
  std::string head;
  BodyFraming framing = BodyFraming::untilClose;
  std::uint64_t length = 0;  // with BodyFraming::length
};
// The head of a streamed answer: the status line and the fields every answer has (as for
// makeAnswer), then the handler's fields in order, leaving out the ones the server writes itself
// (Connection, Date, Server, Transfer-Encoding), then "Transfer-Encoding: chunked" when chunked.
// None (the answer is 500) for a status outside 200...999, a field name that is no token, a value
// with control characters, or a "Content-Length" that is not one decimal number.
std::optional<StreamStart> makeStreamHead(const StreamHead& head, std::string_view date,
                                          bool keepAlive);
// Chunked framing: what goes before and after a chunk of `size` (> 0) bytes, and the last chunk.
std::string chunkPrefix(std::size_t size);
inline constexpr std::string_view kChunkSuffix = "\r\n";
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

}  // namespace network
