// Screen: the device's display. Its size is the device's (`--screen WxH`, default 390x844
// points); the system also keeps here whether the home indicator is currently auto-hidden, as the
// key window's root view controller last answered.
//
// The main screen is the shared application's (application.h). Main thread only.
#pragma once

#include <memory>

#include "platform/uikit/geometry.h"

namespace uikit {

class Screen {
 public:
  static constexpr Size kDefaultSize{390, 844};

  explicit Screen(Size size = kDefaultSize) : size_(size) {}

  // The shared application's main screen.
  static std::shared_ptr<Screen> mainScreen();

  // The screen's rectangle at the origin.
  Rect bounds() const { return Rect{{0, 0}, size_}; }

  bool isHomeIndicatorAutoHidden() const { return homeIndicatorAutoHidden_; }
  // Set by the system when a view controller asks it to update the home indicator.
  void setHomeIndicatorAutoHidden(bool hidden) { homeIndicatorAutoHidden_ = hidden; }

 private:
  const Size size_;
  bool homeIndicatorAutoHidden_ = false;
};

}  // namespace uikit
