// The home-indicator package: a view controller whose answer to the system's question "may the
// home indicator auto-hide?" is its `prefersAutoHidden` flag (off when made), and the module
// "RNHomeIndicator" through which JavaScript sets that flag.
//
// The module finds its controller the way the package is meant to be installed: the shared
// application's delegate, the delegate's `window`, that window's root view controller. It sets
// the flag and asks the controller to update the system's home-indicator state. When the root
// view controller is not a HomeIndicatorViewController, the call reaches nothing and a warning
// goes to the React Native log.
//
// Exported methods: `alwaysVisible()`, `autoHidden()`.
//
// Ownership: the window holds the controller. Threads: main thread only; the module's method
// queue is the main queue.
#pragma once

#include <vector>

#include "platform/react_native/bridge_module.h"
#include "platform/react_native/method_record.h"
#include "platform/uikit/view_controller.h"

namespace sdk {

class HomeIndicatorViewController : public uikit::ViewController {
 public:
  HomeIndicatorViewController() = default;
  ~HomeIndicatorViewController() override;

  bool prefersAutoHidden() const { return prefersAutoHidden_; }
  void setPrefersAutoHidden(bool autoHidden) { prefersAutoHidden_ = autoHidden; }

  bool prefersHomeIndicatorAutoHidden() const override { return prefersAutoHidden_; }

 private:
  bool prefersAutoHidden_ = false;
};

class RNHomeIndicator : public rn::BridgeModule {
 public:
  static bool requiresMainQueueSetup() { return true; }
  static std::vector<rn::ExportedMethod> exportedMethods();

  dispatch::QueuePtr methodQueue() const override { return dispatch::mainQueue(); }

  void alwaysVisible();
  void autoHidden();

 private:
  void setPrefersAutoHidden(bool autoHidden);
};

}  // namespace sdk
