#include "app/vast_player.h"

#include "platform/dispatch/queue_check.h"

VastPlayer::VastPlayer(const uikit::Rect& frame)
    : uikit::View(frame), contentCurrentTime_(Number(std::int64_t{0})) {}

// The stand-in archives carry no values: a decoded view starts like a new one, at an empty frame.
VastPlayer::VastPlayer(const uikit::Coder&)
    : uikit::View(), contentCurrentTime_(Number(std::int64_t{0})) {}

void VastPlayer::setAdTagUrl(std::optional<std::string> adTagUrl) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  adTagUrl_ = std::move(adTagUrl);
  adTagUrlDidChange();
}
