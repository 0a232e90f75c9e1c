// relay_embed: a program that embeds the relay and answers its requests from C++.
//
//   relay_embed [UPSTREAM-URL]
//
// Starts a relay on a device that reports cellular, so that it listens on loopback only, prints
// the relay URL of UPSTREAM-URL (default https://example.com/stream.m3u8) on standard output and
// answers every request with a short text that names the upstream URL it stands for. Ends on
// SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/device/device.h"
#include "platform/device/reachability.h"
#include "platform/foundation/url.h"
#include "platform/foundation/uuid.h"
#include "zmlib_react_player/zm_relay.h"
#include "zmlib_react_player/zm_relay_delegate.h"

namespace {

// Answers each request at once, on the server's thread that tells of it. The relay holds its
// delegate weakly, and the delegate holds the relay weakly: `main` owns both.
class Answerer : public ZmRelayDelegate {
 public:
  explicit Answerer(std::weak_ptr<ZmRelay> relay) : relay_(std::move(relay)) {}

  void relayDidReceiveRequest(const foundation::Uuid& requestId,
                              const foundation::Url& upstreamUrl) override {
    if (auto relay = relay_.lock()) {
      relay->respondWithData(requestId,
                             "Answered from C++ for " + upstreamUrl.absoluteString() + "\n",
                             "text/plain; charset=utf-8");
    }
  }

 private:
  std::weak_ptr<ZmRelay> relay_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string upstreamText = argc > 1 ? argv[1] : "https://example.com/stream.m3u8";
  const auto upstream = foundation::Url::parse(upstreamText);
  if (!upstream) {
    std::fprintf(stderr, "relay_embed: '%s' is not a URL\n", upstreamText.c_str());
    return 2;
  }

  // Block the signals that end the program before any thread starts, so that only sigwait
  // below takes them.
  sigset_t endSignals;
  sigemptyset(&endSignals);
  sigaddset(&endSignals, SIGINT);
  sigaddset(&endSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

  // The host with a fixed cellular connection: the relay binds to loopback only.
  device::Device::Parts parts;
  parts.reachability = [] {
    return device::makeFixedReachabilityMonitor(device::ConnectionKind::cellular);
  };
  const auto device = std::make_shared<const device::Device>(std::move(parts));

  const auto relay = ZmRelay::create(device);
  const auto answerer = std::make_shared<Answerer>(relay);
  relay->setDelegate(answerer);

  const auto relayUrl = relay->makeRelayUrl(*upstream);
  if (!relayUrl) {
    std::fprintf(stderr, "relay_embed: the relay's server did not start\n");
    return 1;
  }
  std::printf("%s\n", relayUrl->absoluteString().c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&endSignals, &signal);
  relay->shutdown();
  return 0;
}
