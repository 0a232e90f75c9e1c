/*
 * Keeps a single default app behind a mutex, made by the first configure call and handed out as a
 * shared pointer.
 */
#include "platform/sdk/firebase.h"

#include "platform/dispatch/mutex.h"
#include "platform/sdk/call_journal.h"

namespace sdk::firebase {

namespace {

dispatch::Mutex appMutex;
std::shared_ptr<App> defaultAppInstance GUARDED_BY(appMutex);

}  // namespace

void App::configure() {
  {
    dispatch::MutexLock lock(appMutex);
    if (!defaultAppInstance) defaultAppInstance = std::make_shared<App>();
  }
  // Runs on repeated calls too: two configure calls leave one app but two journal entries.
  recordCall(kFirebaseConfigureCall);
}

std::shared_ptr<App> App::defaultApp() {
  dispatch::MutexLock lock(appMutex);
  return defaultAppInstance;
}

void App::reset() {
  dispatch::MutexLock lock(appMutex);
  defaultAppInstance.reset();
}

}  // namespace sdk::firebase
