// Orientation: the orientation-locker module "Orientation". JavaScript locks the interface to a
// set of orientations, or unlocks it; the class-level mask `getOrientation()` is the set it
// currently allows, which the application delegate answers the system's orientation question
// with. The mask starts as all four orientations.
//
// Exported methods: lockToPortrait, lockToPortraitUpsideDown, lockToLandscape,
// lockToLandscapeLeft, lockToLandscapeRight, lockToAllOrientationsButUpsideDown,
// unlockAllOrientations.
//
// Threads: the mask is process-wide and may be read and written from any thread; the methods
// run on the main queue.
#pragma once

#include <vector>

#include "platform/react_native/bridge_module.h"
#include "platform/react_native/method_record.h"
#include "platform/uikit/interface_orientation.h"

namespace sdk {

class Orientation : public rn::BridgeModule {
 public:
  static bool requiresMainQueueSetup() { return true; }
  static std::vector<rn::ExportedMethod> exportedMethods();

  // The orientations currently allowed.
  static uikit::InterfaceOrientationMask getOrientation();
  static void setOrientation(uikit::InterfaceOrientationMask mask);

  dispatch::QueuePtr methodQueue() const override { return dispatch::mainQueue(); }

  void lockToPortrait();
  void lockToPortraitUpsideDown();
  void lockToLandscape();
  void lockToLandscapeLeft();
  void lockToLandscapeRight();
  void lockToAllOrientationsButUpsideDown();
  void unlockAllOrientations();
};

}  // namespace sdk
