// Application: the app object of the process, which holds the application delegate and knows the
// key window. `applicationMain` makes it (of the principal class, or this class) before anything
// else; until then `sharedApplication` makes a plain one on first use, which tests rely on.
//
// The application runs on a device (platform/device), which applicationMain hands it before the
// launch; until then it runs on the host device with the default settings. It makes the main
// screen for that device's screen size.
//
// The shared application lives until the process ends; it holds its delegate and its device
// strongly and its key window weakly. Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "platform/device/device.h"
#include "platform/foundation/url.h"
#include "platform/uikit/application_delegate.h"
#include "platform/uikit/responder.h"

namespace uikit {

class Screen;
class Window;

class Application : public Responder {
 public:
  Application() = default;

  static std::shared_ptr<Application> sharedApplication();
  // Makes `application` the shared application (applicationMain does, before the launch).
  static void setSharedApplication(std::shared_ptr<Application> application);

  std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  const std::shared_ptr<const device::Device>& device() const { return device_; }
  // applicationMain hands the application its device before the launch.
  void setDevice(std::shared_ptr<const device::Device> device);
  // The device's main screen.
  std::shared_ptr<Screen> mainScreen() const;

  std::shared_ptr<Window> keyWindow() const { return keyWindow_.lock(); }
  // Set by Window::makeKeyAndVisible.
  void setKeyWindow(const std::shared_ptr<Window>& window) { keyWindow_ = window; }

  // Asks the system to open `url` in the app that handles it. The simulated device has no other
  // apps: it reports the request on standard error and answers true (on the main queue).
  virtual void openURL(const foundation::Url& url, std::function<void(bool success)> completion);

 private:
  std::shared_ptr<ApplicationDelegate> delegate_;
  std::shared_ptr<const device::Device> device_ = device::makeHostDevice();
  mutable std::shared_ptr<Screen> mainScreen_;  // made on first use, for device_
  std::weak_ptr<Window> keyWindow_;
};

}  // namespace uikit
