// UserNotificationSettings: the kinds of notification the user allowed the app (badge, sound,
// alert) and the app's action categories, as the system reports them after a registration.
// An immutable value, shared through std::shared_ptr<const ...>; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace uikit {

enum class UserNotificationType : std::uint32_t { none = 0, badge = 1, sound = 2, alert = 4 };

constexpr UserNotificationType operator|(UserNotificationType a, UserNotificationType b) {
  return static_cast<UserNotificationType>(static_cast<std::uint32_t>(a) |
                                           static_cast<std::uint32_t>(b));
}
constexpr bool contains(UserNotificationType set, UserNotificationType type) {
  return (static_cast<std::uint32_t>(set) & static_cast<std::uint32_t>(type)) != 0;
}

struct UserNotificationSettings {
  UserNotificationType types = UserNotificationType::none;
  std::vector<std::string> categories;
};

}  // namespace uikit
