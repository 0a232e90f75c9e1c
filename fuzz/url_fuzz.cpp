// foundation::Url: parsing (alone and against a base), appendingPathComponent, file URLs and path
// escaping, on texts cut from the input. Whatever a URL is made from, its text parses back to the
// same URL, and an appended component reads back, decoded, at the end of the path.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/foundation/url.h"

namespace {

void checkReparses(const foundation::Url& url) {
  const auto again = foundation::Url::parse(url.absoluteString());
  FUZZ_CHECK(again.has_value() && *again == url);
}

bool isPathCharacter(char c) {
  static constexpr std::string_view kOthers = "!$&'()*+,-./:;=@_~%";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kOthers.find(c) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string component = input.ConsumeRandomLengthString(256);
  const std::string baseText = input.ConsumeRandomLengthString(256);
  const std::string text = input.ConsumeRemainingBytesAsString();

  const auto url = foundation::Url::parse(text);
  if (url) {
    FUZZ_CHECK(url->absoluteString() == text);
    checkReparses(*url);
    const foundation::Url appended = url->appendingPathComponent(component);
    checkReparses(appended);
    FUZZ_CHECK(appended.scheme() == url->scheme());
    FUZZ_CHECK(appended.host() == url->host());
    FUZZ_CHECK(appended.query() == url->query());
    FUZZ_CHECK(std::string_view(appended.path()).ends_with(component));
  }

  if (const auto base = foundation::Url::parse(baseText)) {
    if (const auto resolved = foundation::Url::parse(text, *base)) {
      FUZZ_CHECK(url.has_value());
      checkReparses(*resolved);
      if (!url->scheme().empty() || base->scheme().empty()) FUZZ_CHECK(*resolved == *url);
    } else {
      FUZZ_CHECK(!url.has_value() || !base->scheme().empty());
    }
  }

  const std::string escaped = foundation::percentEncodePath(component);
  for (char c : escaped) FUZZ_CHECK(isPathCharacter(c));

  const foundation::Url file = foundation::Url::fileUrl("/" + component);
  FUZZ_CHECK(file.isFileUrl());
  FUZZ_CHECK(file.path() == "/" + component);
  checkReparses(file);
  return 0;
}
