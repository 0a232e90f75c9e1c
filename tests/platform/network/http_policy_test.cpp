// The server's policy as pure functions: what it makes of a request target and its Host field,
// what it does after reading a head or a body, and the bytes of each answer. The wire behaviour
// is in http_server_test.cpp; these tables pin the functions down, among them inputs the fuzz
// target found.
#include "platform/network/http_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

namespace {

using namespace network;

// The date is handed to the functions under test, so whole heads can be compared byte for byte
// without a clock.
constexpr char kDate[] = "Sun, 06 Nov 1994 08:49:37 GMT";
// Shows up in the expected URLs as localhost:9 when the Host field cannot be used.
constexpr std::uint16_t kPort = 9;

// The head every answer opens with.
std::string commonHead(const std::string& statusLine) {
  // Ends after the Date line without the blank line that closes a head, so that a test can add
  // further fields first and then the final CRLF.
  return statusLine + "\r\nConnection: Close\r\nServer: " + kServerName + "\r\nDate: " + kDate +
         "\r\n";
}

TEST(RequestForTarget, DecodesThePathAndBuildsTheUrl) {
  struct Case {
    const char* target;
    const char* host;
    const char* path;
    const char* url;
  };
  // The path is decoded while the URL keeps its escapes: %2F is a slash in the path and stays %2F
  // in the URL. A fragment is dropped, and a missing path becomes "/". The empty host and the one
  // with a user part give way to localhost and the port passed in, and an absolute target brings
  // its own host, so the Host field is ignored.
  const Case cases[] = {
      {"/a/b%20c?x=%2F", "localhost:8080", "/a/b c", "http://localhost:8080/a/b%20c?x=%2F"},
      {"?only", "h", "/", "http://h/?only"},
      {"/list?", "h", "/list", "http://h/list?"},
      {"/p#fragment", "h", "/p", "http://h/p"},
      {"/caf%C3%A9/%2F%3F%25", "h", "/caf\xC3\xA9/\x2F?%", "http://h/caf%C3%A9/%2F%3F%25"},
      {"/x|y", "user@evil", "/x|y", "http://localhost:9/x%7Cy"},
      {"/x", "", "/x", "http://localhost:9/x"},
      {"http://example.com:81/p%C3%A9?q", "ignored", "/p\xC3\xA9",
       "http://example.com:81/p%C3%A9?q"},
      {"http://example.com", "ignored", "/", "http://example.com/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const TargetResult result = requestForTarget(c.target, c.host, kPort);
    // Stops here on the wrong alternative, since std::get below would throw.
    ASSERT_TRUE(std::holds_alternative<HttpRequest>(result));
    const auto& request = std::get<HttpRequest>(result);
    // The function is given no method; the request it builds says GET.
    EXPECT_EQ(request.method(), "GET");
    EXPECT_EQ(request.path(), c.path);
    EXPECT_EQ(request.url().absoluteString(), c.url);
  }
}

TEST(RequestForTarget, AnswersATargetThatIsNoUrlOrNoUtf8AtOnce) {
  struct Case {
    const char* target;
    int status;
  };
  // A path that cannot be decoded to UTF-8 gives 500, as when an escape is cut short or C3 is
  // followed by 28, which is no continuation byte. A target that decodes but makes no usable URL
  // gives 400.
  const Case cases[] = {
      {"/a%zz", 500},
      {"/%", 500},
      {"/%4", 500},
      {"/%C0%AF", 500},        // overlong UTF-8
      {"/%ED%A0%80", 500},     // a surrogate
      {"/%F4%90%80%80", 500},  // above U+10FFFF
      {"/\xC3\x28", 500},      // raw bytes that are not UTF-8
      {"/ok?x=%ZZ", 400},      // the query cannot be written as a URL
      {"mailto:someone", 400},
      // Boost.URL reads "http://exa:8A" as port 8 and the path "A".
      {"http://exa:8A", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const TargetResult result = requestForTarget(c.target, "h", kPort);
    ASSERT_TRUE(std::holds_alternative<ImmediateStatus>(result));
    EXPECT_EQ(std::get<ImmediateStatus>(result), ImmediateStatus{c.status});
  }
}

TEST(ReadVerdict, AfterTheHead) {
  using M = RequestMethod;
  using H = HandlerState;
  using R = ReadOutcome;
  constexpr auto kDone = MessageState::complete;
  constexpr auto kBody = MessageState::bodyPending;
  struct Case {
    ReadOutcome outcome;
    RequestMethod method;
    HandlerState handlers;
    MessageState message;
    ReadVerdict verdict;
  };
  // The rows fix which reason wins when several apply. A method other than GET or HEAD gives 501
  // even when the handlers were removed or the body is too large, so neither 503 nor 413 hides it.
  // Among the immediate answers, Linger is yes exactly where part of the message is still to come.
  const Case cases[] = {
      {R::complete, M::get, H::registered, kDone, Proceed{}},
      {R::complete, M::head, H::registered, kBody, Proceed{}},
      {R::complete, M::get, H::none, kDone, AnswerNow{501, Linger::no}},
      {R::complete, M::head, H::removed, kDone, AnswerNow{503, Linger::no}},
      {R::complete, M::get, H::removed, kBody, AnswerNow{503, Linger::yes}},
      {R::complete, M::other, H::registered, kDone, AnswerNow{501, Linger::no}},
      {R::complete, M::other, H::removed, kBody, AnswerNow{501, Linger::yes}},
      {R::headTooLarge, M::get, H::registered, kBody, AnswerNow{431, Linger::yes}},
      {R::bodyTooLarge, M::get, H::registered, kBody, AnswerNow{413, Linger::yes}},
      {R::bodyTooLarge, M::other, H::registered, kBody, AnswerNow{501, Linger::yes}},
      {R::malformed, M::get, H::registered, kBody, AnswerNow{400, Linger::yes}},
      {R::connectionLost, M::get, H::registered, kBody, CloseConnection{}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const Case& c = cases[i];
    const ReadVerdict verdict = verdictAfterHead(c.outcome, c.method, c.handlers, c.message);
    // The alternatives must agree before the contents are looked at: std::get below would throw on
    // another one. For Proceed and CloseConnection the alternative is all that is compared.
    ASSERT_EQ(verdict.index(), c.verdict.index());
    if (const auto* answer = std::get_if<AnswerNow>(&c.verdict)) {
      EXPECT_EQ(std::get<AnswerNow>(verdict), *answer);
    }
  }
}

TEST(ReadVerdict, AfterTheBody) {
  struct Case {
    ReadOutcome outcome;
    ReadVerdict verdict;
  };
  // An oversized head is reported as 400 at this stage, while after the head the same outcome
  // gives 431. Each immediate answer here lingers.
  const Case cases[] = {
      {ReadOutcome::complete, Proceed{}},
      {ReadOutcome::bodyTooLarge, AnswerNow{413, Linger::yes}},
      {ReadOutcome::malformed, AnswerNow{400, Linger::yes}},
      {ReadOutcome::headTooLarge, AnswerNow{400, Linger::yes}},
      {ReadOutcome::connectionLost, CloseConnection{}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const ReadVerdict verdict = verdictAfterBody(cases[i].outcome);
    ASSERT_EQ(verdict.index(), cases[i].verdict.index());
    if (const auto* answer = std::get_if<AnswerNow>(&cases[i].verdict)) {
      EXPECT_EQ(std::get<AnswerNow>(verdict), *answer);
    }
  }
  // A server that had no handler yet answers differently from one whose handlers were taken away.
  EXPECT_EQ(statusWithoutHandler(HandlerState::none), 501);
  EXPECT_EQ(statusWithoutHandler(HandlerState::removed), 503);
}

TEST(Answer, BytesOfEachKind) {
  struct Case {
    HttpResponse response;
    std::string head;  // after the common head
    std::string statusLine;
    std::string body;
  };
  // The explicit size keeps the bytes after the NUL. With CR, LF and a byte that is not UTF-8
  // inside, the body shows that it is passed on untouched.
  const std::string binary("a\0\r\n\xFF", 5);
  const auto location = *foundation::Url::parse("https://cdn.example/a%20b/v.m3u8?x=1");
  // The media type is put in lower case up to the semicolon and its parameters stay as given, so
  // "Text/HTML; Charset=UTF-8" becomes "text/html; Charset=UTF-8". An empty type still gets its
  // line. Plain statuses below 300 carry Cache-Control, and those from 300 on do not. A code
  // without a known phrase keeps the space after the number, as in "HTTP/1.1 299 ".
  const Case cases[] = {
      {DataResponse{"hello", "Text/HTML; Charset=UTF-8"},
       "Cache-Control: no-cache\r\nContent-Type: text/html; Charset=UTF-8\r\n"
       "Content-Length: 5\r\n",
       "HTTP/1.1 200 OK", "hello"},
      {DataResponse{"", ""}, "Cache-Control: no-cache\r\nContent-Type: \r\nContent-Length: 0\r\n",
       "HTTP/1.1 200 OK", ""},
      {DataResponse{binary, "APPLICATION/octet-stream"},
       "Cache-Control: no-cache\r\nContent-Type: application/octet-stream\r\n"
       "Content-Length: 5\r\n",
       "HTTP/1.1 200 OK", binary},
      {DataResponse{"x", "text/plain\twith tab"},
       "Cache-Control: no-cache\r\nContent-Type: text/plain\twith tab\r\nContent-Length: 1\r\n",
       "HTTP/1.1 200 OK", "x"},
      {RedirectResponse{location, true}, "Location: " + location.absoluteString() + "\r\n",
       "HTTP/1.1 301 Moved Permanently", ""},
      {RedirectResponse{location, false}, "Location: " + location.absoluteString() + "\r\n",
       "HTTP/1.1 307 Temporary Redirect", ""},
      {StatusResponse{204}, "Cache-Control: no-cache\r\n", "HTTP/1.1 204 No Content", ""},
      {StatusResponse{299}, "Cache-Control: no-cache\r\n", "HTTP/1.1 299 ", ""},
      {StatusResponse{300}, "", "HTTP/1.1 300 Multiple Choices", ""},
      {StatusResponse{404}, "", "HTTP/1.1 404 Not Found", ""},
      {StatusResponse{999}, "", "HTTP/1.1 999 ", ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const Case& c = cases[i];
    const Answer answer = makeAnswer(c.response, kDate);
    // The common lines come first, then the fields of this kind of answer, then the blank line.
    EXPECT_EQ(answer.head, commonHead(c.statusLine) + c.head + "\r\n");
    // A plain truth check, so a mismatch does not print the binary body.
    EXPECT_TRUE(answer.body == c.body);
  }
}

TEST(Answer, WhatCannotBeWrittenIs500) {
  // The codes 199 and 1000 lie just outside what is accepted; 999 is still written in the test
  // above. In a content type, a line break would start a new header field, and NUL and DEL are
  // refused too, while the tab above passes. The length 11 takes in the NUL after the 10
  // characters of "text/plain". An empty optional stands for a handler that gave no response.
  const std::optional<HttpResponse> cases[] = {
      StatusResponse{0},
      StatusResponse{42},
      StatusResponse{99},
      // 1xx cannot be a final answer, and a local path must not reach a client.
      StatusResponse{100},
      StatusResponse{199},
      RedirectResponse{*foundation::Url::parse("file:///etc/passwd"), false},
      StatusResponse{1000},
      StatusResponse{-200},
      DataResponse{"x", "text/plain\r\nX-Injected: 1"},
      DataResponse{"x", std::string("text/plain\0", 11)},
      DataResponse{"x", "text/plain\x7F"},
      std::nullopt,
  };
  // The failure answer has the common lines and nothing of the refused response, neither its
  // fields nor its body.
  const std::string k500 = commonHead("HTTP/1.1 500 Internal Server Error") + "\r\n";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const Answer answer = makeAnswer(cases[i], kDate);
    EXPECT_EQ(answer.head, k500);
    EXPECT_EQ(answer.body, "");
  }
}

TEST(Answer, BareHeads) {
  const std::pair<int, const char*> cases[] = {
      {400, "HTTP/1.1 400 Bad Request"},
      {413, "HTTP/1.1 413 Payload Too Large"},
      {431, "HTTP/1.1 431 Request Header Fields Too Large"},
      {501, "HTTP/1.1 501 Not Implemented"},
      {503, "HTTP/1.1 503 Service Unavailable"},
  };
  for (const auto& [status, statusLine] : cases) {
    // No Content-Length is written: the head announces that the connection closes, and that marks
    // the end.
    EXPECT_EQ(bareHead(status, kDate), commonHead(statusLine) + "\r\n");
  }
}

TEST(ByteRange, OfOneRangeOnly) {
  // A well-formed range that covers no byte is a result of its own, with false as its last field.
  // It differs from nullopt, which is returned for text that is no single usable range.
  const ByteRange unsatisfiable{0, 0, false};
  // Both ends are inclusive. Of 10 bytes, "-3" means the last three, 10 - 3 = 7 up to 9, and "-30"
  // is cut to begin at 0. An end past the data, as in 5-100, is cut to 9. A start at or past the
  // size cannot be satisfied, so an empty body has no valid range. The 20-digit number does not
  // fit in 64 bits and gives nullopt.
  const std::tuple<std::string, std::uint64_t, std::optional<ByteRange>> cases[] = {
      {"bytes=0-4", 10, ByteRange{0, 4}},
      {"bytes=2-", 10, ByteRange{2, 9}},
      {"bytes=-3", 10, ByteRange{7, 9}},
      {"bytes=-30", 10, ByteRange{0, 9}},
      {"bytes=5-100", 10, ByteRange{5, 9}},
      {" Bytes = 1-1 ", 10, ByteRange{1, 1}},
      {"bytes=10-", 10, unsatisfiable},
      {"bytes=-0", 10, unsatisfiable},
      {"bytes=0-", 0, unsatisfiable},
      {"bytes=0-1,3-4", 10, std::nullopt},
      {"bytes=4-2", 10, std::nullopt},
      {"bytes=a-b", 10, std::nullopt},
      {"bytes=-", 10, std::nullopt},
      {"items=0-1", 10, std::nullopt},
      {"bytes=99999999999999999999-", 10, std::nullopt},
      {"", 10, std::nullopt},
  };
  for (const auto& [range, size, expected] : cases) {
    EXPECT_EQ(byteRangeOf(range, size), expected) << range;
  }
}

TEST(Answer, PersistentAndRangedBytes) {
  const std::string date = kDate;
  // Holds no Connection line: a persistent answer omits it, and the expected heads of the others
  // put "Connection: Close" in front of this text.
  const std::string common = "Server: EmbeddedHTTPServer/1.0\r\nDate: " + date + "\r\n";
  // Builds a fresh response for each row, with ten digits whose values equal their offsets, so a
  // slice is easy to check.
  const auto data = [] { return DataResponse{"0123456789", "text/plain"}; };
  struct Case {
    std::optional<HttpResponse> response;
    AnswerOptions options;
    std::string head;
    std::string body;
  };
  const auto location = *foundation::Url::parse("https://cdn.example/x");
  const std::string dataHead = "Cache-Control: no-cache\r\nContent-Type: text/plain\r\n";
  // On a connection that stays open, the client needs a length to find the end, so empty answers
  // gain "Content-Length: 0", except 204, which has no body by definition. The range 3-5 gives
  // three bytes, "345", and 206. A start of 10 in 10 bytes gives 416, with the size in
  // Content-Range. With ifRange set, the range is passed over and the whole body goes out with
  // 200.
  const Case cases[] = {
      {data(),
       {.keepAlive = true},
       "HTTP/1.1 200 OK\r\n" + common + dataHead + "Content-Length: 10\r\n",
       "0123456789"},
      {StatusResponse{404},
       {.keepAlive = true},
       "HTTP/1.1 404 Not Found\r\n" + common + "Content-Length: 0\r\n",
       ""},
      {StatusResponse{204},
       {.keepAlive = true},
       "HTTP/1.1 204 No Content\r\n" + common + "Cache-Control: no-cache\r\n",
       ""},
      {RedirectResponse{location, false},
       {.keepAlive = true},
       "HTTP/1.1 307 Temporary Redirect\r\n" + common +
           "Location: https://cdn.example/x\r\nContent-Length: 0\r\n",
       ""},
      {std::nullopt,
       {.keepAlive = true},
       "HTTP/1.1 500 Internal Server Error\r\n" + common + "Content-Length: 0\r\n",
       ""},
      {data(),
       {.byteRanges = true},
       "HTTP/1.1 200 OK\r\nConnection: Close\r\n" + common + dataHead +
           "Content-Length: 10\r\nAccept-Ranges: bytes\r\n",
       "0123456789"},
      {data(),
       {.byteRanges = true, .range = "bytes=3-5"},
       "HTTP/1.1 206 Partial Content\r\nConnection: Close\r\n" + common + dataHead +
           "Content-Range: bytes 3-5/10\r\nContent-Length: 3\r\nAccept-Ranges: bytes\r\n",
       "345"},
      {data(),
       {.keepAlive = true, .byteRanges = true, .range = "bytes=10-"},
       "HTTP/1.1 416 Range Not Satisfiable\r\n" + common +
           "Content-Range: bytes */10\r\nAccept-Ranges: bytes\r\nContent-Length: 0\r\n",
       ""},
      {data(),
       {.byteRanges = true, .range = "bytes=3-5", .ifRange = true},
       "HTTP/1.1 200 OK\r\nConnection: Close\r\n" + common + dataHead +
           "Content-Length: 10\r\nAccept-Ranges: bytes\r\n",
       "0123456789"},
      // A range without the option is not honoured.
      {data(),
       {.range = "bytes=3-5"},
       "HTTP/1.1 200 OK\r\nConnection: Close\r\n" + common + dataHead + "Content-Length: 10\r\n",
       "0123456789"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const Answer answer = makeAnswer(cases[i].response, kDate, cases[i].options);
    EXPECT_EQ(answer.head, cases[i].head + "\r\n");
    EXPECT_EQ(answer.body, cases[i].body);
  }
}

TEST(StreamHead, FramingAndFields) {
  const std::string common =
      "Server: EmbeddedHTTPServer/1.0\r\nDate: " + std::string(kDate) + "\r\n";
  struct Case {
    StreamHead head;
    bool keepAlive;
    // Without a value, the head is expected to be refused.
    std::optional<std::string> bytes;
    BodyFraming framing;
    std::uint64_t length;
  };
  // The framing follows from the head: a Content-Length gives length, 204 gives none, and
  // otherwise a persistent connection uses chunks and a closing one ends the body by closing.
  // Connection, Date and Transfer-Encoding from the caller are dropped. The value " 42" is written
  // unchanged after the separator, hence two spaces, yet read as 42. Refused are 101, a name with
  // a space, a value with a line feed, a length that is no number, and a repeated length, even
  // with equal values and different case.
  const Case cases[] = {
      {{200, {{"Content-Type", "video/mp4"}}},
       true,
       "HTTP/1.1 200 OK\r\n" + common + "Content-Type: video/mp4\r\nTransfer-Encoding: chunked\r\n",
       BodyFraming::chunked,
       0},
      {{200, {{"Content-Type", "video/mp4"}}},
       false,
       "HTTP/1.1 200 OK\r\nConnection: Close\r\n" + common + "Content-Type: video/mp4\r\n",
       BodyFraming::untilClose,
       0},
      {{206,
        {{"Content-Length", " 42"},
         {"Connection", "x"},
         {"Date", "y"},
         {"Transfer-Encoding", "z"}}},
       true,
       "HTTP/1.1 206 Partial Content\r\n" + common + "Content-Length:  42\r\n",
       BodyFraming::length,
       42},
      {{204, {}}, true, "HTTP/1.1 204 No Content\r\n" + common, BodyFraming::none, 0},
      {{101, {}}, true, std::nullopt, BodyFraming::none, 0},
      {{200, {{"Bad Name", "x"}}}, true, std::nullopt, BodyFraming::none, 0},
      {{200, {{"X", "a\nb"}}}, true, std::nullopt, BodyFraming::none, 0},
      {{200, {{"Content-Length", "1x"}}}, true, std::nullopt, BodyFraming::none, 0},
      {{200, {{"Content-Length", "1"}, {"content-length", "1"}}},
       true,
       std::nullopt,
       BodyFraming::none,
       0},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const auto start = makeStreamHead(cases[i].head, kDate, cases[i].keepAlive);
    ASSERT_EQ(start.has_value(), cases[i].bytes.has_value());
    // A refused head has no bytes, framing or length to compare.
    if (!start) continue;
    EXPECT_EQ(start->head, *cases[i].bytes + "\r\n");
    EXPECT_EQ(start->framing, cases[i].framing);
    EXPECT_EQ(start->length, cases[i].length);
  }
  EXPECT_EQ(chunkPrefix(1), "1\r\n");
  // The chunk size is written in hexadecimal: 4096 is 1000.
  EXPECT_EQ(chunkPrefix(4096), "1000\r\n");
}

TEST(RequestHead, StrictnessAndPersistence) {
  // A first number of 0 or 1 passes and 2 does not. The transfer coding must be chunked and
  // nothing else, in any case; blanks and an empty list element after it are tolerated, but an
  // empty value is not.
  const std::pair<HeadFacts, bool> heads[] = {
      {{1, std::nullopt}, true},     {{0, std::nullopt}, true},
      {{2, std::nullopt}, false},    {{1, "chunked"}, true},
      {{1, " Chunked , "}, true},    {{1, "gzip"}, false},
      {{1, "gzip, chunked"}, false}, {{1, "chunked, chunked"}, false},
      {{1, "chunked, gzip"}, false}, {{1, ""}, false},
  };
  for (const auto& [facts, acceptable] : heads) {
    EXPECT_EQ(isAcceptableHead(facts), acceptable) << facts.transferEncoding.value_or("-");
  }
  EXPECT_TRUE(expectsContinue("100-Continue"));
  EXPECT_FALSE(expectsContinue("200-ok"));
  // The connection stays open when all three arguments allow it. Each of the next three lines
  // changes one of them and expects it to close.
  EXPECT_TRUE(staysOpen(true, 11, false));
  EXPECT_FALSE(staysOpen(true, 11, true));
  EXPECT_FALSE(staysOpen(true, 10, false));
  EXPECT_FALSE(staysOpen(false, 11, false));
}

}  // namespace
