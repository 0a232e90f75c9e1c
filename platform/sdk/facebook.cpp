/*
 * Serves one process-wide delegate object that writes its calls to the journal; the launch call
 * also keeps its options.
 */
#include "platform/sdk/facebook.h"

#include "platform/dispatch/queue_check.h"
#include "platform/sdk/call_journal.h"

namespace sdk::facebook {

std::shared_ptr<ApplicationDelegate> ApplicationDelegate::sharedInstance() {
  // Allocated once and never deleted, so the object stays usable while other statics are destroyed
  // at exit.
  static auto* instance =
      new std::shared_ptr<ApplicationDelegate>(std::make_shared<ApplicationDelegate>());
  return *instance;
}

bool ApplicationDelegate::didFinishLaunchingWithOptions(
    const std::shared_ptr<uikit::Application>&,
    const std::optional<uikit::LaunchOptions>& launchOptions) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  // Fills the outer optional even when launchOptions is empty, which tells a launch without
  // options from no launch at all.
  lastLaunchOptions_ = launchOptions;
  recordCall(kFacebookDidFinishLaunchingCall);
  return true;
}

bool ApplicationDelegate::openURL(const std::shared_ptr<uikit::Application>&,
                                  const foundation::Url&, const uikit::OpenURLOptions&) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  recordCall(kFacebookOpenURLCall);
  return false;
}

}  // namespace sdk::facebook
