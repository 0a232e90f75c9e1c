// applicationMain: the application main loop, the process entry's only call.
//
//   1. Reads the device settings from the command line (device_settings.h); an unknown or
//      malformed one ends the process with a message and status 2, and `--help` with the usage
//      and status 0.
//   2. Makes the application object, of the principal class when one is named (empty: the
//      standard class), and the delegate of the named class, both from the class registry;
//      a name without a registered class stops the process.
//   3. Starts the system events (system_events.h), then runs the main loop on the calling thread,
//      which becomes the main thread. The loop's first task is the launch step: the delegate's
//      `didFinishLaunchingWithOptions`, once, with no launch options.
//   4. Returns 0 once SIGINT or SIGTERM has ended the loop.
//
// Call it once, from `main`.
#pragma once

#include <string_view>

namespace uikit {

int applicationMain(int argc, char** argv, std::string_view principalClassName,
                    std::string_view delegateClassName);

}  // namespace uikit
