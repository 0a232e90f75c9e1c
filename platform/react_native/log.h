// The React Native log: warnings of the stand-in (and of the modules it hosts) go to standard
// error, one line each, prefixed with "[react-native] ".
//
// Thread-safe: may be called from any thread; lines never interleave.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/mutex.h"

namespace rn {

inline constexpr char kLogPrefix[] = "[react-native] ";

// Writes "[react-native] " + text as one line to standard error.
void logWarning(std::string_view text);

// For tests: collects every line written while it exists (the lines still go to standard
// error). Captures may overlap; each sees every line. Any thread.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The texts given to logWarning, without the prefix, in order.
  std::vector<std::string> lines() const;
  // How many lines contain `text`.
  std::size_t count(std::string_view text) const;
  bool contains(std::string_view text) const { return count(text) > 0; }

 private:
  friend void logWarning(std::string_view text);
  void add(std::string line);
  mutable dispatch::Mutex mutex_;
  std::vector<std::string> lines_ GUARDED_BY(mutex_);
};

}  // namespace rn
