// The embedded HTTP server: workers, listeners, start and stop, the handler registry.
//
// Layout:
//   - Core: what outlives the server object while workers wind down: the workers, the handler
//     registry and the settings. Owned by the server and, while they run, by the worker threads.
//   - Worker: one thread, one io_context, its listeners and its open sessions (the SessionHost of
//     its connections). Everything in a Worker except the io_context itself is touched on that
//     worker's thread only.
// A connection is a Session (http_session.h); what it answers is the policy's (http_policy.h).
#include "platform/network/http_server.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdarg>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/dispatch/console.h"
#include "platform/dispatch/mutex.h"
#include "platform/network/http_session.h"

namespace network {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr int kListenBacklog = 1024;
// Retry delay of an accept loop after the process ran out of descriptors or memory.
constexpr std::chrono::milliseconds kAcceptRetryDelay{50};

// ---------------------------------------------------------------------------------------------
// Logging

enum LogLevel { kDebug = 0, kVerbose = 1, kInfo = 2, kWarning = 3, kError = 4 };

// Writes one message of `level` to standard error unless it is below the server's log level.
__attribute__((format(printf, 3, 4))) void logMessage(const HttpServerSettings& settings, int level,
                                                      const char* format, ...) {
  // Messages below the configured level return here, before any formatting is done.
  if (level < settings.logLevel) return;
  char line[512];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts a longer message to 511 characters and still ends it with a NUL, so an
  // oversized text is shortened rather than overrunning the buffer.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // Indexed directly by level, so the order must match LogLevel and a new level needs its name
  // here.
  static constexpr const char* kNames[] = {"debug", "verbose", "info", "warning", "error"};
  platform::writeLine(platform::Console::standardError,
                      {"[HttpServer] ", kNames[level], ": ", line});
}

// ---------------------------------------------------------------------------------------------
// Core, workers, listeners

struct Core;

// One listening socket and its accept loop. Held by shared_ptr because the pending accept or retry
// wait owns a reference too, which keeps the acceptor and timer alive after closeListeners() has
// emptied the worker's list.
struct Listener {
  Listener(asio::io_context& context, tcp::acceptor acceptor)
      : acceptor(std::move(acceptor)), retryTimer(context) {}
  tcp::acceptor acceptor;
  asio::steady_timer retryTimer;
  bool starved = false;  // out of descriptors or memory: logged once until an accept succeeds
};

struct Worker final : SessionHost {
  // The hint 1 tells Asio that a single thread runs this context. The guard counts as outstanding
  // work, so run() does not return while the worker has no listener and no session.
  explicit Worker(Core& core) : core(core), context_(1), guard(context_.get_executor()) {}

  Core& core;
  asio::io_context context_;
  // Released by the server's destructor; run() can then return once the remaining handlers are
  // done.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::thread thread;
  // Fields below (and `sessions`): this worker's thread only.
  std::vector<std::shared_ptr<Listener>> listeners;
  // Starts at 0 while the registry starts at 1, so the first lookup always reads the registry.
  std::uint64_t handlerVersion = 0;
  // This worker's share of the callback. It keeps the pointer handed out by lookUpHandler() valid
  // even after the registry has replaced or dropped its own.
  std::shared_ptr<const ProcessCallback> handler;
  bool handlersRemoved = false;

  // SessionHost
  asio::io_context& context() override { return context_; }
  std::chrono::milliseconds headTimeout() const override;
  std::chrono::milliseconds idleTimeout() const override;
  std::chrono::milliseconds writeStallTimeout() const override;
  std::uint16_t port() const override;
  // The GET handler as last registered; refreshed when the registry changed.
  ServeOptions serveOptions() const override;
  HandlerLookup lookUpHandler() override;
  std::weak_ptr<const void> lifetime() const override;

  // Must run on this worker's thread. A pending accept completes with an error and a pending retry
  // wait is cancelled; their handlers see the closed acceptor, end the loop and drop the last
  // references to the listener.
  void closeListeners() {
    for (auto& listener : listeners) {
      error_code ignored;
      listener->acceptor.close(ignored);
      listener->retryTimer.cancel();
    }
    listeners.clear();
  }
  void teardown();
};

// Workers refer back to it by plain reference, not shared_ptr, so there is no ownership cycle:
// only the server and the running threads keep it alive.
struct Core : std::enable_shared_from_this<Core> {
  explicit Core(const HttpServerSettings& settings) : settings(settings) {}

  // Const after construction, which is why every thread reads it without a lock.
  const HttpServerSettings settings;
  std::vector<std::unique_ptr<Worker>> workers;  // fixed once created
  std::atomic<std::uint16_t> port{0};

  dispatch::Mutex handlerMutex;
  std::shared_ptr<const ProcessCallback> getHandler GUARDED_BY(handlerMutex);
  bool handlersRemoved GUARDED_BY(handlerMutex) = false;
  // Raised with handlerMutex held after each change of the two fields above. Workers compare it
  // with their own number to learn whether their copy is stale.
  std::atomic<std::uint64_t> handlerVersion{1};
  mutable dispatch::Mutex serveOptionsMutex;
  ServeOptions serveOptions GUARDED_BY(serveOptionsMutex);
};

std::chrono::milliseconds Worker::headTimeout() const { return core.settings.headTimeout; }
std::chrono::milliseconds Worker::idleTimeout() const { return core.settings.idleTimeout; }
std::chrono::milliseconds Worker::writeStallTimeout() const {
  return core.settings.writeStallTimeout;
}

// Returns a copy, so the caller keeps one consistent set of options even if setServeOptions()
// replaces them meanwhile.
ServeOptions Worker::serveOptions() const {
  dispatch::MutexLock lock(core.serveOptionsMutex);
  return core.serveOptions;
}

std::uint16_t Worker::port() const { return core.port.load(std::memory_order_relaxed); }

HandlerLookup Worker::lookUpHandler() {
  // The usual lookup costs one atomic load and no lock. Example: a new worker has 0 and the
  // registry 1, so it copies the handler and notes 1; later lookups match until a registration
  // makes it 2.
  if (handlerVersion != core.handlerVersion.load(std::memory_order_acquire)) {
    dispatch::MutexLock lock(core.handlerMutex);
    handler = core.getHandler;
    handlersRemoved = core.handlersRemoved;
    // Relaxed is enough here: the version changes only under handlerMutex, which is held, so the
    // number noted belongs to the handler just copied.
    handlerVersion = core.handlerVersion.load(std::memory_order_relaxed);
  }
  // The raw pointer stays valid until a later lookup on this worker finds a new version and
  // replaces the cached handler.
  if (handler) return {handler.get(), HandlerState::registered};
  return {nullptr, handlersRemoved ? HandlerState::removed : HandlerState::none};
}

// Expires when the last owner of the Core, server or worker thread, has let go.
std::weak_ptr<const void> Worker::lifetime() const { return core.weak_from_this(); }

// Listeners go first, so no further session starts once the open ones are aborted.
void Worker::teardown() {
  closeListeners();
  sessions.abortAll();
}

// ---------------------------------------------------------------------------------------------
// Accepting

bool isTransientAcceptError(const error_code& ec) {
  // ENFILE, the system-wide file table being full, is compared by number; no_descriptors covers
  // only the limit of this process.
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec.value() == ENFILE;
}

// Keeps one accept pending per listener: each completion either starts the next accept or ends the
// loop. Runs on the worker's thread, and the handler owns the listener while it waits.
void acceptNext(Worker& worker, std::shared_ptr<Listener> listener) {
  // Bound before the lambda moves `listener` away; the move transfers ownership only, so the
  // reference still points at the same acceptor.
  auto& acceptor = listener->acceptor;
  acceptor.async_accept(worker.context(), [&worker, listener = std::move(listener)](
                                              error_code ec, tcp::socket socket) mutable {
    // An accept that had already succeeded may be delivered after closeListeners(); its socket is
    // then closed by its destructor and no session starts.
    if (!listener->acceptor.is_open()) return;
    if (!ec) {
      listener->starved = false;
      error_code ignored;
      // Sends small writes without waiting for earlier ones to be acknowledged. A failure costs
      // only latency, so it is ignored.
      socket.set_option(tcp::no_delay(true), ignored);
      startSession(worker, std::move(socket));
      // Not a growing recursion: Asio never calls a completion handler from within async_accept
      // itself.
      return acceptNext(worker, std::move(listener));
    }
    if (ec == asio::error::operation_aborted || ec == asio::error::invalid_argument ||
        ec == asio::error::bad_descriptor) {
      return;  // closed or shut down by stop()
    }
    // The connection stays queued in the kernel, so accepting again at once would fail the same
    // way and keep the thread busy. The loop pauses for kAcceptRetryDelay instead.
    if (isTransientAcceptError(ec)) {
      if (!listener->starved)
        logMessage(worker.core.settings, kWarning, "accept: %s", ec.message().c_str());
      listener->starved = true;
      listener->retryTimer.expires_after(kAcceptRetryDelay);
      auto& timer = listener->retryTimer;
      return timer.async_wait([&worker, listener = std::move(listener)](error_code ec) mutable {
        // The error covers a cancelled wait; the is_open() check covers a timer that had already
        // expired when the listener was closed.
        if (!ec && listener->acceptor.is_open()) acceptNext(worker, std::move(listener));
      });
    }
    acceptNext(worker, std::move(listener));  // e.g. a connection reset before it was accepted
  });
}

using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

// Opens, binds and starts listening; the error names the step that failed.
std::optional<tcp::acceptor> openAcceptor(asio::io_context& context, const tcp::endpoint& endpoint,
                                          error_code& ec) {
  tcp::acceptor acceptor(context);
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return std::nullopt;
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  // Lets every worker bind its own socket to the same endpoint. Each socket of the group needs the
  // option, and needs it before bind.
  if (!ec) acceptor.set_option(ReusePort(true), ec);
  // Keeps the IPv6 socket off the IPv4 side of the port, which has listeners of its own and would
  // otherwise conflict.
  if (!ec && endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(kListenBacklog, ec);
  if (ec) return std::nullopt;
  return acceptor;
}

// True when a socket that does not share the port can bind it: nobody else listens there. (The
// listeners share the port with SO_REUSEPORT, which would otherwise let them join a group that
// another server of the same user already has on that port.)
bool portIsFree(const tcp::endpoint& endpoint) {
  // Never run: it exists only because an acceptor needs a context. The probe closes on return and
  // leaves the port to the real listeners.
  asio::io_context context(1);
  tcp::acceptor probe(context);
  error_code ec;
  probe.open(endpoint.protocol(), ec);
  if (ec) return true;  // reported by the real bind
  probe.set_option(asio::socket_base::reuse_address(true), ec);
  if (endpoint.address().is_v6()) probe.set_option(asio::ip::v6_only(true), ec);
  probe.bind(endpoint, ec);
  // Only "in use" counts as taken. Other failures, such as a missing address or permission, are
  // left for openAcceptor() to meet and report.
  return ec != asio::error::address_in_use;
}

unsigned defaultWorkerCount() {
  const unsigned hardware = std::thread::hardware_concurrency();
  // hardware_concurrency() may return 0 when the count is unknown. Examples: 0 or 1 gives 2, 3
  // gives 3, 16 gives 4.
  return std::max(2u, std::min(4u, hardware));
}

// ---------------------------------------------------------------------------------------------
// The server

class HttpServerImpl final : public HttpServer {
 public:
  explicit HttpServerImpl(const HttpServerSettings& settings)
      : core_(std::make_shared<Core>(settings)),
        interfaces_(settings.interfaces ? settings.interfaces
                                        : device::makeSystemInterfaceTable()) {}

  ~HttpServerImpl() override {
    {
      dispatch::MutexLock lock(mutex_);
      shutdownListeners();
    }
    for (auto& worker : core_->workers) {
      Worker* w = worker.get();
      // Posted because listeners and sessions belong to the worker's thread. It must come before
      // the guard is released: an idle run() could otherwise return without ever running the
      // teardown.
      asio::post(w->context(), [w] { w->teardown(); });
      w->guard.reset();
    }
    for (auto& worker : core_->workers) {
      // A thread cannot join itself. After the detach, the shared_ptr held by the thread function
      // keeps the Core and this Worker alive until run() returns.
      if (worker->thread.get_id() == std::this_thread::get_id()) {
        worker->thread.detach();  // destroyed from its own handler: it winds down by itself
      } else {
        worker->thread.join();
      }
    }
  }

  void addDefaultHandler(const std::string& method, RequestKind, ProcessCallback process) override {
    if (method != "GET") {
      logMessage(core_->settings, kDebug, "handler for %s not served", method.c_str());
      return;
    }
    dispatch::MutexLock lock(core_->handlerMutex);
    // An empty callback is stored as null, so lookups report HandlerState::none rather than a
    // handler that cannot be called.
    core_->getHandler =
        process ? std::make_shared<const ProcessCallback>(std::move(process)) : nullptr;
    // Registering after removeAllHandlers() takes the server out of the removed state.
    core_->handlersRemoved = false;
    core_->handlerVersion.fetch_add(1, std::memory_order_release);
  }

  // Later lookups report HandlerState::removed. A worker that has cached the old callback keeps
  // it, and whatever it captured, until its next lookup or its own end.
  void removeAllHandlers() override {
    dispatch::MutexLock lock(core_->handlerMutex);
    core_->getHandler.reset();
    core_->handlersRemoved = true;
    core_->handlerVersion.fetch_add(1, std::memory_order_release);
  }

  void setServeOptions(const ServeOptions& options) override {
    dispatch::MutexLock lock(core_->serveOptionsMutex);
    core_->serveOptions = options;
  }

  ServeOptions serveOptions() const override {
    dispatch::MutexLock lock(core_->serveOptionsMutex);
    return core_->serveOptions;
  }

  bool start(const Options& options) override {
    std::int64_t requestedPort = 0;
    bool localhost = false;
    if (auto it = options.find(kOptionPort); it != options.end()) {
      // A value of another type is ignored and the default stands: port 0, which lets the system
      // choose.
      if (const auto* value = std::get_if<std::int64_t>(&it->second)) requestedPort = *value;
    }
    if (auto it = options.find(kOptionBindToLocalhost); it != options.end()) {
      if (const auto* value = std::get_if<bool>(&it->second)) localhost = *value;
    }
    // Held for the whole start, so concurrent calls of start() and stop() take effect one after
    // the other.
    dispatch::MutexLock lock(mutex_);
    if (running_) {
      logMessage(core_->settings, kWarning, "start: already running");
      return false;
    }
    // Checked before the cast to 16 bits below, where 65536 would become 0 and silently ask for
    // any port.
    if (requestedPort < 0 || requestedPort > 65535) {
      logMessage(core_->settings, kWarning, "start: invalid port %lld",
                 static_cast<long long>(requestedPort));
      return false;
    }
    startWorkers();

    const asio::ip::address v4 = localhost ? asio::ip::address(asio::ip::address_v4::loopback())
                                           : asio::ip::address(asio::ip::address_v4::any());
    const asio::ip::address v6 = localhost ? asio::ip::address(asio::ip::address_v6::loopback())
                                           : asio::ip::address(asio::ip::address_v6::any());
    auto port = static_cast<std::uint16_t>(requestedPort);
    // One list per worker, IPv4 first. Nothing reaches a worker until every socket is open, so a
    // failure on the way leaves no half-started server.
    std::vector<std::vector<tcp::acceptor>> opened(core_->workers.size());
    auto fail = [&](const tcp::endpoint& endpoint, const error_code& ec) {
      logMessage(core_->settings, kWarning, "cannot listen on %s port %u: %s",
                 endpoint.address().to_string().c_str(), static_cast<unsigned>(endpoint.port()),
                 ec.message().c_str());
      return false;  // `opened` closes its acceptors
    };
    // Must precede the server's own binds: the probe does not share the port and would find these
    // listeners in its way. Port 0 has nothing to probe.
    if (port != 0 && !portIsFree(tcp::endpoint(v4, port))) {
      return fail(tcp::endpoint(v4, port), asio::error::address_in_use);
    }
    for (std::size_t i = 0; i < core_->workers.size(); ++i) {
      error_code ec;
      const tcp::endpoint endpoint(v4, port);
      auto acceptor = openAcceptor(core_->workers[i]->context(), endpoint, ec);
      if (!acceptor) return fail(endpoint, ec);
      // With port 0 the first worker's bind picks the port and the rest reuse it. If it gets
      // 49200, all other IPv4 and IPv6 listeners bind 49200 too.
      if (port == 0) port = acceptor->local_endpoint(ec).port();
      if (ec || port == 0) return fail(endpoint, ec);
      opened[i].push_back(std::move(*acceptor));
    }
    if (!portIsFree(tcp::endpoint(v6, port))) {
      return fail(tcp::endpoint(v6, port), asio::error::address_in_use);
    }
    for (std::size_t i = 0; i < core_->workers.size(); ++i) {
      error_code ec;
      const tcp::endpoint endpoint(v6, port);
      auto acceptor = openAcceptor(core_->workers[i]->context(), endpoint, ec);
      if (!acceptor) {
        // An unavailable address means a host without IPv6 only on the first worker; once one IPv6
        // bind has succeeded, the same error on a later worker is a real failure.
        const bool noIpv6 = ec == asio::error::address_family_not_supported ||
                            (ec.value() == EADDRNOTAVAIL && i == 0);
        if (noIpv6) {
          logMessage(core_->settings, kWarning, "no IPv6 on this host (%s): serving IPv4 only",
                     ec.message().c_str());
          // Keeps element 0, the IPv4 acceptor, in each list. A list without an IPv6 one is left
          // as it is, since begin() + 1 is then its end.
          for (auto& acceptors : opened) acceptors.erase(acceptors.begin() + 1, acceptors.end());
          break;
        }
        return fail(endpoint, ec);
      }
      opened[i].push_back(std::move(*acceptor));
    }

    for (std::size_t i = 0; i < core_->workers.size(); ++i) {
      Worker* worker = core_->workers[i].get();
      std::vector<std::shared_ptr<Listener>> listeners;
      for (auto& acceptor : opened[i]) {
        // The descriptor is noted before the acceptor moves into its Listener, so that stop() can
        // shut it down without touching an object of the worker's thread.
        listenerFds_.push_back(acceptor.native_handle());
        listeners.push_back(std::make_shared<Listener>(worker->context(), std::move(acceptor)));
      }
      // The sockets are already listening, so connections that arrive before this runs wait in the
      // backlog.
      asio::post(worker->context(), [worker, listeners = std::move(listeners)] {
        for (auto& listener : listeners) {
          worker->listeners.push_back(listener);
          acceptNext(*worker, listener);
        }
      });
    }
    running_ = true;
    localhost_ = localhost;
    port_ = port;
    core_->port.store(port, std::memory_order_relaxed);
    logMessage(core_->settings, kInfo, "listening on port %u (%s)", static_cast<unsigned>(port),
               localhost ? "localhost" : "all addresses");
    return true;
  }

  // Ends accepting only: the workers keep running and open sessions are not aborted, so a later
  // start() reuses the same threads.
  void stop() override {
    dispatch::MutexLock lock(mutex_);
    if (!running_) return;
    shutdownListeners();
    for (auto& worker : core_->workers) {
      Worker* w = worker.get();
      asio::post(w->context(), [w] { w->closeListeners(); });
    }
    running_ = false;
    // Only the server's own copy is cleared; core_->port keeps its value for sessions that are
    // still open.
    port_ = 0;
    logMessage(core_->settings, kInfo, "stopped");
  }

  bool isRunning() const override {
    dispatch::MutexLock lock(mutex_);
    return running_;
  }

  std::optional<foundation::Url> serverUrl() const override {
    bool localhost;
    std::uint16_t port;
    {
      dispatch::MutexLock lock(mutex_);
      if (!running_) return std::nullopt;
      localhost = localhost_;
      port = port_;
    }
    if (localhost) return makeServerUrl("localhost", port);
    // Asked outside the lock, so the interface query does not hold up start() or stop(). Without
    // an address there is no URL, even though the server is running.
    auto address = interfaces_->firstIPv4Address("en0");
    if (!address) return std::nullopt;
    return makeServerUrl(*address, port);
  }

  std::uint16_t port() const override {
    dispatch::MutexLock lock(mutex_);
    return port_;
  }

 private:
  void startWorkers() {
    // Workers are created by the first start() that gets this far and kept until destruction.
    if (!core_->workers.empty()) return;
    const unsigned count =
        core_->settings.workerThreads != 0 ? core_->settings.workerThreads : defaultWorkerCount();
    // The whole vector is filled before the first thread starts, so no thread sees it change.
    for (unsigned i = 0; i < count; ++i) core_->workers.push_back(std::make_unique<Worker>(*core_));
    for (auto& worker : core_->workers) {
      Worker* w = worker.get();
      // The captured `core` makes the thread a co-owner, which the detached case in the destructor
      // relies on.
      w->thread = std::thread([core = core_, w] {
        for (;;) {
          try {
            // An exception from a handler leaves run(), but the context stays usable and run() may
            // be called again without a restart. The loop does so, and the worker's other
            // connections carry on.
            w->context().run();
            return;
          } catch (const std::exception& e) {
            logMessage(core->settings, kError, "handler threw: %s", e.what());
          } catch (...) {
            logMessage(core->settings, kError, "handler threw");
          }
        }
      });
    }
  }

  // Takes the listening sockets out of service at once, from this thread: the kernel refuses new
  // connections from here on. Their workers close them afterwards.
  void shutdownListeners() REQUIRES(mutex_) {
    // The descriptors are still open here, because the workers close them only in tasks posted
    // after this call.
    for (int fd : listenerFds_) ::shutdown(fd, SHUT_RD);
    // Once closed, these numbers may be given to unrelated files or sockets, so they must not be
    // shut down a second time.
    listenerFds_.clear();
  }

  const std::shared_ptr<Core> core_;
  const std::shared_ptr<const device::InterfaceTable> interfaces_;
  mutable dispatch::Mutex mutex_;
  bool running_ GUARDED_BY(mutex_) = false;
  bool localhost_ GUARDED_BY(mutex_) = false;
  std::uint16_t port_ GUARDED_BY(mutex_) = 0;
  std::vector<int> listenerFds_ GUARDED_BY(mutex_);
};

}  // namespace

std::optional<foundation::Url> makeServerUrl(const std::string& host, std::uint16_t port) {
  std::string text = "http://" + host;
  if (port != 80) {
    text += ':';
    text += std::to_string(port);
  }
  text += '/';
  auto url = foundation::Url::parse(text);
  // The host must come back unchanged. Text such as "a/b" would parse as host "a" with a path, and
  // is refused here.
  if (!url || url->host() != host) return std::nullopt;
  return url;
}

std::shared_ptr<HttpServer> HttpServer::create() { return create(HttpServerSettings{}); }

std::shared_ptr<HttpServer> HttpServer::create(const HttpServerSettings& settings) {
  return std::make_shared<HttpServerImpl>(settings);
}

}  // namespace network
