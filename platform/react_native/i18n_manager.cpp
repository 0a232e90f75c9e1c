/*
 * Exposes layout-direction settings to JavaScript through a module that keeps no settings here and
 * forwards each call to one process-wide I18nUtil. The application language lives there behind a
 * mutex, and the right-to-left test is worked out from it on demand.
 */
#include "platform/react_native/i18n_manager.h"

#include <array>
#include <string_view>

#include "platform/react_native/module_registry.h"

namespace rn {

RN_EXPORT_MODULE(I18nManager);

std::shared_ptr<I18nUtil> I18nUtil::sharedInstance() {
  // The pointer is allocated once and never deleted, so the instance stays usable while other
  // static objects are destroyed at exit.
  static auto* instance = new std::shared_ptr<I18nUtil>(std::make_shared<I18nUtil>());
  return *instance;
}

void I18nUtil::setApplicationLanguage(std::string language) {
  dispatch::MutexLock lock(languageMutex_);
  language_ = std::move(language);
}

std::string I18nUtil::applicationLanguage() const {
  // The language is returned as a copy made under the lock, so callers never hold a reference that
  // a later set could change.
  dispatch::MutexLock lock(languageMutex_);
  return language_;
}

bool I18nUtil::isApplicationLanguageRTL() const {
  // Languages written right to left (ISO 639 codes).
  static constexpr std::array<std::string_view, 12> kRightToLeft = {
      "ar", "arc", "ckb", "dv", "fa", "ha", "he", "khw", "ks", "ps", "ur", "yi"};
  const std::string language = applicationLanguage();
  // Only the part before the first '-' or '_' counts: "ar-EG" gives "ar", while "he" has no
  // separator and is taken whole. The view points into the local copy above, which must outlive
  // the loop.
  const std::string_view primary =
      std::string_view(language).substr(0, language.find_first_of("-_"));
  for (const auto code : kRightToLeft) {
    if (primary == code) return true;
  }
  return false;
}

std::vector<ExportedMethod> I18nManager::exportedMethods() {
  return {
      method({"", "allowRTL:(BOOL)value", false}, &I18nManager::allowRTL),
      method({"", "forceRTL:(BOOL)value", false}, &I18nManager::forceRTL),
      method({"", "swapLeftAndRightInRTL:(BOOL)value", false}, &I18nManager::swapLeftAndRightInRTL),
      method({"", "getConstants", true}, &I18nManager::getConstants),
  };
}

void I18nManager::allowRTL(bool value) { I18nUtil::sharedInstance()->allowRTL(value); }
void I18nManager::forceRTL(bool value) { I18nUtil::sharedInstance()->forceRTL(value); }
void I18nManager::swapLeftAndRightInRTL(bool value) {
  I18nUtil::sharedInstance()->swapLeftAndRightInRTL(value);
}

Value I18nManager::getConstants() {
  const auto util = I18nUtil::sharedInstance();
  // The values are read at the time of the call, so later changes do not reach an object already
  // returned.
  return Object{{"isRTL", util->isRTL()},
                {"doLeftAndRightSwapInRTL", util->doLeftAndRightSwapInRTL()},
                {"localeIdentifier", util->applicationLanguage()}};
}

}  // namespace rn
