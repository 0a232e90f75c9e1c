// I18nUtil and the module "I18nManager": right-to-left layout.
//
// I18nUtil is the shared internationalisation utility: whether right-to-left layout is allowed
// (`allowRTL`, off until the app allows it), forced (`forceRTL`, for testing layouts), whether
// left and right swap in right-to-left layout (on by default), and the app's language ("en"
// unless set). `isRTL` is true when right-to-left is forced, or allowed and the app's language
// is written right to left.
//
// The module gives JavaScript the same: `allowRTL(flag)`, `forceRTL(flag)`,
// `swapLeftAndRightInRTL(flag)` and the synchronous `getConstants()`, which answers
// {isRTL, doLeftAndRightSwapInRTL, localeIdentifier}.
//
// Threads: I18nUtil may be used from any thread; the shared one lives for the whole process.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/mutex.h"
#include "platform/react_native/bridge_module.h"
#include "platform/react_native/method_record.h"

namespace rn {

class I18nUtil {
 public:
  static std::shared_ptr<I18nUtil> sharedInstance();

  void allowRTL(bool allow) { rtlAllowed_.store(allow); }
  bool isRTLAllowed() const { return rtlAllowed_.load(); }
  void forceRTL(bool force) { rtlForced_.store(force); }
  bool isRTLForced() const { return rtlForced_.load(); }
  void swapLeftAndRightInRTL(bool swap) { swapLeftAndRight_.store(swap); }
  bool doLeftAndRightSwapInRTL() const { return swapLeftAndRight_.load(); }

  // A language tag such as "en", "ar" or "he-IL".
  void setApplicationLanguage(std::string language);
  std::string applicationLanguage() const;
  bool isApplicationLanguageRTL() const;

  bool isRTL() const { return isRTLForced() || (isRTLAllowed() && isApplicationLanguageRTL()); }

 private:
  std::atomic<bool> rtlAllowed_{false};
  std::atomic<bool> rtlForced_{false};
  std::atomic<bool> swapLeftAndRight_{true};
  mutable dispatch::Mutex languageMutex_;
  std::string language_ GUARDED_BY(languageMutex_) = "en";
};

class I18nManager : public BridgeModule {
 public:
  static std::vector<ExportedMethod> exportedMethods();

  void allowRTL(bool value);
  void forceRTL(bool value);
  void swapLeftAndRightInRTL(bool value);
  Value getConstants();
};

}  // namespace rn
