/*
 * Turns the system's application callbacks into calls on the SDK modules. The launch callback is
 * the only one that builds state: it reads two texts from the information dictionary, sets up the
 * services, and then creates the host objects and window that React Native is started with. The
 * later callbacks read none of that state; each checks for the main queue and makes one call to a
 * module's static function. Where the system supplies a handler, a small wrapper goes to the
 * module in its place.
 */
#include "app/app_delegate.h"

#include <string>

#include "platform/dispatch/queue_check.h"
#include "platform/foundation/bundle.h"
#include "platform/react_native/dependency_provider.h"
#include "platform/react_native/i18n_manager.h"
#include "platform/react_native/linking_manager.h"
#include "platform/sdk/cast.h"
#include "platform/sdk/facebook.h"
#include "platform/sdk/firebase.h"
#include "platform/sdk/orientation_locker.h"
#include "platform/sdk/push_notification.h"
#include "platform/uikit/class_registry.h"
#include "platform/uikit/color.h"
#include "platform/uikit/screen.h"

// `main` names the delegate class only by the string "AppDelegate". This registration makes the
// class available under that name, so a renamed class needs the string in `main` changed with it.
UIKIT_REGISTER_CLASS(AppDelegate);

namespace {

// The information dictionary's text under `key` when it is present, a text and not empty.
std::optional<std::string> nonEmptyInfoText(const char* key) {
  // A missing key gives a null value, and a value that is not a text gives a null from `asString`.
  // Both therefore end like an empty text: a number stored under the Facebook key, for instance,
  // leaves that SDK's launch entry uncalled.
  const auto* value = foundation::Bundle::mainBundle()->objectForInfoDictionaryKey(key);
  const auto* text = value ? value->asString() : nullptr;
  if (!text || text->empty()) return std::nullopt;
  return *text;
}

// The launch options as React Native takes them: a plain dictionary with the same keys and the
// same values, or none.
std::optional<uikit::LaunchOptions> reactNativeLaunchOptions(
    const std::optional<uikit::LaunchOptions>& launchOptions) {
  // Absent options stay absent instead of becoming an empty dictionary, so the two cases remain
  // distinct for React Native.
  if (!launchOptions) return std::nullopt;
  return uikit::LaunchOptions(launchOptions->begin(), launchOptions->end());
}

}  // namespace

// All three members stay null until the launch callback fills them, so the accessors return null
// pointers before that.
AppDelegate::AppDelegate()
    : window_(nullptr), reactNativeDelegate_(nullptr), reactNativeFactory_(nullptr) {}

bool AppDelegate::didFinishLaunchingWithOptions(
    const std::shared_ptr<uikit::Application>& application,
    const std::optional<uikit::LaunchOptions>& launchOptions) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  // 1-2. The cast sender, for the configured receiver or the built-in one.
  const std::string receiverApplicationId =
      nonEmptyInfoText(kReceiverIdKey).value_or(sdk::cast::kDefaultMediaReceiverApplicationID);
  // The receiver is settled by now: a configured "ABCD1234" is used as it stands, while an absent
  // or empty entry has been replaced through `value_or`. Criteria and options are shared as const
  // and moved onward, so this function keeps no handle on either.
  auto criteria = std::make_shared<const sdk::cast::DiscoveryCriteria>(receiverApplicationId);
  auto options = std::make_shared<const sdk::cast::CastOptions>(std::move(criteria));
  sdk::cast::CastContext::setSharedInstanceWithOptions(std::move(options));

  // 3. The Facebook SDK, when the app has an identifier (only tested, not passed on).
  if (nonEmptyInfoText(kFacebookAppIdKey)) {
    // Nothing this call returns is read, so it cannot change the launch result.
    sdk::facebook::ApplicationDelegate::sharedInstance()->didFinishLaunchingWithOptions(
        application, launchOptions);
  }

  // 4-5. App services and layout direction.
  sdk::firebase::App::configure();
  // This permits right-to-left layout without forcing it, and comes before the start in step 9 so
  // that the first layout already runs under it.
  rn::I18nUtil::sharedInstance()->allowRTL(true);

  // 6-7. The host objects; the provider is attached before React Native starts.
  auto reactNativeDelegate = std::make_shared<ReactNativeDelegate>();
  // The factory's hold on the delegate is weak, so the local pointer keeps the delegate alive here
  // and the member takes over below. Without that member the delegate would be destroyed when this
  // function returns.
  auto reactNativeFactory = std::make_shared<rn::ReactNativeFactory>(reactNativeDelegate);
  reactNativeDelegate->setDependencyProvider(std::make_shared<rn::AppDependencyProvider>());
  reactNativeDelegate_ = std::move(reactNativeDelegate);
  reactNativeFactory_ = std::move(reactNativeFactory);

  // 8. The window. The root view controller's view is asked to be black; there is no controller
  // yet, so the request has no effect and the root view keeps React Native's colour.
  setWindow(std::make_shared<uikit::Window>(uikit::Screen::mainScreen()->bounds()));
  if (const auto& root = window()->rootViewController())
    root->view()->setBackgroundColor(uikit::Color::black());

  // 9. React Native.
  reactNativeFactory_->startReactNativeWithModuleName(kRootComponentName, window(),
                                                      reactNativeLaunchOptions(launchOptions));
  // No step above feeds into this value: the launch is accepted whichever optional steps ran.
  return true;
}

uikit::InterfaceOrientationMask AppDelegate::supportedInterfaceOrientationsForWindow(
    const std::shared_ptr<uikit::Application>&, const std::shared_ptr<uikit::Window>&) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  // The mask is read afresh on each query and nothing is cached here, so a change in the locker
  // shows at the system's next query. Every window gets the same answer.
  return sdk::Orientation::getOrientation();
}

bool AppDelegate::openURL(const std::shared_ptr<uikit::Application>& application,
                          const foundation::Url& url, const uikit::OpenURLOptions& options) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  return rn::LinkingManager::applicationOpenURL(
      application, url, uikit::OpenURLOptions(options.begin(), options.end()));
}

bool AppDelegate::continueUserActivity(const std::shared_ptr<uikit::Application>& application,
                                       const std::shared_ptr<uikit::UserActivity>& userActivity,
                                       uikit::RestorationHandler restorationHandler) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  // The handler is moved into the closure, so the module may keep the wrapper and call it after
  // this method has returned. The test inside makes a call do nothing when the system gave no
  // handler.
  return rn::LinkingManager::applicationContinueUserActivity(
      application, userActivity,
      [restorationHandler = std::move(restorationHandler)](
          std::optional<std::vector<std::shared_ptr<uikit::Responder>>> restoringObjects) {
        if (restorationHandler) restorationHandler(std::move(restoringObjects));
      });
}

void AppDelegate::didRegisterUserNotificationSettings(
    const std::shared_ptr<uikit::Application>&,
    const std::shared_ptr<const uikit::UserNotificationSettings>& notificationSettings) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  sdk::RNCPushNotificationIOS::didRegisterUserNotificationSettings(notificationSettings);
}

void AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(
    const std::shared_ptr<uikit::Application>&, const foundation::Data& deviceToken) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  sdk::RNCPushNotificationIOS::didRegisterForRemoteNotificationsWithDeviceToken(deviceToken);
}

void AppDelegate::didReceiveRemoteNotification(const std::shared_ptr<uikit::Application>&,
                                               const foundation::Dictionary& userInfo,
                                               uikit::FetchCompletionHandler completionHandler) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  // The module gets its own copy of the payload. The system waits for the fetch result, which
  // reaches it only if the module calls the wrapper, because nothing here reports one on the
  // module's behalf.
  sdk::RNCPushNotificationIOS::didReceiveRemoteNotification(
      foundation::Dictionary(userInfo.begin(), userInfo.end()),
      [completionHandler = std::move(completionHandler)](uikit::BackgroundFetchResult result) {
        if (completionHandler) completionHandler(result);
      });
}

void AppDelegate::didFailToRegisterForRemoteNotificationsWithError(
    const std::shared_ptr<uikit::Application>&, const foundation::Error& error) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  sdk::RNCPushNotificationIOS::didFailToRegisterForRemoteNotificationsWithError(error);
}
