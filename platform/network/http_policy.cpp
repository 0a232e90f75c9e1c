// HTTP policy: request targets, read verdicts and the bytes of each answer. Pure functions.
#include "platform/network/http_policy.h"

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/parse.hpp>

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
  target = target.substr(0, target.find('#'));
  std::string absoluteHost;
  std::string_view originForm = target;
  std::string rebuilt;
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
  if (!encodedPath.empty()) request.setEncodedPath(std::string(encodedPath));
  return request;
}

bool isFieldName(std::string_view name) {
  // RFC 9110 token: visible ASCII except delimiters.
  static constexpr std::string_view kDelimiters = "\"(),/:;<=>?@[\\]{}";
  if (name.empty()) return false;
  for (char ch : name) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte <= 0x20 || byte >= 0x7F || kDelimiters.find(ch) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool isFieldValue(std::string_view value) {
  for (char ch : value) {
    const auto byte = static_cast<unsigned char>(ch);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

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
  if (get && handlers == HandlerState::registered) return Proceed{};
  const Linger linger = message == MessageState::complete ? Linger::no : Linger::yes;
  return AnswerNow{get ? statusWithoutHandler(handlers) : 501, linger};
}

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

void appendStatusLine(std::string& out, int code, std::string_view date) {
  out += "HTTP/1.1 ";
  out += std::to_string(code);
  out += ' ';
  const auto status = http::int_to_status(static_cast<unsigned>(code));
  if (status != http::status::unknown) {
    const auto reason = http::obsolete_reason(status);
    out.append(reason.data(), reason.size());
  }
  out += "\r\nConnection: Close\r\nServer: ";
  out += kServerName;
  out += "\r\nDate: ";
  out += date;
  out += "\r\n";
}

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

Answer makeAnswer(std::optional<HttpResponse> response, std::string_view date) {
  if (!response) return {bareHead(500, date), {}};
  struct Visitor {
    std::string_view date;
    Answer operator()(DataResponse& data) const {
      std::string_view contentType = data.contentType;
      if (hasControlCharacters(contentType)) return {bareHead(500, date), {}};
      Answer answer;
      answer.head.reserve(192 + contentType.size());
      appendStatusLine(answer.head, 200, date);
      appendHeader(answer.head, "Cache-Control", "no-cache");
      const auto semicolon = std::min(contentType.find(';'), contentType.size());
      answer.head += "Content-Type: ";
      for (char ch : contentType.substr(0, semicolon)) {
        answer.head += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
      }
      answer.head += contentType.substr(semicolon);
      answer.head += "\r\n";
      appendHeader(answer.head, "Content-Length", std::to_string(data.data.size()));
      answer.head += "\r\n";
      answer.body = std::move(data.data);
      return answer;
    }
    Answer operator()(RedirectResponse& redirect) const {
      Answer answer;
      const std::string location = redirect.location.absoluteString();
      answer.head.reserve(160 + location.size());
      appendStatusLine(answer.head, redirect.permanent ? 301 : 307, date);
      appendHeader(answer.head, "Location", location);
      answer.head += "\r\n";
      return answer;
    }
    Answer operator()(StatusResponse& status) const {
      const int code = status.statusCode;
      if (code < 100 || code > 999) return {bareHead(500, date), {}};
      Answer answer;
      answer.head.reserve(160);
      appendStatusLine(answer.head, code, date);
      if (code >= 200 && code < 300) appendHeader(answer.head, "Cache-Control", "no-cache");
      answer.head += "\r\n";
      return answer;
    }
  };
  return std::visit(Visitor{date}, *response);
}

std::string bareHead(int statusCode, std::string_view date) {
  std::string head;
  head.reserve(128);
  appendStatusLine(head, statusCode, date);
  head += "\r\n";
  return head;
}

}  // namespace network
