// View: a rectangle of the user interface. Created, changed and read on the main thread only.
// Owned through std::shared_ptr by whoever shows it (its superview, a view controller, or React
// Native for the views it creates).
#pragma once

#include <memory>

#include "platform/uikit/geometry.h"

namespace uikit {

class View : public std::enable_shared_from_this<View> {
 public:
  View() = default;
  explicit View(const Rect& frame) : frame_(frame) {}
  virtual ~View() = default;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  const Rect& frame() const { return frame_; }
  void setFrame(const Rect& frame) { frame_ = frame; }

 private:
  Rect frame_;
};

}  // namespace uikit
