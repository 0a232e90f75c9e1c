#include "platform/dispatch/dispatch.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include "platform/dispatch/fatal.h"
#include "platform/dispatch/mutex.h"

namespace asio = boost::asio;

namespace dispatch {

namespace {

// Both contexts live until the process ends: worker threads may still run tasks while static
// objects are destroyed, so nothing here is torn down at exit.
// Some tasks wait (for input, for a transfer, for the main thread), so the pool has more threads
// than cores, and never fewer than eight even on the smallest machine.
asio::thread_pool& pool() {
  static auto* instance =
      new asio::thread_pool(std::max(8u, 2 * std::thread::hardware_concurrency()));
  return *instance;
}

struct MainContext {
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
};

MainContext& mainContext() {
  static auto* instance = new MainContext;
  return *instance;
}

// The main thread is the process's initial thread, the one that runs static initialisation.
const std::thread::id kMainThread = std::this_thread::get_id();

bool onMainThread() { return kMainThread == std::this_thread::get_id(); }

void requireMainThread(const char* operation) {
  if (!onMainThread()) platform::fatal(std::string(operation) + " must run on the main thread");
}

// The queues whose tasks the calling thread is running, innermost last (a task may `sync` onto
// another serial queue, which then runs inline on the same thread).
thread_local std::vector<const Queue*> runningQueues;

class RunningScope {
 public:
  explicit RunningScope(const Queue* queue) { runningQueues.push_back(queue); }
  ~RunningScope() { runningQueues.pop_back(); }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;
};

// One step of a spin wait: tells the core that this thread is waiting.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// The thread of a thread-bound queue and the context it serves. Shared between the queue and the
// thread, so that a queue released by its own last task can leave the thread to wind down.
struct OwnThread {
  asio::io_context context{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard{
      context.get_executor()};
  std::thread thread;
};

}  // namespace

class Queue : public std::enable_shared_from_this<Queue> {
 public:
  enum class Kind { main, serial, concurrent, thread };

  Queue(Kind kind, std::string label) : kind(kind), label(std::move(label)) {
    if (kind == Kind::thread) {
      ownThread_ = std::make_shared<OwnThread>();
      ownThread_->thread = std::thread([own = ownThread_] { own->context.run(); });
      ownThreadId_ = ownThread_->thread.get_id();
    }
  }

  ~Queue() {
    if (!ownThread_) return;
    ownThread_->guard.reset();  // every task holds the queue: none is left, so the thread ends
    if (ownThreadId_ == std::this_thread::get_id()) {
      ownThread_->thread.detach();  // released by its own last task
    } else {
      ownThread_->thread.join();
    }
  }

  void async(Task task) {
    switch (kind) {
      case Kind::main:
        asio::post(mainContext().context, [self = shared_from_this(), task = std::move(task)] {
          RunningScope scope(self.get());
          task();
        });
        return;
      case Kind::concurrent:
        asio::post(pool(), [self = shared_from_this(), task = std::move(task)] {
          RunningScope scope(self.get());
          task();
        });
        return;
      case Kind::serial:
        enqueueSerial(Item{std::move(task), nullptr});
        return;
      case Kind::thread:
        asio::post(ownThread_->context, [self = shared_from_this(), task = std::move(task)] {
          RunningScope scope(self.get());
          task();
        });
        return;
    }
  }

  void sync(const Task& task) {
    switch (kind) {
      case Kind::main:
        if (onMainThread())
          platform::fatal("dispatch::sync on the main queue from the main thread");
        syncOn(mainContext().context, task);
        return;
      case Kind::concurrent: {
        RunningScope scope(this);
        task();
        return;
      }
      case Kind::serial:
        if (isRunningHere())
          platform::fatal("dispatch::sync on serial queue \"" + label + "\" from itself");
        syncSerial(task);
        return;
      case Kind::thread:
        if (ownThreadId_ == std::this_thread::get_id()) {
          platform::fatal("dispatch::sync on queue \"" + label + "\" from its own thread");
        }
        syncOn(ownThread_->context, task);
        return;
    }
  }

  bool isRunningHere() const {
    if (kind == Kind::main && onMainThread()) return true;
    if (kind == Kind::thread) return ownThreadId_ == std::this_thread::get_id();
    return std::find(runningQueues.begin(), runningQueues.end(), this) != runningQueues.end();
  }

  const Kind kind;
  const std::string label;

 private:
  // A caller of `sync` waits on its ticket until the queue reaches it; the queue's worker then
  // hands the queue over and returns, and the caller runs its task on its own thread.
  struct SyncTicket {
    Mutex mutex;
    CondVar granted;
    std::atomic<bool> isGranted{false};  // set under the mutex

    // Waits for `grant`. Tasks on a contended queue are often short (a map update), so the queue
    // usually comes within microseconds. Spinning first spares the sleep and the wake-up, which
    // cost far more than such a task; and a waiter that sleeps stalls the queue for its whole
    // wake-up when it is handed the queue, which makes the next waiters sleep too (a convoy).
    // So the spin outlasts a wake-up, yielding the core after the first microseconds in case the
    // thread that holds the queue waits for it. Returns once `grant` no longer touches the ticket.
    void wait() {
      using Clock = std::chrono::steady_clock;
      const auto start = Clock::now();
      for (unsigned i = 1; !isGranted.load(std::memory_order_acquire); ++i) {
        if (i % 32 != 0) {
          relax();
          continue;
        }
        const auto waited = Clock::now() - start;
        if (waited >= std::chrono::microseconds(100)) break;
        if (waited >= std::chrono::microseconds(5)) std::this_thread::yield();
      }
      MutexLock lock(mutex);  // also waits for a `grant` still inside its lock
      while (!isGranted.load(std::memory_order_relaxed)) granted.wait(mutex);
    }
  };
  struct Item {
    Task task;
    SyncTicket* ticket;
  };

  void enqueueSerial(Item item) {
    bool start;
    {
      MutexLock lock(mutex_);
      items_.push_back(std::move(item));
      start = !running_;
      running_ = true;
    }
    if (start) asio::post(pool(), [self = shared_from_this()] { self->drain(); });
  }

  // Runs queued tasks until the queue is empty or a `sync` caller takes it over.
  void drain() {
    RunningScope scope(this);
    for (;;) {
      Item item;
      {
        MutexLock lock(mutex_);
        if (items_.empty()) {
          running_ = false;
          return;
        }
        item = std::move(items_.front());
        items_.pop_front();
      }
      if (item.ticket) {
        grant(*item.ticket);
        return;  // the queue stays running, owned by the caller
      }
      item.task();
      item.task = nullptr;  // release what the task holds before taking the next one
    }
  }

  void syncSerial(const Task& task) {
    SyncTicket ticket;
    bool mustWait = false;
    {
      MutexLock lock(mutex_);
      if (running_) {
        items_.push_back(Item{nullptr, &ticket});
        mustWait = true;
      } else {
        running_ = true;
      }
    }
    if (mustWait) ticket.wait();
    {
      RunningScope scope(this);
      task();
    }
    handOver();
  }

  // Passes the queue on after a sync task: straight to the next waiting sync caller when it is
  // first in line (no worker needed in between), else to a worker for the queued tasks.
  void handOver() {
    SyncTicket* next = nullptr;
    {
      MutexLock lock(mutex_);
      if (items_.empty()) {
        running_ = false;
        return;
      }
      if (items_.front().ticket) {
        next = items_.front().ticket;
        items_.pop_front();
      }
    }
    if (next) {
      grant(*next);
    } else {
      asio::post(pool(), [self = shared_from_this()] { self->drain(); });
    }
  }

  static void grant(SyncTicket& ticket) {
    MutexLock lock(ticket.mutex);
    ticket.isGranted.store(true, std::memory_order_release);
    ticket.granted.notifyOne();  // under the lock: the ticket dies once its owner has the lock
  }

  // Runs `task` on the thread that serves `context` and waits for it. The wait is a condition
  // variable, not a future: a thread blocked in a plain futex cannot take signals under
  // ThreadSanitizer, and some libraries (JavaScriptCore's collector) signal threads to pause them.
  void syncOn(asio::io_context& context, const Task& task) {
    SyncTicket done;
    asio::post(context, [this, &task, &done] {
      {
        RunningScope scope(this);
        task();
      }
      grant(done);
    });
    done.wait();
  }

  std::shared_ptr<OwnThread> ownThread_;  // thread-bound queues only
  std::thread::id ownThreadId_;
  Mutex mutex_;
  std::deque<Item> items_ GUARDED_BY(mutex_);
  bool running_ GUARDED_BY(mutex_) = false;  // true while a worker or a sync caller owns the queue
};

const QueuePtr& mainQueue() {
  static auto* queue =
      new QueuePtr(std::make_shared<Queue>(Queue::Kind::main, "com.apple.main-thread"));
  return *queue;
}

const QueuePtr& globalQueue() {
  static auto* queue =
      new QueuePtr(std::make_shared<Queue>(Queue::Kind::concurrent, "com.apple.root.default-qos"));
  return *queue;
}

QueuePtr makeSerialQueue(std::string label) {
  return std::make_shared<Queue>(Queue::Kind::serial, std::move(label));
}

QueuePtr makeThreadQueue(std::string label) {
  return std::make_shared<Queue>(Queue::Kind::thread, std::move(label));
}

void async(const QueuePtr& queue, Task task) { queue->async(std::move(task)); }

void sync(const QueuePtr& queue, const Task& task) { queue->sync(task); }

void after(std::chrono::steady_clock::duration delay, const QueuePtr& queue, Task task) {
  auto timer = std::make_shared<asio::steady_timer>(pool().get_executor(), delay);
  timer->async_wait(
      [timer, queue, task = std::move(task)](const boost::system::error_code&) mutable {
        queue->async(std::move(task));
      });
}

const std::string& label(const QueuePtr& queue) { return queue->label; }

bool isCurrent(const QueuePtr& queue) { return queue->isRunningHere(); }

void runMainLoop() {
  requireMainThread("dispatch::runMainLoop");
  auto& context = mainContext().context;
  context.restart();
  context.run();
}

void stopMainLoop() { mainContext().context.stop(); }

bool runMainUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout) {
  requireMainThread("dispatch::runMainUntil");
  auto& context = mainContext().context;
  context.restart();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  constexpr auto kSlice = std::chrono::milliseconds(2);
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return done();
    context.run_one_for(std::min<std::chrono::steady_clock::duration>(deadline - now, kSlice));
    if (context.stopped()) context.restart();
  }
  return true;
}

std::size_t drainMainQueue() {
  requireMainThread("dispatch::drainMainQueue");
  auto& context = mainContext().context;
  context.restart();
  return context.poll();
}

}  // namespace dispatch
