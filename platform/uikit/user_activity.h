// UserActivity: something the user was doing that the app is asked to continue, for example a
// web page (`kUserActivityTypeBrowsingWeb`) opened through a universal link. It has a type and,
// for web browsing, the page's URL.
//
// Shared (std::shared_ptr): the system, the application delegate and the modules it hands the
// activity to see the same object. Main thread only.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/url.h"

namespace uikit {

inline constexpr char kUserActivityTypeBrowsingWeb[] = "NSUserActivityTypeBrowsingWeb";

class UserActivity {
 public:
  explicit UserActivity(std::string activityType) : activityType_(std::move(activityType)) {}

  const std::string& activityType() const { return activityType_; }
  const std::optional<foundation::Url>& webpageURL() const { return webpageURL_; }
  void setWebpageURL(std::optional<foundation::Url> url) { webpageURL_ = std::move(url); }

 private:
  const std::string activityType_;
  std::optional<foundation::Url> webpageURL_;
};

}  // namespace uikit
