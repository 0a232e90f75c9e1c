/*
 * Connects the JavaScript component to `VastPlayer` views. Property setters receive the view
 * directly, whereas the commands receive only a numeric tag and must look the view up. Both
 * commands share `scheduleOnView`, which moves the lookup and the call to the main queue and
 * differs between them only in the name used for warnings and the member function to run.
 */
#include "app/vast_player_manager.h"

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/queue_check.h"
#include "platform/react_native/bridge.h"
#include "platform/react_native/convert.h"
#include "platform/react_native/log.h"
#include "platform/react_native/module_registry.h"
#include "platform/react_native/ui_manager.h"

RN_EXPORT_MODULE(VastPlayerManager);

std::vector<rn::ExportedMethod> VastPlayerManager::exportedMethods() {
  return {
      rn::method({"", "contentDidFinishPlaying:(nonnull NSNumber *)node", false},
                 &VastPlayerManager::contentDidFinishPlaying),
      rn::method({"", "destroyAds:(nonnull NSNumber *)node", false},
                 &VastPlayerManager::destroyAds),
  };
}

std::vector<rn::ViewProperty> VastPlayerManager::viewProperties() {
  return {
      rn::viewProperty<VastPlayer, std::optional<double>>(
          "contentCurrentTime",
          [](VastPlayer& view, std::optional<double> time) {
            // A present number is stored as the variant's double, even a whole one: 12 becomes
            // 12.0, although a new view starts with the integer 0. An absent value clears the time
            // instead of resetting it to 0.
            view.setContentCurrentTime(time ? std::optional<VastPlayer::Number>(*time)
                                            : std::nullopt);
          }),
      rn::viewProperty<VastPlayer, std::optional<std::string>>(
          "adTagUrl", [](VastPlayer& view,
                         std::optional<std::string> url) { view.setAdTagUrl(std::move(url)); }),
      rn::viewProperty<VastPlayer, rn::DirectEventBlock>(
          "onResumeRequest",
          [](VastPlayer& view, rn::DirectEventBlock handler) {
            view.setOnResumeRequest(std::move(handler));
          }),
      rn::viewProperty<VastPlayer, rn::DirectEventBlock>(
          "onPauseRequest",
          [](VastPlayer& view, rn::DirectEventBlock handler) {
            view.setOnPauseRequest(std::move(handler));
          }),
  };
}

std::shared_ptr<uikit::View> VastPlayerManager::view() {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  return makeView<VastPlayer>();
}

void VastPlayerManager::contentDidFinishPlaying(double node) {
  // The step is a pointer to a virtual member, so a derived view's override is the one that runs.
  scheduleOnView(node, "contentDidFinishPlaying", &VastPlayer::handleContentDidFinishPlaying);
}

void VastPlayerManager::destroyAds(double node) {
  scheduleOnView(node, "destroyAds", &VastPlayer::handleDestroyAds);
}

void VastPlayerManager::scheduleOnView(double node, const char* command,
                                       void (VastPlayer::*step)()) {
  // The manager must already be owned by a shared pointer, or `shared_from_this` throws.
  auto self = std::static_pointer_cast<VastPlayerManager>(shared_from_this());
  // `command` is captured as a bare pointer, which holds because both callers pass string
  // literals; a temporary string's buffer would be gone when the item runs.
  dispatch::async(dispatch::mainQueue(), [self = std::move(self), node, command, step] {
    DCHECK_ON_QUEUE(dispatch::mainQueue());
    const std::string what = std::string("VastPlayerManager.") + command + ": ";
    const auto bridge = self->bridge();
    // Bridge and UI manager are fetched when the item runs, not when it is queued, so one that
    // disappears in between ends in the warning.
    const auto uiManager = bridge ? bridge->uiManager() : nullptr;
    if (!uiManager) {
      rn::logWarning(what + "there is no bridge with a UI manager");
      return;
    }
    // JavaScript numbers include NaN, the infinities and values beyond int64: the clamping
    // conversion gives each a tag (NaN gives 0) where a plain cast would be undefined.
    const rn::ReactTag tag = rn::toInteger(rn::Value(node)).value_or(0);
    // The cast gives null both for an unknown tag and for another kind of view, so one test covers
    // the two.
    const auto player = std::dynamic_pointer_cast<VastPlayer>(uiManager->viewForReactTag(tag));
    if (!player) {
      rn::logWarning(what + "no VastPlayer is registered under the tag " + std::to_string(tag));
      return;
    }
    ((*player).*step)();
  });
}
