// The Facebook SDK's application-delegate entry: the shared object that the app hands its launch
// (and, in apps that sign in with Facebook, its opened URLs). The stand-in records each call in
// the call journal and keeps the launch options it was given last.
//
// The shared object lives for the whole process. Main thread only.
#pragma once

#include <memory>
#include <optional>

#include "platform/foundation/url.h"
#include "platform/uikit/application.h"
#include "platform/uikit/application_keys.h"

namespace sdk::facebook {

class ApplicationDelegate {
 public:
  static std::shared_ptr<ApplicationDelegate> sharedInstance();

  // application:didFinishLaunchingWithOptions:. Answers true.
  bool didFinishLaunchingWithOptions(const std::shared_ptr<uikit::Application>& application,
                                     const std::optional<uikit::LaunchOptions>& launchOptions);
  // application:openURL:options:. Answers false: the stand-in signs nobody in.
  bool openURL(const std::shared_ptr<uikit::Application>& application, const foundation::Url& url,
               const uikit::OpenURLOptions& options);

  // The launch options of the last launch call (none: null was given); none before any call.
  const std::optional<std::optional<uikit::LaunchOptions>>& lastLaunchOptions() const {
    return lastLaunchOptions_;
  }
  // Forgets the last launch call (tests).
  void reset() { lastLaunchOptions_.reset(); }

 private:
  std::optional<std::optional<uikit::LaunchOptions>> lastLaunchOptions_;
};

}  // namespace sdk::facebook
