/*
 * Writes each warning to standard error and hands a copy to every active capture, all under one
 * shared mutex, so captures receive lines in the order they were written. The shared mutex is
 * taken before a capture's own, and that order must hold to avoid deadlock.
 */
#include "platform/react_native/log.h"

#include <algorithm>

#include "platform/dispatch/console.h"
#include "platform/dispatch/mutex.h"

namespace rn {

namespace {

struct Captures {
  dispatch::Mutex mutex;
  std::vector<LogCapture*> active
      GUARDED_BY(mutex);  // not owned: each capture removes itself when it ends
};

Captures& captures() {
  // Never deleted, so warnings logged during static destruction still find a live mutex and list.
  static auto* instance = new Captures;
  return *instance;
}

}  // namespace

void logWarning(std::string_view text) {
  auto& c = captures();
  dispatch::MutexLock lock(c.mutex);
  platform::writeLine(platform::Console::standardError, {kLogPrefix, text});
  for (LogCapture* capture : c.active) capture->add(std::string(text));
}

LogCapture::LogCapture() {
  auto& c = captures();
  dispatch::MutexLock lock(c.mutex);
  c.active.push_back(this);
}

LogCapture::~LogCapture() {
  auto& c = captures();
  // Waits for a logWarning in progress, which may still be using this capture's pointer.
  dispatch::MutexLock lock(c.mutex);
  c.active.erase(std::remove(c.active.begin(), c.active.end(), this), c.active.end());
}

void LogCapture::add(std::string line) {
  dispatch::MutexLock lock(mutex_);
  lines_.push_back(std::move(line));
}

std::vector<std::string> LogCapture::lines() const {
  dispatch::MutexLock lock(mutex_);
  return lines_;
}

std::size_t LogCapture::count(std::string_view text) const {
  dispatch::MutexLock lock(mutex_);
  // Counts lines, not occurrences: a line containing the text twice adds one.
  return static_cast<std::size_t>(
      std::count_if(lines_.begin(), lines_.end(),
                    [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

}  // namespace rn
