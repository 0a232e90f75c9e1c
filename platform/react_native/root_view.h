// RootView: the view that shows one running React Native application (a root component): it
// names the component, carries the initial properties it was started with, and has the root tag
// under which JavaScript renders into it. Root tags are 1, 11, 21, ... in order of creation.
//
// Owned by its view controller (std::shared_ptr); it refers to its bridge weakly. Main thread.
#pragma once

#include <memory>
#include <string>

#include "platform/react_native/bridge.h"
#include "platform/react_native/ui_manager.h"
#include "platform/react_native/value.h"
#include "platform/uikit/view.h"

namespace rn {

class RootView : public uikit::View {
 public:
  RootView(const std::shared_ptr<Bridge>& bridge, std::string moduleName, Object initialProperties);

  const std::string& moduleName() const { return moduleName_; }
  const Object& initialProperties() const { return initialProperties_; }
  ReactTag reactTag() const { return reactTag_; }
  std::shared_ptr<Bridge> bridge() const { return bridge_.lock(); }

 private:
  const std::weak_ptr<Bridge> bridge_;
  const std::string moduleName_;
  const Object initialProperties_;
  const ReactTag reactTag_;
};

}  // namespace rn
