// Window: the view that holds the app's content on the screen. It shows the view of its root view
// controller, which it holds strongly, resized to the window's bounds. A window starts hidden;
// `makeKeyAndVisible` shows it and makes it the application's key window (the one that receives
// events), replacing the key window before.
//
// Owned through std::shared_ptr (the application delegate's `window` property holds the app's
// window); the application refers to its key window weakly. Main thread only.
#pragma once

#include <memory>

#include "platform/uikit/view.h"
#include "platform/uikit/view_controller.h"

namespace uikit {

class Window : public View {
 public:
  Window() = default;
  explicit Window(const Rect& frame) : View(frame) {}

  const std::shared_ptr<ViewController>& rootViewController() const { return rootViewController_; }
  void setRootViewController(std::shared_ptr<ViewController> controller);

  // Shows the window and makes it the key window. Needs the window to be owned by a shared_ptr.
  void makeKeyAndVisible();
  bool isKeyWindow() const;
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }

 private:
  std::shared_ptr<ViewController> rootViewController_;
  bool hidden_ = true;
};

}  // namespace uikit
