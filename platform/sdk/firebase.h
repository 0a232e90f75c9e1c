// The Firebase app-services SDK's set-up: `App::configure()` configures the default app from the
// SDK's own configuration. The stand-in records the call in the call journal; the default app
// exists from the first call on (later calls leave it as it is).
//
// Thread-safe.
#pragma once

#include <memory>

namespace sdk::firebase {

class App {
 public:
  static void configure();
  // The default app, or null before `configure`.
  static std::shared_ptr<App> defaultApp();
  // Forgets the default app (tests).
  static void reset();
};

}  // namespace sdk::firebase
