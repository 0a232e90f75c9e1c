#include "platform/uikit/screen.h"

#include <atomic>

namespace uikit {

namespace {

std::atomic<double> screenWidth{Screen::kDefaultSize.width};
std::atomic<double> screenHeight{Screen::kDefaultSize.height};

}  // namespace

std::shared_ptr<Screen> Screen::mainScreen() {
  static auto* screen = new std::shared_ptr<Screen>(std::make_shared<Screen>());
  return *screen;
}

void Screen::setMainScreenSize(Size size) {
  screenWidth.store(size.width);
  screenHeight.store(size.height);
}

Rect Screen::bounds() const { return Rect{{0, 0}, {screenWidth.load(), screenHeight.load()}}; }

}  // namespace uikit
