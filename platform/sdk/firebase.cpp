#include "platform/sdk/firebase.h"

#include <mutex>

#include "platform/sdk/call_journal.h"

namespace sdk::firebase {

namespace {

std::mutex appMutex;
std::shared_ptr<App> defaultAppInstance;  // guarded by appMutex

}  // namespace

void App::configure() {
  {
    std::lock_guard lock(appMutex);
    if (!defaultAppInstance) defaultAppInstance = std::make_shared<App>();
  }
  recordCall(kFirebaseConfigureCall);
}

std::shared_ptr<App> App::defaultApp() {
  std::lock_guard lock(appMutex);
  return defaultAppInstance;
}

void App::reset() {
  std::lock_guard lock(appMutex);
  defaultAppInstance.reset();
}

}  // namespace sdk::firebase
