// The simulated device's system events, as they reach the app process:
//   - SIGINT and SIGTERM end the app: the main run loop stops (through the main queue, so a
//     signal that comes before the loop runs is not lost) and `applicationMain` returns 0;
//   - each line on standard input is one system event (an opened URL, a user activity, a device
//     token, ...). The line goes, without its line break, to the installed handler on the main
//     queue, which turns it into a call of the application delegate. End of input is not an end
//     of the app: the process goes on serving until it is told to end. A line of more than
//     kMaxSystemEventLineBytes bytes is dropped with one message on standard error; the next line
//     is read as usual.
//
// One task of the global queue waits for both, with poll(2), for the life of the process; the
// signal handlers only write a byte to a pipe.
//
// Threads: any thread may install the handler; the handler runs on the main queue.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace uikit {

// The longest event line that is read (bytes before its line feed).
inline constexpr std::size_t kMaxSystemEventLineBytes = std::size_t{1} << 20;

using SystemEventHandler = std::function<void(const std::string& line)>;

// Replaces the handler of event lines. Without one, a line is reported on standard error and
// dropped.
void setSystemEventHandler(SystemEventHandler handler);

// Installs the signal handlers and starts reading standard input. Once per process; later calls
// do nothing.
void startSystemEvents();

}  // namespace uikit
