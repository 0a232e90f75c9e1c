// VastPlayerManager: the view manager of the component "VastPlayer" (module
// "VastPlayerManager"). It makes the views (each a new VastPlayer with an empty frame whose
// `setUpAds` has run), declares their four properties (contentCurrentTime: number, adTagUrl:
// text, onResumeRequest and onPauseRequest: direct-event callbacks), and takes the two commands
// `contentDidFinishPlaying(node)` and `destroyAds(node)`.
//
// A command only schedules one work item on the main queue and returns; the work item finds the
// view registered under the React tag `node` through the bridge's UI manager and runs the view's
// `handleContentDidFinishPlaying` or `handleDestroyAds`. Work items run in the order of the
// commands. Without a bridge, without a UI manager, without a view under the tag or with a view
// that is not a VastPlayer, the work item does nothing but write a warning to the React Native
// log.
//
// Ownership: the bridge owns the manager; a waiting work item keeps it alive. The manager keeps
// no reference to the views it makes. Threads: `view` and the property setters run on the main
// thread; the commands on any thread (the UI-manager queue, or the main thread).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/vast_player.h"
#include "platform/react_native/method_record.h"
#include "platform/react_native/view_manager.h"
#include "platform/uikit/view.h"

class VastPlayerManager : public rn::ViewManager {
 public:
  static std::string moduleName() { return ""; }
  static bool requiresMainQueueSetup() { return true; }
  static std::vector<rn::ExportedMethod> exportedMethods();
  static std::vector<rn::ViewProperty> viewProperties();

  std::shared_ptr<uikit::View> view() override;

  virtual void contentDidFinishPlaying(double node);
  virtual void destroyAds(double node);

 protected:
  // The view factory's steps for a view of class V (VastPlayer or a class derived from it): a
  // new view with an empty frame, whose `setUpAds` has run.
  template <class V>
  static std::shared_ptr<V> makeView() {
    auto view = std::make_shared<V>(uikit::Rect{});
    view->setUpAds();
    return view;
  }

 private:
  void scheduleOnView(double node, const char* command, void (VastPlayer::*step)());
};
