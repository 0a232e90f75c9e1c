/*
 * Turns two JavaScript commands into a flag on the app's root view controller. Both go through
 * setPrefersAutoHidden, which looks the controller up afresh on each call, so a replaced root
 * controller is picked up. The flag lives in the controller, not in the module.
 */
#include "platform/sdk/home_indicator.h"

#include "platform/dispatch/queue_check.h"
#include "platform/react_native/log.h"
#include "platform/react_native/module_registry.h"
#include "platform/uikit/application.h"
#include "platform/uikit/window.h"

namespace sdk {

RN_EXPORT_MODULE(RNHomeIndicator);

// Out of line, so that whoever uses the controller links this file and its module registration.
HomeIndicatorViewController::~HomeIndicatorViewController() = default;

std::vector<rn::ExportedMethod> RNHomeIndicator::exportedMethods() {
  return {
      rn::method({"", "alwaysVisible", false}, &RNHomeIndicator::alwaysVisible),
      rn::method({"", "autoHidden", false}, &RNHomeIndicator::autoHidden),
  };
}

void RNHomeIndicator::alwaysVisible() {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  setPrefersAutoHidden(false);
}
void RNHomeIndicator::autoHidden() {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  setPrefersAutoHidden(true);
}

void RNHomeIndicator::setPrefersAutoHidden(bool autoHidden) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  const auto delegate = uikit::Application::sharedApplication()->delegate();
  const auto window = delegate ? delegate->window() : nullptr;
  const auto root = window ? window->rootViewController() : nullptr;
  // A null root casts to null as well, so a missing delegate, window or root ends in the same
  // warning as a root of another class.
  const auto controller = std::dynamic_pointer_cast<HomeIndicatorViewController>(root);
  if (!controller) {
    rn::logWarning(
        "RNHomeIndicator: the root view controller of the application delegate's window is not a "
        "HomeIndicatorViewController");
    return;
  }
  controller->setPrefersAutoHidden(autoHidden);
  // Must follow the setter: the controller answers the system from the flag, so asking earlier
  // could bring back the old answer.
  controller->setNeedsUpdateOfHomeIndicatorAutoHidden();
}

}  // namespace sdk
