#include "zmlib_react_player/zm_relay.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <climits>

#include "platform/dispatch/fatal.h"
#include "platform/dispatch/queue_check.h"
#include "platform/foundation/text.h"

namespace {

constexpr char kSerialQueueLabel[] = "com.synchronize.runningRequestsQueue";
constexpr int kServerLogLevel = 3;  // warnings and errors

// 128 bits from the OS, as 32 lower-case hexadecimal digits.
std::string drawSecret() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      platform::fatal("ZmRelay: the system's random source is unavailable");
    }
    filled += static_cast<std::size_t>(got);
  }
  return foundation::text::toHex(bytes, foundation::text::HexCase::lower);
}

// Compares in time that depends only on the lengths, so that a client cannot find the secret
// digit by digit.
bool constantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

std::shared_ptr<ZmRelay> ZmRelay::create(std::shared_ptr<const device::Device> device) {
  std::shared_ptr<ZmRelay> relay(new ZmRelay(*device));
  relay->start();
  return relay;
}

ZmRelay::ZmRelay(const device::Device& device)
    : reachability(device.makeReachabilityMonitor()),
      server(reachability ? network::HttpServer::create(
                                {.interfaces = device.interfaces(), .logLevel = kServerLogLevel})
                          : nullptr),
      serialQueue(dispatch::makeSerialQueue(kSerialQueueLabel)),
      secret(drawSecret()) {
  if (!reachability) platform::fatal("ZmRelay: the network reachability monitor cannot be created");
}

void ZmRelay::start() {
  server->addDefaultHandler("GET", network::RequestKind::plain,
                            [weakRelay = weak_from_this()](const network::HttpRequest& request,
                                                           network::Completion completion) {
                              if (auto relay = weakRelay.lock()) {
                                relay->handleRequest(request, std::move(completion));
                              } else {
                                completion(network::StatusResponse{503});
                              }
                            });
  const bool cellular = reachability->currentStatus() == device::ConnectionKind::cellular;
  const network::Options options{
      {network::kOptionAutomaticallySuspendInBackground, false},
      {network::kOptionPort, std::int64_t{0}},
      {network::kOptionBindToLocalhost, cellular},
  };
  // A failed start is not reported: the relay then has no base URL and serves nothing.
  (void)server->start(options);
}

ZmRelay::~ZmRelay() {
  // Nothing else refers to the relay any more, so its table needs no queue here. Releasing the
  // completions lets the server answer their clients 503.
  server->stop();
  server->removeAllHandlers();
  runningRequests.clear();
}

std::shared_ptr<ZmRelayDelegate> ZmRelay::delegate() const {
  dispatch::MutexLock lock(delegateMutex);
  return delegate_.lock();
}

void ZmRelay::setDelegate(const std::shared_ptr<ZmRelayDelegate>& delegate) {
  dispatch::MutexLock lock(delegateMutex);
  delegate_ = delegate;
}

std::optional<foundation::Url> ZmRelay::makeRelayUrl(const foundation::Url& upstreamUrl) const {
  const auto base = server->serverUrl();
  if (!base) return std::nullopt;
  return base->appendingPathComponent(secret).appendingPathComponent(upstreamUrl.absoluteString());
}

std::optional<std::string> ZmRelay::mapBack(std::string_view secret, std::string_view path,
                                            const std::optional<std::string>& query) {
  // The decoded path is "/SECRET/UPSTREAM"; what follows the secret keeps its leading "/".
  if (path.empty() || path.front() != '/') return std::nullopt;
  path.remove_prefix(1);
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos || !constantTimeEquals(path.substr(0, slash), secret)) {
    return std::nullopt;
  }
  path.remove_prefix(slash);
  std::string text(path);
  if (query) {
    text.push_back('?');
    text += *query;
  }
  text.erase(0, 1);
  return text;
}

std::optional<std::string> ZmRelay::upstreamTextFor(const network::HttpRequest& request) const {
  return mapBack(secret, request.path(), request.url().query());
}

void ZmRelay::handleRequest(const network::HttpRequest& request, network::Completion completion) {
  const auto upstreamText = upstreamTextFor(request);
  if (!upstreamText) {
    completion(network::StatusResponse{404});
    return;
  }
  const auto delegate = this->delegate();
  if (!delegate) {
    completion(std::nullopt);
    return;
  }
  const auto upstreamUrl =
      upstreamText->empty() ? std::nullopt : foundation::Url::parse(*upstreamText);
  if (!upstreamUrl) {
    completion(network::StatusResponse{400});
    return;
  }
  const auto requestId = foundation::Uuid::random();
  dispatch::sync(serialQueue, [&] {
    DCHECK_ON_QUEUE(serialQueue);
    runningRequests.insert_or_assign(requestId, std::move(completion));
  });
  delegate->relayDidReceiveRequest(requestId, *upstreamUrl);
}

void ZmRelay::respond(const foundation::Uuid& requestId,
                      std::optional<network::HttpResponse> response) {
  dispatch::sync(serialQueue, [&] {
    DCHECK_ON_QUEUE(serialQueue);
    const auto entry = runningRequests.find(requestId);
    if (entry == runningRequests.end()) return;
    network::Completion completion = std::move(entry->second);
    runningRequests.erase(entry);
    completion(std::move(response));
  });
}

void ZmRelay::respondWithData(const foundation::Uuid& requestId, std::string data,
                              const std::string& contentType) {
  respond(requestId, network::DataResponse{std::move(data), contentType});
}

void ZmRelay::respondWithRedirect(const foundation::Uuid& requestId,
                                  const foundation::Url& location, bool permanent) {
  respond(requestId, network::RedirectResponse{location, permanent});
}

void ZmRelay::respondWithStatusCode(const foundation::Uuid& requestId, long statusCode) {
  // Codes beyond int's range are not HTTP codes either; the server answers those 500.
  const long code = std::clamp<long>(statusCode, INT_MIN, INT_MAX);
  respond(requestId, network::StatusResponse{static_cast<int>(code)});
}

void ZmRelay::respondWithNoResponse(const foundation::Uuid& requestId) {
  respond(requestId, std::nullopt);
}

void ZmRelay::shutdown() {
  server->stop();
  server->removeAllHandlers();
  std::unordered_map<foundation::Uuid, network::Completion> dropped;
  dispatch::sync(serialQueue, [&] {
    DCHECK_ON_QUEUE(serialQueue);
    dropped.swap(runningRequests);
  });
  // `dropped` goes out of scope here, off the queue: the server answers each client 503.
}
