/*
 * Fits the root controller's view to the window and makes the window the application's key window.
 */
#include "platform/uikit/window.h"

#include "platform/dispatch/queue_check.h"
#include "platform/uikit/application.h"

namespace uikit {

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  rootViewController_ = std::move(controller);
  // Calling view() loads the view if needed; a null controller just clears the root.
  if (rootViewController_) rootViewController_->view()->setFrame(bounds());
}

void Window::makeKeyAndVisible() {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  hidden_ = false;
  // shared_from_this throws unless a std::shared_ptr already owns the window.
  auto self = std::static_pointer_cast<Window>(shared_from_this());
  Application::sharedApplication()->setKeyWindow(self);
}

bool Window::isKeyWindow() const {
  return Application::sharedApplication()->keyWindow().get() == this;
}

}  // namespace uikit
