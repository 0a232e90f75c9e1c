/*
 * Keeps the native views by React tag, applies properties to them and forwards commands to their
 * view managers. Views live in a map for the main thread only, and a second map, guarded by a
 * mutex, repeats just the component name of each tag so that commands can be looked up from any
 * thread. createView and removeView must change both maps together. The exported methods unwrap
 * their optional arguments and then call the public ones.
 */
#include "platform/react_native/ui_manager.h"

#include <algorithm>

#include "platform/dispatch/queue_check.h"
#include "platform/react_native/bridge.h"
#include "platform/react_native/log.h"
#include "platform/react_native/view_manager.h"

namespace rn {

std::vector<ExportedMethod> UIManager::exportedMethods() {
  // Each selector must stay in step with the parameters of its member function: nonnull tags
  // arrive as plain ReactTag, nullable arguments as std::optional.
  return {
      method({"",
              "createView:(nonnull NSNumber *)reactTag viewName:(NSString *)viewName "
              "rootTag:(nonnull NSNumber *)rootTag props:(NSDictionary *)props",
              false},
             &UIManager::createViewMethod),
      method({"",
              "updateView:(nonnull NSNumber *)reactTag viewName:(NSString *)viewName "
              "props:(NSDictionary *)props",
              false},
             &UIManager::updateViewMethod),
      method({"",
              "dispatchViewManagerCommand:(nonnull NSNumber *)reactTag commandID:(id)commandID "
              "commandArgs:(NSArray *)commandArgs",
              false},
             &UIManager::dispatchViewManagerCommandMethod),
  };
}

std::shared_ptr<uikit::View> UIManager::viewForReactTag(ReactTag reactTag) const {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  const auto found = views_.find(reactTag);
  return found == views_.end() ? nullptr : found->second.view;
}

std::shared_ptr<uikit::View> UIManager::createView(ReactTag reactTag, const std::string& viewName,
                                                   const Object& props) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  const auto bridge = this->bridge();
  // A bridge that is already gone counts as a missing manager and ends in the same warning.
  const auto manager = bridge ? bridge->viewManagerForComponent(viewName) : nullptr;
  if (!manager) {
    logWarning("No view manager is registered for the component " + viewName);
    return nullptr;
  }
  auto view = manager->view();
  if (!view) {
    logWarning(manager->name() + " made no view for React tag " + std::to_string(reactTag));
    return nullptr;
  }
  // Registered before the properties are set, so a setter can already find the view by its tag.
  views_[reactTag] = Entry{view, viewName};
  {
    // The lock covers only the map write. setProps runs after its release, since a setter that
    // dispatched a command would take the same mutex again.
    dispatch::MutexLock lock(componentsMutex_);
    componentsByTag_[reactTag] = viewName;
  }
  setProps(viewName, *view, props);
  return view;
}

void UIManager::updateView(ReactTag reactTag, const Object& props) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  const auto found = views_.find(reactTag);
  if (found == views_.end()) {
    logWarning("updateView: no view is registered under React tag " + std::to_string(reactTag));
    return;
  }
  // The copy also holds a strong reference, so the view survives the loop even if a setter removes
  // its tag.
  const Entry entry = found->second;  // a setter may change the registry
  setProps(entry.componentName, *entry.view, props);
}

void UIManager::removeView(ReactTag reactTag) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  views_.erase(reactTag);
  // A name left behind here would let commands through for a view that is gone.
  dispatch::MutexLock lock(componentsMutex_);
  componentsByTag_.erase(reactTag);
}

void UIManager::setProps(const std::string& componentName, uikit::View& view, const Object& props) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  const auto bridge = this->bridge();
  const auto manager = bridge ? bridge->viewManagerForComponent(componentName) : nullptr;
  if (!manager) return;
  const auto& declared = manager->declaredViewProperties();
  for (const auto& [name, value] : props) {
    // Captured by an init-capture: clang 14 cannot capture a structured binding.
    const auto property =
        std::find_if(declared.begin(), declared.end(),
                     [&key = name](const ViewProperty& p) { return p.name == key; });
    if (property == declared.end()) continue;  // not declared: ignored
    // A value that fails is skipped and the loop goes on, so one bad property does not block the
    // others.
    if (!property->set(view, value)) {
      logWarning("Invalid value " + value.toString() + " for the property " + name + " (" +
                 property->typeName + ") of " + componentName + "; it is not set");
    }
  }
}

std::optional<std::string> UIManager::dispatchViewManagerCommand(ReactTag reactTag,
                                                                 const Value& commandId,
                                                                 Array args) {
  // Logs the message first and then moves it into the result, so the caller gets the same text as
  // the log.
  auto fail = [](std::string message) {
    logWarning(message);
    return std::optional<std::string>(std::move(message));
  };
  // Copied out so that the mutex is free again before the calls into the bridge.
  std::string componentName;
  {
    dispatch::MutexLock lock(componentsMutex_);
    const auto found = componentsByTag_.find(reactTag);
    if (found == componentsByTag_.end()) {
      return fail("dispatchViewManagerCommand: no view is registered under React tag " +
                  std::to_string(reactTag));
    }
    componentName = found->second;
  }
  const auto bridge = this->bridge();
  const auto manager = bridge ? bridge->viewManagerForComponent(componentName) : nullptr;
  if (!manager) return fail("No view manager is registered for the component " + componentName);

  const auto commands = bridge->methodNames(manager->name());
  // Stays empty until a command matches; emptiness is the test for failure below.
  std::string command;
  if (const std::string* name = commandId.asString()) {
    if (std::find(commands.begin(), commands.end(), *name) != commands.end()) command = *name;
  } else if (const auto index = commandId.asNumber()) {
    // The range is checked first because casting a negative or too large double to size_t is
    // undefined; NaN fails here too. The cast back then rejects fractions. With 3 commands, 2
    // picks the last one, 3 is out of range, and 1.5 becomes 1, which differs from 1.5.
    if (*index >= 0 && *index < static_cast<double>(commands.size()) &&
        *index == static_cast<double>(static_cast<std::size_t>(*index))) {
      command = commands[static_cast<std::size_t>(*index)];
    }
  }
  // Reached by an unknown name, a bad index, and an id that is neither text nor number.
  if (command.empty()) {
    return fail(manager->name() + " has no command " + commandId.toString());
  }
  std::vector<Value> arguments;
  arguments.reserve(args.size() + 1);
  // The tag goes first, so the arguments [true] for tag 7 reach the method as [7, true].
  arguments.emplace_back(static_cast<double>(reactTag));
  for (auto& arg : args) arguments.push_back(std::move(arg));
  // callMethod logs its own errors.
  return bridge->callMethod(manager->name(), command, std::move(arguments)).error;
}

void UIManager::createViewMethod(ReactTag reactTag, std::optional<std::string> viewName,
                                 ReactTag rootTag, std::optional<Object> props) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  if (!viewName) {
    logWarning("createView: no view name for React tag " + std::to_string(reactTag));
    return;
  }
  // Absent props become an empty object: the view is made and no property is set.
  createView(reactTag, *viewName, props.value_or(Object()));
}

void UIManager::updateViewMethod(ReactTag reactTag, std::optional<std::string> viewName,
                                 std::optional<Object> props) {
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  updateView(reactTag, props.value_or(Object()));
}

void UIManager::dispatchViewManagerCommandMethod(ReactTag reactTag, Value commandId,
                                                 std::optional<Array> commandArgs) {
  // The returned error text can be dropped, because each failure has already been logged.
  dispatchViewManagerCommand(reactTag, commandId, commandArgs.value_or(Array()));
}

}  // namespace rn
