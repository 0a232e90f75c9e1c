/*
 * Asks the shared application for the main screen at each call.
 */
#include "platform/uikit/screen.h"

#include "platform/uikit/application.h"

namespace uikit {

std::shared_ptr<Screen> Screen::mainScreen() {
  return Application::sharedApplication()->mainScreen();
}

}  // namespace uikit
