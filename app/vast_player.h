// VastPlayer: the ad-tag view behind the component "VastPlayer". It holds the inputs of an ad
// player, the ad tag URL, the content's playback time and the pause and resume request handlers,
// and does nothing else: it draws nothing, requests no ads and never calls its handlers. Its
// four ad steps are overridable and empty; the view manager and the `adTagUrl` setter run them
// at fixed points (`setUpAds` once when the manager makes the view, `adTagUrlDidChange` after
// every store of `adTagUrl`, the other two on the view commands).
//
// Ownership: React Native owns the views it makes; the view owns its four values.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/react_native/view_manager.h"
#include "platform/uikit/coder.h"
#include "platform/uikit/geometry.h"
#include "platform/uikit/view.h"

class VastPlayer : public uikit::View {
 public:
  // A number object: an integer or a floating-point number.
  using Number = std::variant<std::int64_t, double>;

  // Both set the initial values (time the integer 0, no URL, no handlers) and nothing else.
  explicit VastPlayer(const uikit::Rect& frame);
  explicit VastPlayer(const uikit::Coder& coder);

  virtual const std::optional<Number>& contentCurrentTime() const { return contentCurrentTime_; }
  virtual void setContentCurrentTime(std::optional<Number> time) {
    contentCurrentTime_ = std::move(time);
  }

  virtual void handleContentDidFinishPlaying() {}

  virtual const std::optional<std::string>& adTagUrl() const { return adTagUrl_; }
  // Stores a copy (none clears it), then runs `adTagUrlDidChange`, also for the same value.
  virtual void setAdTagUrl(std::optional<std::string> adTagUrl);

  virtual void setUpAds() {}
  virtual void adTagUrlDidChange() {}
  virtual void handleDestroyAds() {}

  virtual const rn::DirectEventBlock& onResumeRequest() const { return onResumeRequest_; }
  virtual void setOnResumeRequest(rn::DirectEventBlock handler) {
    onResumeRequest_ = std::move(handler);
  }

  virtual const rn::DirectEventBlock& onPauseRequest() const { return onPauseRequest_; }
  virtual void setOnPauseRequest(rn::DirectEventBlock handler) {
    onPauseRequest_ = std::move(handler);
  }

 private:
  std::optional<Number> contentCurrentTime_;
  std::optional<std::string> adTagUrl_;
  rn::DirectEventBlock onResumeRequest_;
  rn::DirectEventBlock onPauseRequest_;
};
