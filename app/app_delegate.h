// AppDelegate: the application delegate. Its launch step configures the services the JavaScript
// application relies on and starts React Native in a full-screen window; afterwards it hands
// each system event to the one module that handles it and returns that module's answer.
//
// Launch (`didFinishLaunchingWithOptions`), in this order:
//   1. the cast receiver: the information dictionary's "CustomChromecastReceiverId" when it is
//      a non-empty text (blanks count), else the built-in receiver "CC1AD845";
//   2. the cast sender: discovery criteria for that receiver, cast options from them, installed
//      as the shared cast context;
//   3. the Facebook SDK's launch entry, with the launch options as given, only when
//      "FacebookAppID" is a non-empty text;
//   4. the Firebase app-services configuration;
//   5. right-to-left layout allowed;
//   6. the host delegate, the factory (holding the delegate weakly), the dependency provider,
//      which becomes the host delegate's;
//   7. both kept here;
//   8. the window, the size of the main screen;
//   9. React Native started with the component "Quorvanel" in that window, with the launch
//      options passed on unchanged (none when there were none);
//  10. true.
//
// System events, each forwarded once, with the answer returned unchanged:
//   supported orientations   -> the orientation locker's current mask (the window is not read)
//   opened URL               -> the linking manager (the options as a plain dictionary)
//   continued user activity  -> the linking manager, with a pass-through restoration handler
//   notification settings, device token, registration failure, remote notification
//                            -> the push-notification module (a pass-through fetch completion
//                               handler for the remote notification)
// A pass-through handler calls the system's handler once with the same argument when the module
// calls it; the delegate itself never calls a handler. The delegate is not the user-notification
// centre's delegate.
//
// Ownership: made by applicationMain from its class name and kept by the application for the life
// of the process. It owns the window, the host delegate and the factory; once the launch has set
// them, nothing replaces them. Threads: the system calls it on the main thread only.
#pragma once

#include <memory>
#include <optional>

#include "app/react_native_delegate.h"
#include "platform/react_native/react_native_factory.h"
#include "platform/uikit/application.h"
#include "platform/uikit/application_delegate.h"
#include "platform/uikit/responder.h"
#include "platform/uikit/window.h"

class AppDelegate : public uikit::Responder, public uikit::ApplicationDelegate {
 public:
  static constexpr char kReceiverIdKey[] = "CustomChromecastReceiverId";
  static constexpr char kFacebookAppIdKey[] = "FacebookAppID";
  static constexpr char kRootComponentName[] = "Quorvanel";

  AppDelegate();

  std::shared_ptr<uikit::Window> window() const override { return window_; }
  void setWindow(std::shared_ptr<uikit::Window> window) override { window_ = std::move(window); }

  bool didFinishLaunchingWithOptions(
      const std::shared_ptr<uikit::Application>& application,
      const std::optional<uikit::LaunchOptions>& launchOptions) override;
  uikit::InterfaceOrientationMask supportedInterfaceOrientationsForWindow(
      const std::shared_ptr<uikit::Application>& application,
      const std::shared_ptr<uikit::Window>& window) override;
  bool openURL(const std::shared_ptr<uikit::Application>& application, const foundation::Url& url,
               const uikit::OpenURLOptions& options) override;
  bool continueUserActivity(const std::shared_ptr<uikit::Application>& application,
                            const std::shared_ptr<uikit::UserActivity>& userActivity,
                            uikit::RestorationHandler restorationHandler) override;
  void didRegisterUserNotificationSettings(
      const std::shared_ptr<uikit::Application>& application,
      const std::shared_ptr<const uikit::UserNotificationSettings>& notificationSettings) override;
  void didRegisterForRemoteNotificationsWithDeviceToken(
      const std::shared_ptr<uikit::Application>& application,
      const foundation::Data& deviceToken) override;
  void didReceiveRemoteNotification(const std::shared_ptr<uikit::Application>& application,
                                    const foundation::Dictionary& userInfo,
                                    uikit::FetchCompletionHandler completionHandler) override;
  void didFailToRegisterForRemoteNotificationsWithError(
      const std::shared_ptr<uikit::Application>& application,
      const foundation::Error& error) override;

  const std::shared_ptr<ReactNativeDelegate>& reactNativeDelegate() const {
    return reactNativeDelegate_;
  }
  const std::shared_ptr<rn::ReactNativeFactory>& reactNativeFactory() const {
    return reactNativeFactory_;
  }

 private:
  std::shared_ptr<uikit::Window> window_;
  std::shared_ptr<ReactNativeDelegate> reactNativeDelegate_;
  std::shared_ptr<rn::ReactNativeFactory> reactNativeFactory_;
};
