#include "platform/uikit/window.h"

#include "platform/uikit/application.h"

namespace uikit {

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
  rootViewController_ = std::move(controller);
  if (rootViewController_) rootViewController_->view()->setFrame(bounds());
}

void Window::makeKeyAndVisible() {
  hidden_ = false;
  auto self = std::static_pointer_cast<Window>(shared_from_this());
  Application::sharedApplication()->setKeyWindow(self);
}

bool Window::isKeyWindow() const { return Application::sharedApplication()->keyWindow().get() == this; }

}  // namespace uikit
