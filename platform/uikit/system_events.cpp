#include "platform/uikit/system_events.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/dispatch/console.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/fatal.h"
#include "platform/dispatch/mutex.h"

namespace uikit {

namespace {

dispatch::Mutex handlerMutex;
std::shared_ptr<const SystemEventHandler> currentHandler GUARDED_BY(handlerMutex);

int signalPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int) {
  const int savedErrno = errno;
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
  errno = savedErrno;
}

void deliverLine(std::string line) {
  dispatch::async(dispatch::mainQueue(), [line = std::move(line)] {
    std::shared_ptr<const SystemEventHandler> handler;
    {
      dispatch::MutexLock lock(handlerMutex);
      handler = currentHandler;
    }
    if (handler && *handler) {
      (*handler)(line);
    } else {
      platform::writeLine(platform::Console::standardError,
                          {"[uikit] no handler for the system event '", line, "'"});
    }
  });
}

// Cuts standard input into lines. Each byte is scanned once, when it arrives, so the cost of a
// line is linear in its length. A line of more than kMaxSystemEventLineBytes bytes before its line
// feed is dropped, with one message on standard error; the next line is read as usual.
class LineReader {
 public:
  void add(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto end = bytes.find('\n');
      const auto piece = bytes.substr(0, end);
      if (!dropping_) {
        if (pending_.size() + piece.size() > kMaxSystemEventLineBytes) {
          platform::writeLine(platform::Console::standardError,
                              {"[uikit] a system event line of more than ",
                               std::to_string(kMaxSystemEventLineBytes), " bytes was dropped"});
          pending_.clear();
          pending_.shrink_to_fit();
          dropping_ = true;
        } else {
          pending_.append(piece);
        }
      }
      if (end == std::string_view::npos) return;
      if (!dropping_) {
        if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
        deliverLine(std::exchange(pending_, {}));
      }
      dropping_ = false;
      bytes.remove_prefix(end + 1);
    }
  }

  // End of input: what is left is the last line, as it is.
  void finish() {
    if (!dropping_ && !pending_.empty()) deliverLine(std::exchange(pending_, {}));
    dropping_ = false;
  }

 private:
  std::string pending_;    // the line so far, without its line feed
  bool dropping_ = false;  // the current line is too long: skip to its line feed
};

// Waits for a termination signal and for input lines until a signal comes.
void watch() {
  LineReader lines;
  bool inputOpen = true;
  char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{signalPipe[0], POLLIN, 0}, {inputOpen ? STDIN_FILENO : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      platform::fatal("system events: poll failed");
    }
    if (fds[0].revents != 0) {
      // Stop through the main queue: a stop before the loop runs must not be lost.
      dispatch::async(dispatch::mainQueue(), [] { dispatch::stopMainLoop(); });
      return;
    }
    if (inputOpen && fds[1].revents != 0) {
      const auto count = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (count <= 0) {
        inputOpen = false;  // end of input (or no input at all): keep serving
        lines.finish();
        continue;
      }
      lines.add(std::string_view(buffer, static_cast<std::size_t>(count)));
    }
  }
}

}  // namespace

void setSystemEventHandler(SystemEventHandler handler) {
  auto shared = std::make_shared<const SystemEventHandler>(std::move(handler));
  dispatch::MutexLock lock(handlerMutex);
  currentHandler = std::move(shared);
}

void startSystemEvents() {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  if (::pipe2(signalPipe, O_CLOEXEC) != 0)
    platform::fatal("system events: cannot make the signal pipe");
  ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  dispatch::async(dispatch::globalQueue(), watch);
}

}  // namespace uikit
