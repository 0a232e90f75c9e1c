/*
 * Publishes a bridge's modules to JavaScript and carries calls one way and results and events the
 * other. bindBridge takes the module descriptions at once, then builds the JavaScript objects in a
 * task posted to the runtime. Each function made there goes through callNative, which converts the
 * arguments, calls the bridge and turns the outcome into a return value, a promise or an
 * exception. Promise results come back later through settle, which returns to the JavaScript queue
 * before touching the context.
 */
#include "platform/javascript/js_bridge_binding.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/javascript/js_native_function.h"
#include "platform/javascript/js_value_convert.h"

namespace js {

namespace {

using rn::Bridge;
using rn::CallResult;
using rn::MethodDescription;
using rn::MethodKind;
using rn::ModuleDescription;
using rn::PromiseCallbacks;
using rn::PromiseRejection;
using rn::Value;
using rn::ViewManagerDescription;

// What one JavaScript function needs to find its native method. Each function holds its own copy,
// and the weak pointer keeps a surviving function from keeping the bridge alive.
struct MethodBinding {
  std::weak_ptr<Bridge> bridge;
  std::string moduleName;
  MethodDescription method;
};

// Settles `function` (a resolve or reject function of a deferred promise) with the value that
// `makeArgument` builds, on the JavaScript queue.
template <class MakeArgument>
void settle(const std::shared_ptr<JsSharedValue>& function, MakeArgument makeArgument) {
  // The caller may be on any thread, so both the building of the argument and the call wait for
  // the function's own queue. If the runtime or its context is gone by then, the task returns
  // quietly and the promise stays pending.
  dispatch::async(function->queue(), [function, makeArgument = std::move(makeArgument)] {
    auto runtime = function->runtime().lock();
    JSContextRef ctx = runtime ? runtime->context() : nullptr;
    if (!ctx) return;
    JsLockScope lock(ctx);
    JSValueRef argument = makeArgument(ctx, *runtime);
    runtime->call(ctx, function->object(), nullptr, std::span(&argument, 1));
  });
}

// Builds the Error a promise is rejected with. `code` is set on every rejection, while `domain`
// and `userInfo` appear only when the rejection carries a native error, so JavaScript must expect
// them to be missing.
JSValueRef rejectionError(JSContextRef ctx, const PromiseRejection& rejection, JsRuntime& runtime) {
  static const JsStaticString kCode("code");
  static const JsStaticString kDomain("domain");
  static const JsStaticString kUserInfo("userInfo");
  JSObjectRef error = makeError(ctx, rejection.message);
  setProperty(ctx, error, kCode.get(), makeString(ctx, rejection.code));
  if (rejection.error) {
    setProperty(ctx, error, kDomain.get(), makeString(ctx, rejection.error->domain));
    setProperty(ctx, error, kUserInfo.get(),
                toJsValue(ctx, Value(rejection.error->userInfo), runtime));
  }
  return error;
}

// Returns null both for a failure and for an async method, which has no result; only a failure
// comes with `*exception` set.
JSValueRef callNative(JsRuntime& runtime, const MethodBinding& binding, JSContextRef ctx,
                      std::span<const JSValueRef> arguments, JSValueRef* exception) {
  auto bridge = binding.bridge.lock();
  if (!bridge) {
    *exception =
        makeError(ctx, binding.moduleName + "." + binding.method.jsName + ": the bridge is gone");
    return nullptr;
  }
  // Conversion comes before the promise is made, so a bad argument throws at the call site and
  // never reaches the bridge.
  auto values = argumentsToValues(ctx, arguments, runtime,
                                  binding.moduleName + "." + binding.method.jsName, exception);
  if (!values) return nullptr;

  JSObjectRef promise = nullptr;
  std::optional<PromiseCallbacks> callbacks;
  if (binding.method.kind == MethodKind::promise) {
    JSObjectRef resolve = nullptr;
    JSObjectRef reject = nullptr;
    promise = JSObjectMakeDeferredPromise(ctx, &resolve, &reject, nullptr);
    // The callbacks can run long after this call has returned, so they hold shared handles instead
    // of the bare function references.
    auto resolveHandle = std::make_shared<JsSharedValue>(ctx, resolve, runtime);
    auto rejectHandle = std::make_shared<JsSharedValue>(ctx, reject, runtime);
    callbacks = PromiseCallbacks{
        [resolveHandle](Value value) {
          // Sharing the value lets copies of the queued task point to one Value. It becomes a
          // JavaScript value only inside the task, where the context is locked.
          auto held = std::make_shared<const Value>(std::move(value));
          settle(resolveHandle, [held](JSContextRef ctx, JsRuntime& runtime) {
            return toJsValue(ctx, *held, runtime);
          });
        },
        [rejectHandle](PromiseRejection rejection) {
          settle(rejectHandle,
                 [rejection = std::move(rejection)](JSContextRef ctx, JsRuntime& runtime) {
                   return rejectionError(ctx, rejection, runtime);
                 });
        }};
  }

  CallResult result = bridge->callMethod(binding.moduleName, binding.method.jsName,
                                         std::move(*values), std::move(callbacks));
  // A call the bridge refuses throws even for a promise method: the new promise is dropped, and
  // the caller sees an exception, not a rejection.
  if (!result.ok()) {
    *exception = makeError(ctx, *result.error);
    return nullptr;
  }
  switch (binding.method.kind) {
    case MethodKind::sync:
      return toJsValue(ctx, result.value, runtime);
    case MethodKind::promise:
      return promise;
    case MethodKind::async:
      return nullptr;
  }
  return nullptr;
}

// { Commands: {name: index}, NativeProps: {name: type} } of a view manager, as
// UIManager.getViewManagerConfig answers it.
JSObjectRef viewManagerConfig(JSContextRef ctx, const ViewManagerDescription& manager) {
  // A command's number is its position in the list: commands "focus", "blur" give {focus: 0, blur:
  // 1}. Reordering the list changes the numbers JavaScript sees.
  JSObjectRef commands = JSObjectMake(ctx, nullptr, nullptr);
  for (std::size_t i = 0; i < manager.commands.size(); ++i) {
    setProperty(ctx, commands, manager.commands[i], JSValueMakeNumber(ctx, static_cast<double>(i)));
  }
  JSObjectRef props = JSObjectMake(ctx, nullptr, nullptr);
  for (const auto& property : manager.properties) {
    setProperty(ctx, props, property.name, makeString(ctx, property.typeName));
  }
  JSObjectRef config = JSObjectMake(ctx, nullptr, nullptr);
  setProperty(ctx, config, "Commands", commands);
  setProperty(ctx, config, "NativeProps", props);
  return config;
}

}  // namespace

void bindBridge(JsRuntime& runtime, const std::shared_ptr<Bridge>& bridge) {
  if (!bridge) return;
  bridge->setEventDispatcher(
      [weak = runtime.weak_from_this()](const std::string& eventName, Value body) {
        if (auto self = weak.lock()) self->emitDeviceEvent(eventName, std::move(body));
      });
  // The descriptions are copied on the calling thread, so modules added to the bridge afterwards
  // do not appear. The task holds the runtime strongly until it has run, but the bridge only
  // weakly.
  runtime.post([self = runtime.shared_from_this(), weakBridge = std::weak_ptr<Bridge>(bridge),
                descriptions = bridge->moduleDescriptions()](JSContextRef ctx) {
    static const JsStaticString kNativeModules("NativeModules");
    JsLockScope lock(ctx);
    JSObjectRef nativeModules =
        asObject(ctx, getProperty(ctx, self->reactNative(ctx), kNativeModules.get()));
    if (!nativeModules) return;
    JSObjectRef configs = JSObjectMake(ctx, nullptr, nullptr);
    for (const ModuleDescription& description : descriptions) {
      JSObjectRef module = JSObjectMake(ctx, nullptr, nullptr);
      for (const MethodDescription& method : description.methods) {
        // The runtime owns the context that owns this function: `runtime` outlives it.
        JsRuntime* runtime = self.get();
        // A strong runtime pointer in the function would close a cycle through the context and
        // keep both alive, hence the raw pointer beside a weak bridge.
        MethodBinding binding{weakBridge, description.name, method};
        setProperty(ctx, module, method.jsName,
                    makeFunction(ctx, method.jsName,
                                 [runtime, binding = std::move(binding)](
                                     JSContextRef ctx, JSObjectRef,
                                     std::span<const JSValueRef> arguments, JSValueRef* exception) {
                                   return callNative(*runtime, binding, ctx, arguments, exception);
                                 }));
      }
      setProperty(ctx, nativeModules, description.name, module);
      // Configs are keyed by component name, which may differ from the module name used in
      // NativeModules.
      if (description.viewManager) {
        setProperty(ctx, configs, description.viewManager->componentName,
                    viewManagerConfig(ctx, *description.viewManager));
      }
    }
    // Runs once after the loop, with an empty object when no module has a view manager.
    self->setViewManagerConfigs(ctx, configs);
  });
}

}  // namespace js
