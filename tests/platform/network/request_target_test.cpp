// requestForTarget: what the server makes of a request target and its Host field before any
// handler sees the request. The wire behaviour is in http_server_test.cpp; these cases pin the
// pure function down, among them inputs the fuzz target found.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "platform/network/http_server.h"

namespace {

struct Case {
  const char* target;
  const char* host;
  int status;        // 0: the request reaches the handler
  const char* path;  // then: its decoded path and URL
  const char* url;
};

TEST(RequestForTarget, DecodesThePathAndBuildsTheUrl) {
  const Case cases[] = {
      {"/a/b%20c?x=%2F", "localhost:8080", 0, "/a/b c", "http://localhost:8080/a/b%20c?x=%2F"},
      {"?only", "h", 0, "/", "http://h/?only"},
      {"/p#fragment", "h", 0, "/p", "http://h/p"},
      {"/x|y", "user@evil", 0, "/x|y", "http://localhost:9/x%7Cy"},
      {"http://example.com:81/p%C3%A9?q", "ignored", 0, "/p\xC3\xA9",
       "http://example.com:81/p%C3%A9?q"},
      {"http://example.com", "ignored", 0, "/", "http://example.com/"},
      {"/a%zz", "h", 500, nullptr, nullptr},
      {"/%C0%AF", "h", 500, nullptr, nullptr},     // overlong UTF-8
      {"/%ED%A0%80", "h", 500, nullptr, nullptr},  // a surrogate
      {"mailto:someone", "h", 400, nullptr, nullptr},
      // Boost.URL reads "http://exa:8A" as port 8 and the path "A".
      {"http://exa:8A", "h", 400, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const auto result = network::requestForTarget(c.target, c.host, 9);
    if (c.status != 0) {
      ASSERT_TRUE(std::holds_alternative<int>(result));
      EXPECT_EQ(std::get<int>(result), c.status);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<network::HttpRequest>(result));
    const auto& request = std::get<network::HttpRequest>(result);
    EXPECT_EQ(request.method(), "GET");
    EXPECT_EQ(request.path(), c.path);
    EXPECT_EQ(request.url().absoluteString(), c.url);
  }
}

}  // namespace
