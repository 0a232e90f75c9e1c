// BridgeModule: the base of every native module that JavaScript reaches through the bridge.
//
// A module class declares its JavaScript surface at class level, by static members that hide the
// defaults below, and registers itself at load time (module_registry.h):
//   static std::string moduleName();             // empty: the class name
//   static bool requiresMainQueueSetup();        // true: created on the main queue
//   static std::vector<ExportedMethod> exportedMethods();  // records in order
//
// Ownership: the bridge creates one instance per bridge, owns it through std::shared_ptr and
// releases it when it is invalidated; work queued for the module may keep it alive a little
// longer. A module refers to its bridge weakly.
//
// Threads: the bridge gives the module its name, bridge and method queue before anything else
// touches it; from then on these accessors may be called from any thread. Exported methods run
// on `methodQueue()`, one at a time when that queue is serial.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/react_native/method_record.h"

namespace rn {

class Bridge;

class BridgeModule : public std::enable_shared_from_this<BridgeModule> {
 public:
  // Class-level defaults; a module class hides the ones it answers differently.
  static std::string moduleName() { return ""; }
  static bool requiresMainQueueSetup() { return false; }
  static std::vector<ExportedMethod> exportedMethods() { return {}; }

  BridgeModule() = default;
  virtual ~BridgeModule() = default;
  BridgeModule(const BridgeModule&) = delete;
  BridgeModule& operator=(const BridgeModule&) = delete;

  // The queue on which the bridge runs this module's methods. A module that wants a particular
  // queue overrides this; otherwise it answers what the bridge assigned: for a view manager the
  // shared UI-manager queue, for any other module a serial queue of its own labelled
  // "com.facebook.react.NAMEQueue". Null before the bridge has set the module up.
  virtual dispatch::QueuePtr methodQueue() const { return assignedMethodQueue_; }

  // The name under which JavaScript finds the module (after the name rule of the registry).
  const std::string& name() const { return name_; }

  // The bridge that created the module; null once it is gone.
  std::shared_ptr<Bridge> bridge() const { return bridge_.lock(); }

  // Called once on the method queue when the bridge is invalidated. Default: nothing.
  virtual void invalidate() {}

 private:
  friend class Bridge;
  // Set by the bridge before the module is used; not changed afterwards.
  std::string name_;
  std::weak_ptr<Bridge> bridge_;
  dispatch::QueuePtr assignedMethodQueue_;
};

}  // namespace rn
