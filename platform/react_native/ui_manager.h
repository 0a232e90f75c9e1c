// UIManager: the registry of the native views that React Native made, by React tag, and the road
// of view commands to their view managers.
//
// The bridge makes one UIManager per bridge, besides the registered modules; JavaScript finds it
// as the module "UIManager" with the exported methods `createView(reactTag, viewName, rootTag,
// props)`, `updateView(reactTag, viewName, props)` and `dispatchViewManagerCommand(reactTag,
// commandID, commandArgs)`. Its method queue is the main queue.
//
// Views: `createView` asks the view manager of the component for a new view (its `view()`
// factory), registers it under the tag and sets its properties. Setting properties: each prop
// that the manager declares is converted to its declared type and set through its setter (null
// clears it); props that are not declared are ignored; a value that does not convert is not set
// and logs a warning. A direct-event prop takes a function value and stores a callback that the
// view may call any number of times with a dictionary body.
//
// Commands: `dispatchViewManagerCommand` finds the method of the view's manager by its JavaScript
// name, or by its index among the manager's methods when the command is a number, and calls it
// through the bridge (on the manager's method queue) with the tag followed by the arguments. An
// unknown command, or a tag without a view, logs a warning.
//
// Threads: the view registry (`viewForReactTag`, `createView`, `updateView`, `removeView`) is
// main-thread only. `dispatchViewManagerCommand` may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/mutex.h"
#include "platform/react_native/bridge_module.h"
#include "platform/react_native/value.h"
#include "platform/uikit/view.h"

namespace rn {

using ReactTag = std::int64_t;

class UIManager : public BridgeModule {
 public:
  static std::string moduleName() { return "UIManager"; }
  static bool requiresMainQueueSetup() { return true; }
  static std::vector<ExportedMethod> exportedMethods();
  // The serial queue that all view managers share.
  static constexpr char kViewManagerQueueLabel[] = "com.facebook.react.ShadowQueue";

  dispatch::QueuePtr methodQueue() const override { return dispatch::mainQueue(); }

  // The view registered under `reactTag`, or null. Main thread.
  std::shared_ptr<uikit::View> viewForReactTag(ReactTag reactTag) const;

  // Makes a view of the component `viewName` and registers it under `reactTag`, replacing a view
  // registered there before; then sets `props`. Null (with a warning) when there is no such
  // component or its manager makes no view. Main thread.
  std::shared_ptr<uikit::View> createView(ReactTag reactTag, const std::string& viewName,
                                          const Object& props);
  // Sets `props` on the view under `reactTag`; a warning when there is none. Main thread.
  void updateView(ReactTag reactTag, const Object& props);
  // Forgets the view under `reactTag`. Main thread.
  void removeView(ReactTag reactTag);

  // Calls the command `commandId` (text: a JavaScript method name; number: an index) of the
  // manager of the view under `reactTag` with the tag followed by `args`. The error text when the
  // command cannot be called (also written to the log); none when it was queued. Any thread.
  std::optional<std::string> dispatchViewManagerCommand(ReactTag reactTag, const Value& commandId,
                                                        Array args);

 private:
  // The exported methods' native side; they run on the main queue.
  void createViewMethod(ReactTag reactTag, std::optional<std::string> viewName, ReactTag rootTag,
                        std::optional<Object> props);
  void updateViewMethod(ReactTag reactTag, std::optional<std::string> viewName,
                        std::optional<Object> props);
  void dispatchViewManagerCommandMethod(ReactTag reactTag, Value commandId,
                                        std::optional<Array> commandArgs);
  void setProps(const std::string& componentName, uikit::View& view, const Object& props);

  struct Entry {
    std::shared_ptr<uikit::View> view;
    std::string componentName;
  };
  std::map<ReactTag, Entry> views_;  // main thread only
  mutable dispatch::Mutex componentsMutex_;
  std::map<ReactTag, std::string> componentsByTag_ GUARDED_BY(componentsMutex_);
};

}  // namespace rn
