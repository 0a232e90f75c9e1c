#include "platform/uikit/view_controller.h"

#include "platform/uikit/application.h"
#include "platform/uikit/screen.h"
#include "platform/uikit/window.h"

namespace uikit {

std::shared_ptr<View> ViewController::view() {
  if (!view_) {
    loadView();
    if (!view_) view_ = std::make_shared<View>(Screen::mainScreen()->bounds());
    viewDidLoad();
  }
  return view_;
}

void ViewController::setView(std::shared_ptr<View> view) { view_ = std::move(view); }

void ViewController::loadView() { view_ = std::make_shared<View>(Screen::mainScreen()->bounds()); }

void ViewController::setNeedsUpdateOfHomeIndicatorAutoHidden() {
  const auto keyWindow = Application::sharedApplication()->keyWindow();
  if (keyWindow && keyWindow->rootViewController().get() == this) {
    Screen::mainScreen()->setHomeIndicatorAutoHidden(prefersHomeIndicatorAutoHidden());
  }
}

}  // namespace uikit
