/*
 * Creates the root view at the size of the main screen, with a white background and a root tag
 * from a process-wide counter.
 */
#include "platform/react_native/root_view.h"

#include <atomic>

#include "platform/uikit/screen.h"

namespace rn {

namespace {

constexpr ReactTag kRootTagStep = 10;
// fetch_add returns the value before the step, giving 1, 11, 21; a tag is not handed out again
// after its view dies.
std::atomic<ReactTag> nextRootTag{1};

}  // namespace

RootView::RootView(const std::shared_ptr<Bridge>& bridge, std::string moduleName,
                   Object initialProperties)
    : uikit::View(uikit::Screen::mainScreen()->bounds()),
      bridge_(bridge),
      moduleName_(std::move(moduleName)),
      initialProperties_(std::move(initialProperties)),
      reactTag_(nextRootTag.fetch_add(kRootTagStep)) {
  setBackgroundColor(uikit::Color::white());
}

}  // namespace rn
