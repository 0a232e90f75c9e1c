// ViewController: manages one view, loaded on first use (`loadView`, by default a plain view the
// size of the main screen), and answers the system's questions about the screen it covers, such
// as whether the home indicator may auto-hide.
//
// Owned through std::shared_ptr (a window holds its root view controller strongly). Main thread
// only.
#pragma once

#include <memory>

#include "platform/uikit/responder.h"
#include "platform/uikit/view.h"

namespace uikit {

class ViewController : public Responder {
 public:
  ViewController() = default;

  // The controller's view, loaded now if it is not yet.
  std::shared_ptr<View> view();
  void setView(std::shared_ptr<View> view);
  bool isViewLoaded() const { return static_cast<bool>(view_); }

  // The system's question: whether the home indicator may hide while this controller is shown.
  virtual bool prefersHomeIndicatorAutoHidden() const { return false; }
  // Tells the system that the answer above may have changed: the system asks again, and when
  // this controller is the key window's root view controller, the screen follows the answer.
  void setNeedsUpdateOfHomeIndicatorAutoHidden();

 protected:
  // Makes the view; the default makes a plain view with the main screen's bounds.
  virtual void loadView();
  // Runs once the view is loaded. Default: nothing.
  virtual void viewDidLoad() {}

 private:
  std::shared_ptr<View> view_;
};

}  // namespace uikit
