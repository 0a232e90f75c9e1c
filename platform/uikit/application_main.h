// applicationMain: the application main loop, the process entry's only call.
//
//   1. Reads the device settings from the command line (platform/device/device_settings.h); an
//      unknown or malformed one ends the process with a message and status 2, `--help` with
//      the usage (the options and the system-event commands) on standard output and status 0,
//      `--version` with the program name and `version` on standard output and status 0.
//      `defaultAppDirectory` is the package that `--app` defaults to.
//      Opens the app package as the main bundle (status 2 when it cannot be opened) and builds the
//      device from the settings.
//   2. Makes the application object, on that device, of the principal class when one is named
//   (empty: the
//      standard class), and the delegate of the named class, both from the class registry;
//      a name without a registered class stops the process.
//   3. Starts the system events (system_events.h), then runs the main loop on the calling thread,
//      which becomes the main thread. The loop's first task is the launch step: the delegate's
//      `didFinishLaunchingWithOptions`, once, with no launch options, or, with `--launch-url
//      URL`, with the URL under kLaunchOptionsURLKey (a malformed URL ends the process with
//      status 2 before the launch).
//   4. Returns 0 once SIGINT or SIGTERM has ended the loop.
//
// Call it once, from `main`.
#pragma once

#include <filesystem>
#include <string_view>

namespace uikit {

int applicationMain(int argc, char** argv, std::string_view principalClassName,
                    std::string_view delegateClassName,
                    const std::filesystem::path& defaultAppDirectory,
                    std::string_view version = {});

}  // namespace uikit
