/*
 * Keeps the set of allowed orientations in one atomic mask, which JavaScript replaces through the
 * lock and unlock methods. Each of those checks that it is on the main queue and stores a fixed
 * mask through setOrientation; getOrientation reads the latest one. The mask belongs to the
 * process and not to a module instance, so a new instance finds the last lock still in force.
 */
#include "platform/sdk/orientation_locker.h"

#include <atomic>
#include <cstdint>

#include "platform/dispatch/queue_check.h"
#include "platform/react_native/module_registry.h"

namespace sdk {

RN_EXPORT_MODULE(Orientation);

namespace {

using uikit::InterfaceOrientationMask;

// Held as a plain integer and cast on the way in and out. Starting at all means that nothing is
// restricted before the first lock.
std::atomic<std::uint32_t> currentMask{static_cast<std::uint32_t>(InterfaceOrientationMask::all)};

}  // namespace

std::vector<rn::ExportedMethod> Orientation::exportedMethods() {
  // Each entry pairs a method name with the member function that runs it, so a new lock method
  // needs an entry here too.
  return {
      rn::method({"", "lockToPortrait", false}, &Orientation::lockToPortrait),
      rn::method({"", "lockToPortraitUpsideDown", false}, &Orientation::lockToPortraitUpsideDown),
      rn::method({"", "lockToLandscape", false}, &Orientation::lockToLandscape),
      rn::method({"", "lockToLandscapeLeft", false}, &Orientation::lockToLandscapeLeft),
      rn::method({"", "lockToLandscapeRight", false}, &Orientation::lockToLandscapeRight),
      rn::method({"", "lockToAllOrientationsButUpsideDown", false},
                 &Orientation::lockToAllOrientationsButUpsideDown),
      rn::method({"", "unlockAllOrientations", false}, &Orientation::unlockAllOrientations),
  };
}

InterfaceOrientationMask Orientation::getOrientation() {
  return static_cast<InterfaceOrientationMask>(currentMask.load());
}

// Replaces the whole mask and adds nothing to the old one: lockToPortrait followed by
// lockToLandscape leaves landscape alone. There is no queue check because native code may store
// from any thread.
void Orientation::setOrientation(InterfaceOrientationMask mask) {
  currentMask.store(static_cast<std::uint32_t>(mask));
}

void Orientation::lockToPortrait() {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  setOrientation(InterfaceOrientationMask::portrait);
}
void Orientation::lockToPortraitUpsideDown() {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  setOrientation(InterfaceOrientationMask::portraitUpsideDown);
}
void Orientation::lockToLandscape() {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  setOrientation(InterfaceOrientationMask::landscape);
}
void Orientation::lockToLandscapeLeft() {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  setOrientation(InterfaceOrientationMask::landscapeLeft);
}
void Orientation::lockToLandscapeRight() {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  setOrientation(InterfaceOrientationMask::landscapeRight);
}
void Orientation::lockToAllOrientationsButUpsideDown() {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  setOrientation(InterfaceOrientationMask::allButUpsideDown);
}
// Locks do not nest, so one call undoes any number of them.
void Orientation::unlockAllOrientations() {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  setOrientation(InterfaceOrientationMask::all);
}

}  // namespace sdk
