// The embedded HTTP server: workers, listeners, start and stop, the handler registry.
//
// Layout:
//   - WorkerThreads: the process's threads that run workers, lent to one worker at a time and
//     kept when it is done, so that a new server runs on the threads (and the malloc arenas) of
//     the servers before it.
//   - Core: what outlives the server object while workers wind down: the workers, the handler
//     registry, the settings and the spare descriptor. Owned by the server and, while they run,
//     by the workers' jobs on their threads.
//   - Worker: one io_context run by one borrowed thread, its listeners and its open sessions (the
//     SessionHost of its connections). Everything in a Worker except the io_context itself is
//     touched on that worker's thread only.
//   - Listeners: one listening socket per address family, bound without SO_REUSEPORT so that no
//     other socket can join the port; each worker accepts from a duplicate of its descriptor.
// A connection is a Session (http_session.h); what it answers is the policy's (http_policy.h).
#include "platform/network/http_server.h"

#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <future>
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
// Out of descriptors, a worker closes up to this many of its connections still waiting for their
// request head (the oldest first) before it accepts again.
constexpr std::size_t kShedBatch = 16;
constexpr std::chrono::seconds kStarvedLogInterval{10};

// ---------------------------------------------------------------------------------------------
// Logging

enum LogLevel { kDebug = 0, kVerbose = 1, kInfo = 2, kWarning = 3, kError = 4 };

// Writes one message of `level` to standard error unless it is below the server's log level.
__attribute__((format(printf, 3, 4))) void logMessage(const HttpServerSettings& settings, int level,
                                                      const char* format, ...) {
  if (level < settings.logLevel) return;
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  static constexpr const char* kNames[] = {"debug", "verbose", "info", "warning", "error"};
  platform::writeLine(platform::Console::standardError,
                      {"[HttpServer] ", kNames[level], ": ", line});
}

// ---------------------------------------------------------------------------------------------
// Worker threads

// The threads that run the workers of every server in the process. A job (one worker's
// io_context, run until it runs out of work) takes an idle thread, or a new one when none is
// idle; the thread waits for the next job when it returns. Threads are never joined: they
// outlive every server and end with the process. Any thread may call `run`.
class WorkerThreads : public std::enable_shared_from_this<WorkerThreads> {
 public:
  static WorkerThreads& shared() {
    // Each thread holds the pool too, so that it stays whole while they wait at exit.
    static const std::shared_ptr<WorkerThreads> threads = std::make_shared<WorkerThreads>();
    return *threads;
  }

  void run(std::function<void()> job) {
    bool spawn;
    {
      dispatch::MutexLock lock(mutex_);
      jobs_.push_back(std::move(job));
      spawn = jobs_.size() > idle_;
    }
    if (spawn) {
      std::thread([self = shared_from_this()] { self->serve(); }).detach();
    } else {
      queued_.notifyOne();
    }
  }

 private:
  void serve() {
    for (;;) {
      std::function<void()> job;
      {
        dispatch::MutexLock lock(mutex_);
        ++idle_;
        while (jobs_.empty()) queued_.wait(mutex_);
        --idle_;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  dispatch::Mutex mutex_;
  dispatch::CondVar queued_;
  std::deque<std::function<void()>> jobs_ GUARDED_BY(mutex_);
  std::size_t idle_ GUARDED_BY(mutex_) = 0;  // threads waiting for a job
};

// ---------------------------------------------------------------------------------------------
// Core, workers, listeners

struct Core;

struct Listener {
  Listener(asio::io_context& context, tcp::acceptor acceptor)
      : acceptor(std::move(acceptor)), retryTimer(context) {}
  tcp::acceptor acceptor;
  asio::steady_timer retryTimer;
  // Out of descriptors or memory: logged at most once per kStarvedLogInterval, however often it
  // recurs (under a flood of connections it does at every accept).
  std::optional<std::chrono::steady_clock::time_point> starvedLoggedAt;
};

struct Worker final : SessionHost {
  explicit Worker(Core& core) : core(core), context_(1), guard(context_.get_executor()) {}

  Core& core;
  asio::io_context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  // The thread that runs the worker (set when its job starts) and the end of that job.
  std::atomic<std::thread::id> runner{};
  std::future<void> finished;
  // Fields below (and `sessions`): this worker's thread only.
  std::vector<std::shared_ptr<Listener>> listeners;
  std::uint64_t handlerVersion = 0;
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

// A descriptor held in reserve for when the process has none left: giving it up makes room to
// accept one waiting connection and close it at once, so that the backlog moves and its client
// learns at once instead of waiting for a connection nobody will serve. Any thread.
class SpareDescriptor {
 public:
  SpareDescriptor() = default;
  SpareDescriptor(const SpareDescriptor&) = delete;
  SpareDescriptor& operator=(const SpareDescriptor&) = delete;
  ~SpareDescriptor() {
    dispatch::MutexLock lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
  }

  // Takes the spare, unless one is held already.
  void reserve() {
    dispatch::MutexLock lock(mutex_);
    reopen();
  }

  // Accepts one connection waiting on the listening socket `listener` and closes it; false when
  // there was no spare to give up or no connection came. Another thread may take the freed slot
  // first: the accept then fails, and nothing else happens.
  bool refuseOne(int listener) {
    dispatch::MutexLock lock(mutex_);
    if (fd_ < 0) {
      reopen();
      return false;
    }
    ::close(fd_);
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted >= 0) ::close(accepted);
    fd_ = -1;
    reopen();
    return accepted >= 0;
  }

 private:
  void reopen() REQUIRES(mutex_) {
    if (fd_ < 0) fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }

  dispatch::Mutex mutex_;
  int fd_ GUARDED_BY(mutex_) = -1;
};

struct Core : std::enable_shared_from_this<Core> {
  explicit Core(const HttpServerSettings& settings) : settings(settings) {}

  const HttpServerSettings settings;
  std::vector<std::unique_ptr<Worker>> workers;  // fixed once created, before any worker runs
  SpareDescriptor spare;
  std::atomic<std::uint16_t> port{0};

  dispatch::Mutex handlerMutex;
  std::shared_ptr<const ProcessCallback> getHandler GUARDED_BY(handlerMutex);
  bool handlersRemoved GUARDED_BY(handlerMutex) = false;
  std::atomic<std::uint64_t> handlerVersion{1};
  mutable dispatch::Mutex serveOptionsMutex;
  ServeOptions serveOptions GUARDED_BY(serveOptionsMutex);
};

std::chrono::milliseconds Worker::headTimeout() const { return core.settings.headTimeout; }
std::chrono::milliseconds Worker::idleTimeout() const { return core.settings.idleTimeout; }
std::chrono::milliseconds Worker::writeStallTimeout() const {
  return core.settings.writeStallTimeout;
}

ServeOptions Worker::serveOptions() const {
  dispatch::MutexLock lock(core.serveOptionsMutex);
  return core.serveOptions;
}

std::uint16_t Worker::port() const { return core.port.load(std::memory_order_relaxed); }

HandlerLookup Worker::lookUpHandler() {
  if (handlerVersion != core.handlerVersion.load(std::memory_order_acquire)) {
    dispatch::MutexLock lock(core.handlerMutex);
    handler = core.getHandler;
    handlersRemoved = core.handlersRemoved;
    handlerVersion = core.handlerVersion.load(std::memory_order_relaxed);
  }
  if (handler) return {handler.get(), HandlerState::registered};
  return {nullptr, handlersRemoved ? HandlerState::removed : HandlerState::none};
}

std::weak_ptr<const void> Worker::lifetime() const { return core.weak_from_this(); }

void Worker::teardown() {
  closeListeners();
  sessions.abortAll();
}

// ---------------------------------------------------------------------------------------------
// Accepting

bool isDescriptorShortage(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec.value() == ENFILE;
}

bool isTransientAcceptError(const error_code& ec) {
  return isDescriptorShortage(ec) || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory;
}

void acceptNext(Worker& worker, std::shared_ptr<Listener> listener);

// The process is out of descriptors. Connections still waiting for their head make room first,
// the oldest first: when this worker has some, it closes a batch and accepts again at once.
// Otherwise it asks the other workers to close theirs (each on its own thread) and refuses the
// next waiting connection with the spare descriptor; the caller retries after a delay.
bool shedLoad(Worker& worker, Listener& listener) {
  if (worker.sessions.closeOldestWaitingForHead(kShedBatch) > 0) return true;
  for (const auto& other : worker.core.workers) {
    Worker* w = other.get();
    if (w == &worker) continue;
    asio::post(w->context(), [w] { w->sessions.closeOldestWaitingForHead(kShedBatch); });
  }
  worker.core.spare.refuseOne(listener.acceptor.native_handle());
  return false;
}

void acceptNext(Worker& worker, std::shared_ptr<Listener> listener) {
  auto& acceptor = listener->acceptor;
  acceptor.async_accept(worker.context(), [&worker, listener = std::move(listener)](
                                              error_code ec, tcp::socket socket) mutable {
    if (!listener->acceptor.is_open()) return;
    if (!ec) {
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      startSession(worker, std::move(socket));
      return acceptNext(worker, std::move(listener));
    }
    if (ec == asio::error::operation_aborted || ec == asio::error::invalid_argument ||
        ec == asio::error::bad_descriptor) {
      return;  // closed or shut down by stop()
    }
    if (isTransientAcceptError(ec)) {
      const auto now = std::chrono::steady_clock::now();
      if (!listener->starvedLoggedAt || now - *listener->starvedLoggedAt >= kStarvedLogInterval) {
        logMessage(worker.core.settings, kWarning, "accept: %s", ec.message().c_str());
        listener->starvedLoggedAt = now;
      }
      if (isDescriptorShortage(ec) && shedLoad(worker, *listener)) {
        return acceptNext(worker, std::move(listener));
      }
      listener->retryTimer.expires_after(kAcceptRetryDelay);
      auto& timer = listener->retryTimer;
      return timer.async_wait([&worker, listener = std::move(listener)](error_code ec) mutable {
        if (!ec && listener->acceptor.is_open()) acceptNext(worker, std::move(listener));
      });
    }
    acceptNext(worker, std::move(listener));  // e.g. a connection reset before it was accepted
  });
}

// Opens, binds and starts listening; the error names the step that failed. No SO_REUSEPORT: no
// other socket, of this process or another, can bind the port while it listens. Non-blocking,
// for SpareDescriptor::refuseOne (its duplicates share the flag).
std::optional<tcp::acceptor> openAcceptor(asio::io_context& context, const tcp::endpoint& endpoint,
                                          error_code& ec) {
  tcp::acceptor acceptor(context);
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return std::nullopt;
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec && endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(kListenBacklog, ec);
  if (!ec) acceptor.non_blocking(true, ec);
  if (ec) return std::nullopt;
  return acceptor;
}

// An acceptor on `context` for a duplicate of the listening socket `original`.
std::optional<tcp::acceptor> duplicateAcceptor(asio::io_context& context, tcp::acceptor& original,
                                               const tcp& protocol, error_code& ec) {
  const int fd = ::fcntl(original.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    ec = error_code(errno, boost::system::system_category());
    return std::nullopt;
  }
  tcp::acceptor acceptor(context);
  acceptor.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return std::nullopt;
  }
  return acceptor;
}

unsigned defaultWorkerCount() {
  const unsigned hardware = std::thread::hardware_concurrency();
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
      asio::post(w->context(), [w] { w->teardown(); });
      w->guard.reset();
    }
    for (auto& worker : core_->workers) {
      // Destroyed from one of its own handlers, a worker winds down by itself once it returns.
      if (worker->runner.load() == std::this_thread::get_id()) continue;
      worker->finished.wait();
    }
    // A stopped server may have held many connections; what they freed goes back to the system
    // now (the app keeps freed memory in its heaps otherwise), so that a process that replaces
    // its server again and again stays the same size.
    core_.reset();
    malloc_trim(0);
  }

  void addDefaultHandler(const std::string& method, RequestKind, ProcessCallback process) override {
    if (method != "GET") {
      logMessage(core_->settings, kDebug, "handler for %s not served", method.c_str());
      return;
    }
    dispatch::MutexLock lock(core_->handlerMutex);
    core_->getHandler =
        process ? std::make_shared<const ProcessCallback>(std::move(process)) : nullptr;
    core_->handlersRemoved = false;
    core_->handlerVersion.fetch_add(1, std::memory_order_release);
  }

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
      if (const auto* value = std::get_if<std::int64_t>(&it->second)) requestedPort = *value;
    }
    if (auto it = options.find(kOptionBindToLocalhost); it != options.end()) {
      if (const auto* value = std::get_if<bool>(&it->second)) localhost = *value;
    }
    dispatch::MutexLock lock(mutex_);
    if (running_) {
      logMessage(core_->settings, kWarning, "start: already running");
      return false;
    }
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
    std::vector<std::vector<tcp::acceptor>> opened(core_->workers.size());
    auto fail = [&](const tcp::endpoint& endpoint, const error_code& ec) {
      logMessage(core_->settings, kWarning, "cannot listen on %s port %u: %s",
                 endpoint.address().to_string().c_str(), static_cast<unsigned>(endpoint.port()),
                 ec.message().c_str());
      return false;  // `opened` closes its acceptors
    };
    // One listening socket per address family, opened on the first worker; every other worker
    // accepts from a duplicate of it.
    auto openShared = [&](const tcp::endpoint& endpoint, error_code& ec) {
      auto acceptor = openAcceptor(core_->workers[0]->context(), endpoint, ec);
      if (!acceptor) return false;
      for (std::size_t i = 1; i < core_->workers.size(); ++i) {
        auto duplicate =
            duplicateAcceptor(core_->workers[i]->context(), *acceptor, endpoint.protocol(), ec);
        if (!duplicate) return false;
        opened[i].push_back(std::move(*duplicate));
      }
      opened[0].push_back(std::move(*acceptor));
      return true;
    };
    {
      error_code ec;
      const tcp::endpoint endpoint(v4, port);
      if (!openShared(endpoint, ec)) return fail(endpoint, ec);
      port = opened[0].back().local_endpoint(ec).port();
      if (ec || port == 0) return fail(endpoint, ec);
    }
    {
      error_code ec;
      const tcp::endpoint endpoint(v6, port);
      if (!openShared(endpoint, ec)) {
        const bool noneOpened =
            std::all_of(opened.begin(), opened.end(),
                        [](const auto& acceptors) { return acceptors.size() == 1; });
        const bool noIpv6 = noneOpened && (ec == asio::error::address_family_not_supported ||
                                           ec.value() == EADDRNOTAVAIL);
        if (!noIpv6) return fail(endpoint, ec);
        logMessage(core_->settings, kWarning, "no IPv6 on this host (%s): serving IPv4 only",
                   ec.message().c_str());
      }
    }

    for (std::size_t i = 0; i < core_->workers.size(); ++i) {
      Worker* worker = core_->workers[i].get();
      std::vector<std::shared_ptr<Listener>> listeners;
      for (auto& acceptor : opened[i]) {
        listenerFds_.push_back(acceptor.native_handle());
        listeners.push_back(std::make_shared<Listener>(worker->context(), std::move(acceptor)));
      }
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

  void stop() override {
    dispatch::MutexLock lock(mutex_);
    if (!running_) return;
    shutdownListeners();
    for (auto& worker : core_->workers) {
      Worker* w = worker.get();
      asio::post(w->context(), [w] { w->closeListeners(); });
    }
    running_ = false;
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
    if (!core_->workers.empty()) return;
    const unsigned count =
        core_->settings.workerThreads != 0 ? core_->settings.workerThreads : defaultWorkerCount();
    for (unsigned i = 0; i < count; ++i) core_->workers.push_back(std::make_unique<Worker>(*core_));
    core_->spare.reserve();
    for (auto& worker : core_->workers) {
      Worker* w = worker.get();
      auto finished = std::make_shared<std::promise<void>>();
      w->finished = finished->get_future();
      WorkerThreads::shared().run([core = core_, w, finished] {
        w->runner.store(std::this_thread::get_id());
        for (;;) {
          try {
            w->context().run();
            break;
          } catch (const std::exception& e) {
            logMessage(core->settings, kError, "handler threw: %s", e.what());
          } catch (...) {
            logMessage(core->settings, kError, "handler threw");
          }
        }
        finished->set_value();
      });
    }
  }

  // Takes the listening sockets out of service at once, from this thread: the kernel refuses new
  // connections from here on. Their workers close them afterwards.
  void shutdownListeners() REQUIRES(mutex_) {
    for (int fd : listenerFds_) ::shutdown(fd, SHUT_RD);
    listenerFds_.clear();
  }

  std::shared_ptr<Core> core_;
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
  if (!url || url->host() != host) return std::nullopt;
  return url;
}

std::shared_ptr<HttpServer> HttpServer::create() { return create(HttpServerSettings{}); }

std::shared_ptr<HttpServer> HttpServer::create(const HttpServerSettings& settings) {
  return std::make_shared<HttpServerImpl>(settings);
}

}  // namespace network
