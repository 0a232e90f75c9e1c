// The embedded HTTP server's request-target handling (network::requestForTarget): the target and
// Host field are cut from the input. A request either is answered at once (400, 500) or reaches
// the handler with a path that is valid UTF-8 and starts with "/", and an http URL that parses
// back to itself and carries the path and the query as received.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/fuzz_check.h"
#include "platform/network/http_policy.h"

namespace {

// Well-formed UTF-8 as the server requires it: no overlong forms, surrogates or values above
// U+10FFFF. Decodes each sequence to its code point and checks the ranges.
bool isUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    int length = c < 0x80           ? 1
                 : (c >> 5) == 0x6  ? 2
                 : (c >> 4) == 0xE  ? 3
                 : (c >> 3) == 0x1E ? 4
                                    : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t point = length == 1 ? c : c & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = point << 6 | (next & 0x3F);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto port = input.ConsumeIntegral<std::uint16_t>();
  const std::string host = input.ConsumeRandomLengthString(64);
  const std::string target = input.ConsumeRemainingBytesAsString();

  const auto result = network::requestForTarget(target, host, port);
  if (const auto* status = std::get_if<network::ImmediateStatus>(&result)) {
    FUZZ_CHECK(status->statusCode == 400 || status->statusCode == 500);
    return 0;
  }
  const auto& request = std::get<network::HttpRequest>(result);
  FUZZ_CHECK(request.method() == "GET");
  FUZZ_CHECK(!request.path().empty() && request.path().front() == '/');
  FUZZ_CHECK(isUtf8(request.path()));
  const auto& url = request.url();
  FUZZ_CHECK(url.scheme() == "http");
  const auto again = foundation::Url::parse(url.absoluteString());
  FUZZ_CHECK(again.has_value() && *again == url);
  // An origin-form target without escapes or a fragment comes through as it is.
  if (target.starts_with('/') && target.find_first_of("%#") == std::string::npos) {
    const auto queryStart = target.find('?');
    const bool plain = target.find_first_not_of(
                           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~!$&'"
                           "()*+,;=:@/?") == std::string::npos;
    if (plain) {
      FUZZ_CHECK(request.path() == target.substr(0, queryStart));
      FUZZ_CHECK(url.query() == (queryStart == std::string::npos
                                     ? std::nullopt
                                     : std::optional<std::string>(target.substr(queryStart + 1))));
    }
  }
  return 0;
}
