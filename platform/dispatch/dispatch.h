// Dispatch queues: the device's task queues, on one process-wide worker pool.
//
// Four kinds of queue, all handled through `dispatch::QueuePtr`:
//   - the main queue: its tasks run on the main thread, one at a time, while the main run loop
//     (`runMainLoop`, or `runMainUntil` in tests) serves it;
//   - serial queues (`makeSerialQueue`): tasks run one at a time, in FIFO order, on some worker
//     thread of the pool; a queue holds no thread while it is idle;
//   - thread-bound queues (`makeThreadQueue`): serial queues whose tasks, `sync` ones included,
//     all run on one thread of the queue's own, which ends when the queue is released; for code
//     that must stay on one thread, such as a JavaScript engine that pauses every other thread it
//     has run on to scan its stack;
//   - the global queue (`globalQueue`): concurrent, tasks start in FIFO order and may overlap.
//
// Guarantees of every queue:
//   - `async` never runs the task inline; it returns before the task starts.
//   - Tasks of one serial queue (and of the main queue) never overlap, and each one sees the
//     effects of the tasks before it.
//   - `sync` returns after the task has run. On a serial queue the task runs on the calling thread
//     once everything queued before it has run (as the device does), so a waiting caller never
//     occupies a second worker. On the main queue it runs on the main thread, on a thread-bound
//     queue on the queue's thread. Calling `sync` on the serial queue (main queue, thread-bound
//     queue) that runs the caller would wait for itself: that is a programming error and stops
//     the process.
//   - `after` queues the task no sooner than the delay has passed.
//   - Work still queued when the process ends is dropped; nothing runs at exit.
//
// All functions may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace dispatch {

using Task = std::function<void()>;

class Queue;
using QueuePtr = std::shared_ptr<Queue>;

// The queue whose tasks run on the main thread.
const QueuePtr& mainQueue();
// The process-wide concurrent queue.
const QueuePtr& globalQueue();
// A new serial queue; the label names it in diagnostics.
QueuePtr makeSerialQueue(std::string label);
// A new serial queue with a thread of its own.
QueuePtr makeThreadQueue(std::string label);

void async(const QueuePtr& queue, Task task);
void sync(const QueuePtr& queue, const Task& task);
void after(std::chrono::steady_clock::duration delay, const QueuePtr& queue, Task task);

// The label given at creation ("com.apple.main-thread" for the main queue).
const std::string& label(const QueuePtr& queue);
// True while the calling thread runs a task of `queue` (or, for the main queue, is the main
// thread). Meant for assertions.
bool isCurrent(const QueuePtr& queue);

// The main run loop. The main thread is the process's initial thread; only it may serve the
// main queue (`runMainLoop`, `runMainUntil`, `drainMainQueue`). `runMainLoop` serves the main queue
// until `stopMainLoop` is called (from any thread, a signal handler excepted) and then returns.
void runMainLoop();
void stopMainLoop();

// For tests: serves the main queue until `done()` is true or the timeout
// has passed. Returns the last value of `done()`.
bool runMainUntil(const std::function<bool()>& done,
                  std::chrono::steady_clock::duration timeout = std::chrono::seconds(10));
// For tests: runs the main-queue tasks that are ready now, and returns how many ran.
std::size_t drainMainQueue();

}  // namespace dispatch
