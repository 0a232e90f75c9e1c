/*
 * Loads a controller's view on first use and passes its home-indicator answer on to the main
 * screen.
 */
#include "platform/uikit/view_controller.h"

#include "platform/dispatch/queue_check.h"
#include "platform/uikit/application.h"
#include "platform/uikit/screen.h"
#include "platform/uikit/window.h"

namespace uikit {

std::shared_ptr<View> ViewController::view() {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  if (!view_) {
    loadView();
    // An override of loadView may leave the view unset; this fallback keeps view() from returning
    // null.
    if (!view_) view_ = std::make_shared<View>(Screen::mainScreen()->bounds());
    // The view is already set here, so a viewDidLoad that calls view() gets it back without
    // loading again.
    viewDidLoad();
  }
  return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  view_ = std::move(view);
}

void ViewController::loadView() {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  view_ = std::make_shared<View>(Screen::mainScreen()->bounds());
}

void ViewController::setNeedsUpdateOfHomeIndicatorAutoHidden() {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  const auto keyWindow = Application::sharedApplication()->keyWindow();
  if (keyWindow && keyWindow->rootViewController().get() == this) {
    Screen::mainScreen()->setHomeIndicatorAutoHidden(prefersHomeIndicatorAutoHidden());
  }
}

}  // namespace uikit
