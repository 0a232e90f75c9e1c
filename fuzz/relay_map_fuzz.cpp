// ZmRelay's URL mapping, both ways, as a request meets it after the server has read its target:
//   - backward: a target cut from the input goes through the server's target handling and then
//     through ZmRelay::mapBack; a request that does not begin with the secret gives none, any
//     other gives the text after it (and the query), which the relay then parses as its upstream;
//   - forward and back: an upstream URL from the input is made into a relay URL the way
//     makeRelayUrl does; its path and query, sent as a request target, map back to exactly that
//     upstream URL, through mapBack and through mapBackEncoded alike.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/fuzz_check.h"
#include "platform/foundation/url.h"
#include "platform/network/http_policy.h"
#include "platform/network/http_server.h"
#include "zmlib_react_player/zm_relay.h"

namespace {

constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";
constexpr std::uint16_t kPort = 49152;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool withSecret = input.ConsumeBool();
  const std::string text = input.ConsumeRemainingBytesAsString();

  // Backward. The first input bit puts the secret in front, so that the fuzzer reaches past it.
  std::string target = text;
  if (withSecret) target = "/" + std::string(kSecret) + "/" + target;
  const auto result = network::requestForTarget(target, "localhost", kPort);
  if (const auto* request = std::get_if<network::HttpRequest>(&result)) {
    const auto upstream = ZmRelay::mapBack(kSecret, request->path(), request->url().query());
    const std::string prefix = "/" + std::string(kSecret) + "/";
    FUZZ_CHECK(upstream.has_value() == request->path().starts_with(prefix));
    if (upstream) {
      FUZZ_CHECK(std::string_view(*upstream).starts_with(request->path().substr(prefix.size())));
      if (const auto url = foundation::Url::parse(*upstream)) {
        FUZZ_CHECK(url->absoluteString() == *upstream);
      }
    }
    // A secret that differs in one digit or in length is not the secret.
    FUZZ_CHECK(!ZmRelay::mapBack(kSecret.substr(1), request->path(), request->url().query()) ||
               request->path().starts_with("/" + std::string(kSecret.substr(1)) + "/"));
  }

  // Forward and back.
  const auto upstreamUrl = foundation::Url::parse(text);
  if (!upstreamUrl) return 0;
  const auto base = network::makeServerUrl("localhost", kPort);
  FUZZ_CHECK(base.has_value());
  const foundation::Url relayUrl =
      base->appendingPathComponent(kSecret).appendingPathComponent(upstreamUrl->absoluteString());
  FUZZ_CHECK(!relayUrl.query().has_value());
  const std::string relayText = relayUrl.absoluteString();
  const std::string origin =
      relayText.substr(relayText.find('/', std::string_view("http://").size()));
  const auto request = network::requestForTarget(origin, "localhost:49152", kPort);
  FUZZ_CHECK(std::holds_alternative<network::HttpRequest>(request));
  const auto& relayed = std::get<network::HttpRequest>(request);
  FUZZ_CHECK(relayed.url() == relayUrl);
  const auto upstream = ZmRelay::mapBack(kSecret, relayed.path(), relayed.url().query());
  FUZZ_CHECK(upstream.has_value() && *upstream == upstreamUrl->absoluteString());
  FUZZ_CHECK(foundation::Url::parse(*upstream) == upstreamUrl);
  // The same from the path as received.
  const auto fromEncoded =
      ZmRelay::mapBackEncoded(kSecret, relayed.encodedPath(), relayed.url().query());
  FUZZ_CHECK(fromEncoded.has_value() && *fromEncoded == upstreamUrl->absoluteString());
  return 0;
}
