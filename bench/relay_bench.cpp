// Benchmark peer for bench/run: the relay with a native delegate.
//
//   relay_bench serve BODY_BYTES   answers every request at once with BODY_BYTES of data; prints
//                                  the relay URL of one upstream URL, then serves until stdin ends
//   relay_bench serve-bridge BODY_BYTES   the same, answered through the bridge's event channel
//                                  with the body in Base64, as JavaScript answers
//   relay_bench pending COUNT      prints a relay URL, holds COUNT requests for it pending and
//                                  prints the resident memory each one costs
//   relay_bench connect URL COUNT  the clients of `pending`: COUNT connections, one GET each
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/device/fake_device.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/base64.h"
#include "platform/react_native/bridge.h"
#include "zmlib_react_player/zm_relay.h"

namespace {

class AnsweringDelegate : public ZmRelayDelegate {
 public:
  AnsweringDelegate(std::weak_ptr<ZmRelay> relay, std::size_t bodyBytes)
      : relay_(std::move(relay)), body_(bodyBytes, 'x') {}
  void relayDidReceiveRequest(const foundation::Uuid& requestId, const foundation::Url&) override {
    if (auto relay = relay_.lock())
      relay->respondWithData(requestId, body_, "application/octet-stream");
  }

 private:
  std::weak_ptr<ZmRelay> relay_;
  std::string body_;
};

class CountingDelegate : public ZmRelayDelegate {
 public:
  void relayDidReceiveRequest(const foundation::Uuid&, const foundation::Url&) override { ++count; }
  std::atomic<std::size_t> count{0};
};

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

int serve(std::size_t bodyBytes) {
  auto relay = ZmRelay::create(device::makeFakeDevice());
  auto delegate = std::make_shared<AnsweringDelegate>(relay, bodyBytes);
  relay->setDelegate(delegate);
  const auto url =
      relay->makeRelayUrl(*foundation::Url::parse("http://upstream.example/bench/1k.bin"));
  if (!url) {
    std::cerr << "relay_bench: the relay did not start\n";
    return 1;
  }
  std::cout << url->absoluteString() << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  relay->shutdown();
  return 0;
}

// The same answer given through the bridge, the way JavaScript gives it: the module sends
// "request" on the device event channel, and the listener answers with the body in Base64.
int serveThroughBridge(std::size_t bodyBytes) {
  // A cellular device: the relay listens on loopback only, as in `serve`.
  auto bridge = rn::Bridge::create(rn::ModuleRegistry::shared(), device::makeFakeDevice());
  const std::string body = foundation::base64::encode(std::string(bodyBytes, 'x'));
  std::weak_ptr<rn::Bridge> weakBridge = bridge;
  bridge->setEventDispatcher([weakBridge, body](const std::string& name, rn::Value event) {
    auto bridge = weakBridge.lock();
    const rn::Value* uuid = event.get("uuid");
    if (!bridge || name != "request" || !uuid) return;
    bridge->callMethod("ZmConfigFetcher", "resolveRequestWithData",
                       {*uuid, body, "application/octet-stream"});
  });
  bridge->callMethod("ZmConfigFetcher", "addListener", {"request"});

  std::promise<void> created;
  std::promise<std::string> converted;
  bridge->callMethod(
      "ZmConfigFetcher", "createRelay", {},
      rn::PromiseCallbacks{[&](rn::Value) { created.set_value(); }, [](rn::PromiseRejection) {}});
  // createRelay finishes on the main queue: serve it until the relay exists.
  auto createdFuture = created.get_future();
  dispatch::runMainUntil(
      [&] { return createdFuture.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  bridge->callMethod(
      "ZmConfigFetcher", "convertUrl", {"http://upstream.example/bench/1k.bin"},
      rn::PromiseCallbacks{[&](rn::Value url) { converted.set_value(*url.asString()); },
                           [&](rn::PromiseRejection) { converted.set_value(""); }});
  const std::string url = converted.get_future().get();
  if (url.empty()) {
    std::cerr << "relay_bench: the relay did not start\n";
    return 1;
  }
  std::cout << url << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  bridge->callMethod("ZmConfigFetcher", "stop", {});
  bridge->invalidate();
  return 0;
}

void raiseFileLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Holds `count` requests pending, sent by `relay_bench connect` from another process, and prints
// what they cost in resident memory.
int pending(std::size_t count) {
  raiseFileLimit();
  auto relay = ZmRelay::create(device::makeFakeDevice());
  auto delegate = std::make_shared<CountingDelegate>();
  relay->setDelegate(delegate);
  const auto url = relay->makeRelayUrl(*foundation::Url::parse("http://upstream.example/pending"));
  if (!url) return 1;
  const long before = residentKiB();
  std::cout << url->absoluteString() << std::endl;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (delegate->count < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a benchmark, not a test
  }
  const long after = residentKiB();
  std::printf(
      "pending requests: %zu held, resident memory %+ld KiB, %.2f KiB per pending request (target "
      "8)\n",
      delegate->count.load(), after - before,
      static_cast<double>(after - before) / static_cast<double>(count));
  std::fflush(stdout);
  relay->shutdown();
  return delegate->count == count ? 0 : 1;
}

// Opens `count` connections to `url`, sends one GET on each and waits until the server has
// answered (or closed) every one.
int connect(const std::string& url, std::size_t count) {
  raiseFileLimit();
  const auto parsed = foundation::Url::parse(url);
  if (!parsed) return 2;
  const std::string hostAndPort = url.substr(7, url.find('/', 7) - 7);
  const auto port =
      static_cast<unsigned short>(std::stoi(hostAndPort.substr(hostAndPort.rfind(':') + 1)));
  const std::string target = url.substr(url.find('/', 7));
  namespace asio = boost::asio;
  asio::io_context io;
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
  std::vector<asio::ip::tcp::socket> sockets;
  sockets.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    sockets.emplace_back(io);
    sockets.back().connect(endpoint);
    asio::write(sockets.back(), asio::buffer(request));
  }
  std::size_t answered = 0;
  for (auto& socket : sockets) {
    char buffer[512];
    boost::system::error_code error;
    while (socket.read_some(asio::buffer(buffer), error) > 0) {
    }
    ++answered;
  }
  return answered == count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";

  if (mode == "serve" && argc == 3) return serve(std::stoul(argv[2]));
  if (mode == "serve-bridge" && argc == 3) return serveThroughBridge(std::stoul(argv[2]));
  if (mode == "pending" && argc == 3) return pending(std::stoul(argv[2]));
  if (mode == "connect" && argc == 4) return connect(argv[2], std::stoul(argv[3]));
  std::cerr << "usage: relay_bench serve BODY_BYTES | serve-bridge BODY_BYTES | pending COUNT | "
               "connect URL COUNT\n";
  return 2;
}
