// The texts of the system's launch-option keys and open-URL option keys, and the dictionaries
// keyed by them. Launch options tell the app why it was launched (a URL, a user activity, a
// remote notification, ...); open-URL options tell it about a URL it is asked to open.
//
// Values under these keys (foundation/object.h):
//   kLaunchOptionsURLKey                    foundation::Url
//   kLaunchOptionsSourceApplicationKey      std::string (bundle identifier)
//   kLaunchOptionsRemoteNotificationKey     foundation::Dictionary (the payload)
//   kLaunchOptionsUserActivityDictionaryKey foundation::Dictionary with
//       kLaunchOptionsUserActivityTypeKey   std::string
//       kLaunchOptionsUserActivityKey       std::shared_ptr<uikit::UserActivity>
//   kOpenURLOptionsSourceApplicationKey     std::string
//   kOpenURLOptionsAnnotationKey            any object
//   kOpenURLOptionsOpenInPlaceKey           bool
#pragma once

#include "platform/foundation/object.h"

namespace uikit {

using LaunchOptions = foundation::Dictionary;
using OpenURLOptions = foundation::Dictionary;

inline constexpr char kLaunchOptionsURLKey[] = "UIApplicationLaunchOptionsURLKey";
inline constexpr char kLaunchOptionsSourceApplicationKey[] =
    "UIApplicationLaunchOptionsSourceApplicationKey";
inline constexpr char kLaunchOptionsRemoteNotificationKey[] =
    "UIApplicationLaunchOptionsRemoteNotificationKey";
inline constexpr char kLaunchOptionsLocalNotificationKey[] =
    "UIApplicationLaunchOptionsLocalNotificationKey";
inline constexpr char kLaunchOptionsAnnotationKey[] = "UIApplicationLaunchOptionsAnnotationKey";
inline constexpr char kLaunchOptionsUserActivityDictionaryKey[] =
    "UIApplicationLaunchOptionsUserActivityDictionaryKey";
inline constexpr char kLaunchOptionsUserActivityTypeKey[] =
    "UIApplicationLaunchOptionsUserActivityTypeKey";
inline constexpr char kLaunchOptionsUserActivityKey[] = "UIApplicationLaunchOptionsUserActivityKey";

inline constexpr char kOpenURLOptionsSourceApplicationKey[] =
    "UIApplicationOpenURLOptionsSourceApplicationKey";
inline constexpr char kOpenURLOptionsAnnotationKey[] = "UIApplicationOpenURLOptionsAnnotationKey";
inline constexpr char kOpenURLOptionsOpenInPlaceKey[] = "UIApplicationOpenURLOptionsOpenInPlaceKey";

}  // namespace uikit
