#include "zmlib_react_player/zm_relay.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <boost/url/grammar/alnum_chars.hpp>
#include <climits>
#include <utility>
#include <vector>

#include "platform/dispatch/fatal.h"
#include "platform/dispatch/queue_check.h"
#include "platform/foundation/text.h"

namespace {

constexpr char kSerialQueueLabel[] = "com.synchronize.runningRequestsQueue";
constexpr int kServerLogLevel = 3;  // warnings and errors
constexpr int kTimeoutStatus = 504;
// The sweep of timed-out requests wakes at most this often: under load, one wake answers every
// request that is due, instead of one wake per request.
constexpr auto kSweepGranularity = std::chrono::milliseconds(5);

// Every character that may stand in a URL as it is (RFC 3986: unreserved and reserved); what an
// upstream text holds beyond these is escaped before it is parsed again.
constexpr foundation::text::CharSet kUrlAllowed =
    foundation::text::CharSet(boost::urls::grammar::alnum_chars) + "-._~:/?#[]@!$&'()*+,;=";

// Whether "%XY" stands for '%' or for a delimiter of RFC 3986 (":/?#[]@!$&'()*+,;="): the
// characters whose escapes change what a URL means. makeRelayUrl writes some of them escaped,
// and a client may escape the whole upstream text; either way they map back decoded. Escapes of
// any other character (unreserved ones, blanks, non-ASCII bytes) stay as the client sent them.
bool isDelimiterEscape(char high, char low) {
  const int h = foundation::text::hexDigitValue(high);
  const int l = foundation::text::hexDigitValue(low);
  if (h < 0 || l < 0) return false;
  const char c = static_cast<char>(h * 16 + l);
  return c == '%' || std::string_view(":/?#[]@!$&'()*+,;=").find(c) != std::string_view::npos;
}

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
  streamingRequests.clear();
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

std::optional<std::string> ZmRelay::mapBackEncoded(std::string_view secret,
                                                   std::string_view encodedPath,
                                                   const std::optional<std::string>& query) {
  if (encodedPath.empty() || encodedPath.front() != '/') return std::nullopt;
  encodedPath.remove_prefix(1);
  const std::size_t slash = encodedPath.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // The secret as the old mapping saw it: decoded, then compared in constant time.
  const auto segment = foundation::text::percentDecode(encodedPath.substr(0, slash));
  if (!segment || !constantTimeEquals(*segment, secret)) return std::nullopt;
  const std::string_view rest = encodedPath.substr(slash + 1);
  std::string text;
  text.reserve(rest.size() + (query ? query->size() + 1 : 0));
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && isDelimiterEscape(rest[i + 1], rest[i + 2])) {
      text.push_back(static_cast<char>(foundation::text::hexDigitValue(rest[i + 1]) * 16 +
                                       foundation::text::hexDigitValue(rest[i + 2])));
      i += 2;
    } else {
      text.push_back(rest[i]);
    }
  }
  if (query) {
    text.push_back('?');
    text += *query;
  }
  return text;
}

std::optional<std::string> ZmRelay::upstreamTextFor(const network::HttpRequest& request) const {
  return mapBackEncoded(secret, request.encodedPath(), request.url().query());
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
  auto upstreamUrl = upstreamText->empty() ? std::nullopt : foundation::Url::parse(*upstreamText);
  if (!upstreamUrl && !upstreamText->empty()) {
    // Characters a client sent as they are (a blank, a quote) are escaped; escapes stay.
    upstreamUrl = foundation::Url::parse(foundation::text::percentEncode(
        *upstreamText, kUrlAllowed, foundation::text::PercentSign::keepWellFormedEscapes));
  }
  if (!upstreamUrl) {
    completion(network::StatusResponse{400});
    return;
  }
  const RelayOptions options = this->options();
  const auto requestId = foundation::Uuid::random();
  // Told on this worker thread, after the request is in the table.
  network::Completion gone = completion;
  dispatch::sync(serialQueue, [&] {
    DCHECK_ON_QUEUE(serialQueue);
    const auto now = std::chrono::steady_clock::now();
    runningRequests.insert_or_assign(requestId, PendingRequest{std::move(completion), now});
    if (pendingTimeout.count() > 0) {
      arrivals.emplace_back(now, requestId);
      armSweep(now + pendingTimeout);
    }
  });
  gone.onClientGone([weakRelay = weak_from_this(), requestId] {
    if (auto relay = weakRelay.lock()) relay->clientGone(requestId);
  });
  if (options.requestDetails) {
    delegate->relayDidReceiveRequest(
        requestId, *upstreamUrl,
        ZmRequestDetails{request.isHead() ? "HEAD" : "GET", request.headers()});
  } else {
    delegate->relayDidReceiveRequest(requestId, *upstreamUrl);
  }
}

network::Completion ZmRelay::takePending(const foundation::Uuid& requestId) {
  DCHECK_ON_QUEUE(serialQueue);
  const auto entry = runningRequests.find(requestId);
  if (entry == runningRequests.end()) return {};
  network::Completion completion = std::move(entry->second.completion);
  runningRequests.erase(entry);
  return completion;
}

void ZmRelay::respond(const foundation::Uuid& requestId,
                      std::optional<network::HttpResponse> response) {
  dispatch::sync(serialQueue, [&] {
    DCHECK_ON_QUEUE(serialQueue);
    if (network::Completion completion = takePending(requestId)) completion(std::move(response));
  });
}

void ZmRelay::clientGone(const foundation::Uuid& requestId) {
  const bool cancelEvents = options().cancelEvents;
  bool cancelled = false;
  network::Completion dropped;
  dispatch::sync(serialQueue, [&] {
    DCHECK_ON_QUEUE(serialQueue);
    streamingRequests.erase(requestId);
    if (!cancelEvents) return;  // the plain relay keeps it pending until it is answered
    dropped = takePending(requestId);
    cancelled = static_cast<bool>(dropped);
  });
  if (!cancelled) return;
  if (const auto delegate = this->delegate()) delegate->relayDidCancelRequest(requestId);
}

void ZmRelay::armSweep(std::chrono::steady_clock::time_point when) {
  DCHECK_ON_QUEUE(serialQueue);
  if (sweepAt && *sweepAt <= when) return;
  sweepAt = when;
  const std::uint64_t generation = ++sweepGeneration;
  const auto delay = std::max<std::chrono::steady_clock::duration>(
      when - std::chrono::steady_clock::now(), kSweepGranularity);
  dispatch::after(delay, serialQueue, [weakRelay = weak_from_this(), generation] {
    if (auto relay = weakRelay.lock()) relay->sweep(generation);
  });
}

void ZmRelay::sweep(std::uint64_t generation) {
  DCHECK_ON_QUEUE(serialQueue);
  if (generation != sweepGeneration) return;  // a later timer took over
  sweepAt.reset();
  const auto now = std::chrono::steady_clock::now();
  std::vector<foundation::Uuid> expired;
  while (!arrivals.empty() && arrivals.front().first + pendingTimeout <= now) {
    const foundation::Uuid requestId = arrivals.front().second;
    arrivals.pop_front();
    network::Completion completion = takePending(requestId);
    if (!completion) continue;  // answered, cancelled or streaming by now
    completion(network::StatusResponse{kTimeoutStatus});
    expired.push_back(requestId);
  }
  if (!arrivals.empty()) armSweep(arrivals.front().first + pendingTimeout);
  if (expired.empty() || !options().cancelEvents) return;
  // Told off the serial queue, as the delegate expects.
  dispatch::async(dispatch::globalQueue(),
                  [weakRelay = weak_from_this(), expired = std::move(expired)] {
                    const auto relay = weakRelay.lock();
                    const auto delegate = relay ? relay->delegate() : nullptr;
                    if (!delegate) return;
                    for (const auto& requestId : expired)
                      delegate->relayDidCancelRequest(requestId);
                  });
}

bool ZmRelay::beginResponse(const foundation::Uuid& requestId, network::StreamHead head) {
  bool begun = false;
  dispatch::sync(serialQueue, [&] {
    DCHECK_ON_QUEUE(serialQueue);
    network::Completion completion = takePending(requestId);
    if (!completion) return;
    completion.begin(std::move(head));
    streamingRequests.insert_or_assign(requestId, std::move(completion));
    begun = true;
  });
  return begun;
}

void ZmRelay::writeResponse(const foundation::Uuid& requestId, std::string piece,
                            network::Completion::WriteCallback written) {
  network::Completion completion;
  dispatch::sync(serialQueue, [&] {
    DCHECK_ON_QUEUE(serialQueue);
    const auto entry = streamingRequests.find(requestId);
    if (entry != streamingRequests.end()) completion = entry->second;
  });
  if (!completion) {
    written(false);
    return;
  }
  completion.write(std::move(piece), std::move(written));
}

bool ZmRelay::endResponse(const foundation::Uuid& requestId) {
  network::Completion completion;
  dispatch::sync(serialQueue, [&] {
    DCHECK_ON_QUEUE(serialQueue);
    const auto entry = streamingRequests.find(requestId);
    if (entry == streamingRequests.end()) return;
    completion = std::move(entry->second);
    streamingRequests.erase(entry);
  });
  if (!completion) return false;
  completion.end();
  return true;
}

RelayOptions ZmRelay::options() const {
  dispatch::MutexLock lock(optionsMutex);
  return options_;
}

void ZmRelay::setOptions(const RelayOptions& options) {
  {
    dispatch::MutexLock lock(optionsMutex);
    options_ = options;
  }
  server->setServeOptions(network::ServeOptions{.keepAlive = options.keepAlive,
                                                .byteRanges = options.byteRanges,
                                                .requestHeaders = options.requestDetails});
  dispatch::sync(serialQueue, [&] {
    DCHECK_ON_QUEUE(serialQueue);
    if (options.pendingTimeout == pendingTimeout) return;
    pendingTimeout = options.pendingTimeout;
    arrivals.clear();
    sweepAt.reset();
    ++sweepGeneration;  // any armed timer does nothing now
    if (pendingTimeout.count() <= 0) return;
    for (const auto& [requestId, pending] : runningRequests) {
      arrivals.emplace_back(pending.arrived, requestId);
    }
    std::sort(arrivals.begin(), arrivals.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    if (!arrivals.empty()) armSweep(arrivals.front().first + pendingTimeout);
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
  std::unordered_map<foundation::Uuid, PendingRequest> dropped;
  std::unordered_map<foundation::Uuid, network::Completion> droppedStreams;
  dispatch::sync(serialQueue, [&] {
    DCHECK_ON_QUEUE(serialQueue);
    dropped.swap(runningRequests);
    droppedStreams.swap(streamingRequests);
    arrivals.clear();
    sweepAt.reset();
    ++sweepGeneration;
  });
  // `dropped` goes out of scope here, off the queue: the server answers each client 503.
}
