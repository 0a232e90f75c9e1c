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

constexpr char kDate[] = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr std::uint16_t kPort = 9;

// The head every answer opens with.
std::string commonHead(const std::string& statusLine) {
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
    ASSERT_TRUE(std::holds_alternative<HttpRequest>(result));
    const auto& request = std::get<HttpRequest>(result);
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
  const std::string binary("a\0\r\n\xFF", 5);
  const auto location = *foundation::Url::parse("https://cdn.example/a%20b/v.m3u8?x=1");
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
    EXPECT_EQ(answer.head, commonHead(c.statusLine) + c.head + "\r\n");
    EXPECT_TRUE(answer.body == c.body);
  }
}

TEST(Answer, WhatCannotBeWrittenIs500) {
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
    EXPECT_EQ(bareHead(status, kDate), commonHead(statusLine) + "\r\n");
  }
}

}  // namespace
