// View: a rectangle of the user interface. Created, changed and read on the main thread only.
// Owned through std::shared_ptr by whoever shows it (its superview, a view controller, or React
// Native for the views it creates).
#pragma once

#include <memory>
#include <optional>

#include "platform/uikit/color.h"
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
  // The frame's size at the origin.
  Rect bounds() const { return Rect{{}, frame_.size}; }

  // None: the view draws no background.
  const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> color) { backgroundColor_ = color; }

 private:
  Rect frame_;
  std::optional<Color> backgroundColor_;
};

}  // namespace uikit
