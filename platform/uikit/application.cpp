/*
 * Keeps the process's one application object behind a mutex and gives it a main screen built on
 * demand from its device. The lock covers just the shared pointer: callers leave with their own
 * reference, while fields such as device_ and mainScreen_ have no lock and rely on main-thread
 * use.
 */
#include "platform/uikit/application.h"

#include "platform/dispatch/console.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/mutex.h"
#include "platform/uikit/screen.h"

namespace uikit {

namespace {

dispatch::Mutex sharedMutex;
// Never destroyed: the app object outlives everything that may still refer to it at exit.
std::shared_ptr<Application>* sharedInstance GUARDED_BY(sharedMutex)
    PT_GUARDED_BY(sharedMutex) = nullptr;

}  // namespace

std::shared_ptr<Application> Application::sharedApplication() {
  dispatch::MutexLock lock(sharedMutex);
  if (!sharedInstance)
    sharedInstance = new std::shared_ptr<Application>(std::make_shared<Application>());
  return *sharedInstance;
}

void Application::setSharedApplication(std::shared_ptr<Application> application) {
  dispatch::MutexLock lock(sharedMutex);
  if (!sharedInstance) {
    sharedInstance = new std::shared_ptr<Application>(std::move(application));
  } else {
    *sharedInstance = std::move(application);
  }
}

void Application::setDevice(std::shared_ptr<const device::Device> device) {
  device_ = std::move(device);
  // Drops the cached screen so that the next mainScreen() call builds one at the new device's
  // size; holders of the earlier Screen keep that object.
  mainScreen_.reset();
}

std::shared_ptr<Screen> Application::mainScreen() const {
  if (!mainScreen_) {
    const auto size = device_->screenSize();
    mainScreen_ = std::make_shared<Screen>(Size{size.width, size.height});
  }
  return mainScreen_;
}

void Application::openURL(const foundation::Url& url,
                          std::function<void(bool success)> completion) {
  platform::writeLine(platform::Console::standardError,
                      {"[uikit] open URL ", url.absoluteString()});
  // An empty function is skipped, since calling it would throw; otherwise the answer is queued, so
  // on the main thread it arrives after openURL has returned.
  if (completion)
    dispatch::async(dispatch::mainQueue(),
                    [completion = std::move(completion)] { completion(true); });
}

}  // namespace uikit
