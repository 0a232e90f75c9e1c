// HTTP policy: request targets, read verdicts and the bytes of each answer. Pure functions.
#include "platform/network/http_policy.h"

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/parse.hpp>
#include <cstdint>
#include <cstdio>

#include "platform/foundation/text.h"

namespace network {

namespace {

namespace http = boost::beast::http;

// Characters that may stand in a URL's path and query as they are; the parser lets through
// bytes such as '|', '{' or non-ASCII that clients should have escaped, and those are escaped.
constexpr foundation::text::CharSet kUrlAllowed =
    boost::urls::grammar::lut_chars(boost::urls::grammar::alnum_chars) + "-._~!$&'()*+,;=:@/?%";

}  // namespace

// Splits a request target (origin form "/p?q", or absolute form "http://h/p?q") into the decoded
// path and the request's URL "http://HOST" + path + query. A fragment is dropped.
TargetResult requestForTarget(std::string_view target, std::string_view host, std::uint16_t port) {
  // The fragment goes first, so a '?' inside it is not taken for the start of a query: "/a#b?c"
  // becomes "/a".
  target = target.substr(0, target.find('#'));
  std::string absoluteHost;
  std::string_view originForm = target;
  std::string rebuilt;
  // An empty target or one starting with '?' counts as origin form with an empty path. Anything
  // else must parse as an absolute URL with a host, so "*" and "example.com:443" are answered with
  // 400.
  if (!target.empty() && target.front() != '/' && target.front() != '?') {
    auto absolute = boost::urls::parse_uri(target);
    // Boost.URL 1.81 takes "http://h:8x" for host "h", port "8" and the path "x": a path after
    // an authority that does not begin with "/" is no URL.
    const bool pathAfterAuthority =
        absolute && (absolute->encoded_path().empty() || absolute->encoded_path().starts_with('/'));
    if (!absolute || absolute->encoded_host().empty() || !pathAfterAuthority) {
      return ImmediateStatus{400};
    }
    absoluteHost = std::string(absolute->encoded_authority());
    rebuilt = std::string(absolute->encoded_path());
    if (absolute->has_query()) {
      rebuilt += '?';
      rebuilt += absolute->encoded_query();
    }
    originForm = rebuilt;
    host = absoluteHost;
  }
  const auto queryStart = originForm.find('?');
  std::string_view encodedPath = originForm.substr(0, queryStart);
  // The path percent-decoded; a malformed escape or bytes that are not UTF-8 make it none.
  auto path = foundation::text::percentDecode(encodedPath);
  // A path that cannot be decoded, such as "/%zz", gets 500, unlike the 400 for a target that is
  // no URL.
  if (!path || !foundation::text::isValidUtf8(*path)) return ImmediateStatus{500};

  std::string text;
  // As much room as appendPercentEncoded asks for, so that the text is allocated once.
  text.reserve(16 + host.size() + originForm.size() + originForm.size() / 4);
  text += "http://";
  auto authority = boost::urls::parse_authority(host);
  if (!host.empty() && authority && !authority->has_userinfo()) {
    text += host;
  } else {
    text += "localhost:";
    text += std::to_string(port);
  }
  if (encodedPath.empty()) text += '/';
  foundation::text::appendPercentEncoded(text, originForm, kUrlAllowed,
                                         foundation::text::PercentSign::byAllowedSet);
  auto url = foundation::Url::parse(text);
  if (!url) return ImmediateStatus{400};
  HttpRequest request("GET", path->empty() ? std::string("/") : std::move(*path), std::move(*url));
  // This is the path as it was spelled in the target, before the escaping above, and not the
  // decoded one given to the constructor.
  if (!encodedPath.empty()) request.setEncodedPath(std::string(encodedPath));
  return request;
}

bool isFieldName(std::string_view name) {
  // RFC 9110 token: visible ASCII except delimiters.
  static constexpr std::string_view kDelimiters = "\"(),/:;<=>?@[\\]{}";
  if (name.empty()) return false;
  for (char ch : name) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and pass for
    // small values. As unsigned they fall under the 0x7F test and are refused.
    const auto byte = static_cast<unsigned char>(ch);
    if (byte <= 0x20 || byte >= 0x7F || kDelimiters.find(ch) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Refusing CR and LF keeps a value from ending its line and starting another header. Tabs, bytes
// from 0x80 up and an empty value are accepted.
bool isFieldValue(std::string_view value) {
  for (char ch : value) {
    const auto byte = static_cast<unsigned char>(ch);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

namespace {

char lowerAscii(char ch) {
  return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// Without the optional white space around a field value (RFC 9110).
std::string_view trimmed(std::string_view text) { return foundation::text::trim(text, " \t"); }

// A run of decimal digits as a number; none when empty, not all digits or too large.
std::optional<std::uint64_t> decimal(std::string_view text) {
  // Nineteen nines are below 2^64 - 1 (18446744073709551615), so the sum below cannot overflow.
  // Leading zeros count towards the 19 digits.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return value;
}

}  // namespace

// No Host field passes, two do not. For the transfer coding, ", Chunked ," passes, while "gzip,
// chunked", "chunked, chunked" and an empty value fail.
bool isAcceptableHead(const HeadFacts& facts) {
  if (facts.hostFields > 1) return false;
  if (!facts.transferEncoding) return true;
  // The codings, separated by commas (empty list elements allowed): exactly one, "chunked".
  std::string_view rest = *facts.transferEncoding;
  unsigned codings = 0;
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view coding = trimmed(rest.substr(0, comma));
    if (!coding.empty()) {
      if (!equalsIgnoringCase(coding, "chunked")) return false;
      ++codings;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return codings == 1;
}

bool expectsContinue(std::string_view expect) {
  return equalsIgnoringCase(trimmed(expect), "100-continue");
}

bool staysOpen(bool keepAliveOption, unsigned httpVersion, bool closeRequested) {
  return keepAliveOption && httpVersion >= 11 && !closeRequested;
}

// A read failure decides before the handler does. `get` is true for each method except `other`,
// whose requests end in 501 if the head was read whole, even when the body is too large.
ReadVerdict verdictAfterHead(ReadOutcome outcome, RequestMethod method, HandlerState handlers,
                             MessageState message) {
  const bool get = method != RequestMethod::other;
  switch (outcome) {
    case ReadOutcome::headTooLarge:
      return AnswerNow{431, Linger::yes};
    case ReadOutcome::bodyTooLarge:
      return AnswerNow{get ? 413 : 501, Linger::yes};
    case ReadOutcome::malformed:
      return AnswerNow{400, Linger::yes};
    case ReadOutcome::connectionLost:
      return CloseConnection{};
    case ReadOutcome::complete:
      break;
  }
  // Proceeds even if the body is still to come; verdictAfterBody judges that part later. When
  // answering now, Linger::yes marks a message that has not been read to its end.
  if (get && handlers == HandlerState::registered) return Proceed{};
  const Linger linger = message == MessageState::complete ? Linger::no : Linger::yes;
  return AnswerNow{get ? statusWithoutHandler(handlers) : 501, linger};
}

// Here the method and handler are already accepted, so an oversized body is plainly 413 and the
// remaining failures are 400.
ReadVerdict verdictAfterBody(ReadOutcome outcome) {
  switch (outcome) {
    case ReadOutcome::complete:
      return Proceed{};
    case ReadOutcome::connectionLost:
      return CloseConnection{};
    case ReadOutcome::bodyTooLarge:
      return AnswerNow{413, Linger::yes};
    case ReadOutcome::headTooLarge:
    case ReadOutcome::malformed:
      break;
  }
  return AnswerNow{400, Linger::yes};
}

int statusWithoutHandler(HandlerState handlers) {
  return handlers == HandlerState::removed ? 503 : 501;
}

namespace {

// Writes the lines common to all heads but not the closing blank line, which callers add after
// their own fields. A code without a known reason keeps the space after it: "HTTP/1.1 299 ".
// Connection is written only for closing, since HTTP/1.1 connections persist by default.
void appendStatusLine(std::string& out, int code, std::string_view date, bool keepAlive) {
  out += "HTTP/1.1 ";
  out += std::to_string(code);
  out += ' ';
  const auto status = http::int_to_status(static_cast<unsigned>(code));
  if (status != http::status::unknown) {
    const auto reason = http::obsolete_reason(status);
    out.append(reason.data(), reason.size());
  }
  out += keepAlive ? "\r\nServer: " : "\r\nConnection: Close\r\nServer: ";
  out += kServerName;
  out += "\r\nDate: ";
  out += date;
  out += "\r\n";
}

// Writes both texts as they are, so a name or value from outside must be checked before it gets
// here.
void appendHeader(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

bool hasControlCharacters(std::string_view text) {
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return true;
  }
  return false;
}

}  // namespace

// None means the header is ignored and the whole body is sent; satisfiable == false leads to 416.
// For 500 bytes, "bytes=450-900" gives 450 to 499, "bytes=500-" is unsatisfiable and "bytes=9-5"
// gives none.
std::optional<ByteRange> byteRangeOf(std::string_view range, std::uint64_t size) {
  range = trimmed(range);
  const auto equals = range.find('=');
  if (equals == std::string_view::npos ||
      !equalsIgnoringCase(trimmed(range.substr(0, equals)), "bytes")) {
    return std::nullopt;
  }
  const std::string_view spec = trimmed(range.substr(equals + 1));
  if (spec.find(',') != std::string_view::npos) return std::nullopt;  // several: the whole body
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view firstText = spec.substr(0, dash);
  const std::string_view lastText = spec.substr(dash + 1);
  const ByteRange unsatisfiable{0, 0, false};
  if (firstText.empty()) {
    // "-N": the last N bytes.
    const auto suffix = decimal(lastText);
    if (!suffix) return std::nullopt;
    if (*suffix == 0 || size == 0) return unsatisfiable;
    // std::min keeps the start from going below zero: of 500 bytes, "-200" gives 300 to 499 and
    // "-900" gives 0 to 499. Size 0 was handled above, so size - 1 does not wrap.
    return ByteRange{size - std::min(*suffix, size), size - 1, true};
  }
  const auto first = decimal(firstText);
  if (!first) return std::nullopt;
  // An open end such as "10-" starts as the largest number and is cut to the last byte at the end.
  // There first < size holds, so size is at least 1.
  std::uint64_t last = UINT64_MAX;
  if (!lastText.empty()) {
    const auto given = decimal(lastText);
    if (!given || *given < *first) return std::nullopt;
    last = *given;
  }
  if (*first >= size) return unsatisfiable;
  return ByteRange{*first, std::min(last, size - 1), true};
}

Answer makeAnswer(std::optional<HttpResponse> response, std::string_view date,
                  const AnswerOptions& options) {
  const bool keepAlive = options.keepAlive;
  if (!response) return {bareHead(500, date, keepAlive), {}};
  struct Visitor {
    std::string_view date;
    const AnswerOptions& options;
    Answer operator()(DataResponse& data) const {
      std::string_view contentType = data.contentType;
      // A line break in the content type would corrupt the head, so the answer becomes a bare 500.
      if (hasControlCharacters(contentType)) return {bareHead(500, date, options.keepAlive), {}};
      std::optional<ByteRange> range;
      // With an If-Range condition the range is not applied and the whole body goes out with 200;
      // no validator is compared here.
      if (options.byteRanges && options.range && !options.ifRange) {
        range = byteRangeOf(*options.range, data.data.size());
      }
      Answer answer;
      answer.head.reserve(192 + contentType.size() + (options.byteRanges ? 80 : 0));
      if (range && !range->satisfiable) {
        appendStatusLine(answer.head, 416, date, options.keepAlive);
        appendHeader(answer.head, "Content-Range", "bytes */" + std::to_string(data.data.size()));
        appendHeader(answer.head, "Accept-Ranges", "bytes");
        // An empty body needs its length stated only if the connection stays open. Otherwise the
        // close marks the end.
        if (options.keepAlive) appendHeader(answer.head, "Content-Length", "0");
        answer.head += "\r\n";
        return answer;
      }
      appendStatusLine(answer.head, range ? 206 : 200, date, options.keepAlive);
      appendHeader(answer.head, "Cache-Control", "no-cache");
      // Only the media type is lowered and the parameters keep their case: "Text/HTML;
      // Charset=UTF-8" becomes "text/html; Charset=UTF-8". Without a semicolon, std::min turns
      // npos into the full length.
      const auto semicolon = std::min(contentType.find(';'), contentType.size());
      answer.head += "Content-Type: ";
      for (char ch : contentType.substr(0, semicolon)) answer.head += lowerAscii(ch);
      answer.head += contentType.substr(semicolon);
      answer.head += "\r\n";
      if (range) {
        // Content-Range needs the full size, so it is written before the body is cut. The tail
        // goes first, while positions still count from the original start: for 2 to 5 of
        // "0123456789", resize leaves "012345" and erase leaves "2345".
        appendHeader(answer.head, "Content-Range",
                     "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) +
                         "/" + std::to_string(data.data.size()));
        // That part of the body, without a new allocation.
        data.data.resize(range->last + 1);
        data.data.erase(0, range->first);
      }
      appendHeader(answer.head, "Content-Length", std::to_string(data.data.size()));
      if (options.byteRanges) appendHeader(answer.head, "Accept-Ranges", "bytes");
      answer.head += "\r\n";
      answer.body = std::move(data.data);
      return answer;
    }
    // A redirect to a file URL is answered with 500 and no Location. 307 obliges the client to
    // repeat the same method, while 301 marks the move as permanent.
    Answer operator()(RedirectResponse& redirect) const {
      if (redirect.location.scheme() == "file") return {bareHead(500, date, options.keepAlive), {}};
      Answer answer;
      const std::string location = redirect.location.absoluteString();
      answer.head.reserve(160 + location.size());
      appendStatusLine(answer.head, redirect.permanent ? 301 : 307, date, options.keepAlive);
      appendHeader(answer.head, "Location", location);
      if (options.keepAlive) appendHeader(answer.head, "Content-Length", "0");
      answer.head += "\r\n";
      return answer;
    }
    Answer operator()(StatusResponse& status) const {
      const int code = status.statusCode;
      // Codes below 200 are interim and cannot finish an exchange, and a status code has three
      // digits; others become 500.
      if (code < 200 || code > 999) return {bareHead(500, date, options.keepAlive), {}};
      Answer answer;
      answer.head.reserve(160);
      appendStatusLine(answer.head, code, date, options.keepAlive);
      if (code >= 200 && code < 300) appendHeader(answer.head, "Cache-Control", "no-cache");
      // 204 and 304 end with their head by definition. A length of 0 on a 304 would describe the
      // resource itself, not this answer.
      if (options.keepAlive && code != 204 && code != 304) {
        appendHeader(answer.head, "Content-Length", "0");
      }
      answer.head += "\r\n";
      return answer;
    }
  };
  return std::visit(Visitor{date, options}, *response);
}

std::string bareHead(int statusCode, std::string_view date, bool keepAlive) {
  std::string head;
  head.reserve(128);
  appendStatusLine(head, statusCode, date, keepAlive);
  if (keepAlive) appendHeader(head, "Content-Length", "0");
  head += "\r\n";
  return head;
}

// Builds the head and tells the sender how the body's end will be marked. One bad field or status
// code gives none for the whole head, so a half-built one is never returned.
std::optional<StreamStart> makeStreamHead(const StreamHead& head, std::string_view date,
                                          bool keepAlive) {
  const int code = head.statusCode;
  if (code < 200 || code > 999) return std::nullopt;
  StreamStart start;
  start.head.reserve(160 + 64 * head.fields.size());
  appendStatusLine(start.head, code, date, keepAlive);
  std::optional<std::uint64_t> length;
  for (const auto& [name, value] : head.fields) {
    if (!isFieldName(name) || !isFieldValue(value)) return std::nullopt;
    if (equalsIgnoringCase(name, "content-length")) {
      const auto given = decimal(trimmed(value));
      // A second Content-Length is refused even if it repeats the first. An accepted one is also
      // written to the head below, as given.
      if (!given || length) return std::nullopt;
      length = given;
    } else if (equalsIgnoringCase(name, "connection") || equalsIgnoringCase(name, "date") ||
               equalsIgnoringCase(name, "server") ||
               equalsIgnoringCase(name, "transfer-encoding")) {
      // The first three are written by appendStatusLine where needed, and the transfer coding
      // follows from the framing chosen below. Passing them on could duplicate or contradict those
      // lines.
      continue;
    }
    appendHeader(start.head, name, value);
  }
  // The order decides: 204 and 304 have no body even if a length was given, and a given length
  // rules out chunks. Without one, an open connection needs chunks to show the end, and a closing
  // one ends the body by closing.
  if (code == 204 || code == 304) {
    start.framing = BodyFraming::none;
  } else if (length) {
    start.framing = BodyFraming::length;
    start.length = *length;
  } else if (keepAlive) {
    start.framing = BodyFraming::chunked;
    appendHeader(start.head, "Transfer-Encoding", "chunked");
  } else {
    start.framing = BodyFraming::untilClose;
  }
  start.head += "\r\n";
  return start;
}

// The size is in hexadecimal, so 4096 gives "1000" and a line break. A 64-bit size takes at most
// 16 digits, which with CR, LF and the terminator makes 19 of the 24 characters.
std::string chunkPrefix(std::size_t size) {
  char text[24];
  const int n = std::snprintf(text, sizeof text, "%zx\r\n", size);
  return std::string(text, static_cast<std::size_t>(n));
}

}  // namespace network
