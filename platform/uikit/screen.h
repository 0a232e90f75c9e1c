// Screen: the device's display. The main screen's size is a device setting (`--screen WxH`,
// default 390x844 points); the system also keeps here whether the home indicator is currently
// auto-hidden, as the key window's root view controller last answered.
//
// The main screen lives for the whole process. Main thread only, except that the size may be set
// before the main thread starts serving (by the device settings).
#pragma once

#include <memory>

#include "platform/uikit/geometry.h"

namespace uikit {

class Screen {
 public:
  static constexpr Size kDefaultSize{390, 844};

  static std::shared_ptr<Screen> mainScreen();
  // Changes the main screen's size (device settings, tests).
  static void setMainScreenSize(Size size);

  // The screen's rectangle at the origin.
  Rect bounds() const;

  bool isHomeIndicatorAutoHidden() const { return homeIndicatorAutoHidden_; }
  // Set by the system when a view controller asks it to update the home indicator.
  void setHomeIndicatorAutoHidden(bool hidden) { homeIndicatorAutoHidden_ = hidden; }

 private:
  bool homeIndicatorAutoHidden_ = false;
};

}  // namespace uikit
