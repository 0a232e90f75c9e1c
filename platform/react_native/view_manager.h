// ViewManager: the base of a bridge module that makes one kind of native view for JavaScript.
//
// Beside the class-level members of every bridge module (bridge_module.h) a view-manager class
// declares its view properties, each under its name with a type and a setter:
//   static std::vector<ViewProperty> viewProperties();
// Its component name is its module name without the trailing "Manager" ("VastPlayerManager"
// makes the component "VastPlayer"). All view managers share one serial method queue, the
// UI-manager queue; their exported methods are the component's commands.
//
// Ownership: like every module, owned by the bridge; it refers to the bridge weakly (`bridge()`).
// The views it makes belong to whoever it gives them to (the UI manager).
//
// Threads: `view` and every property setter run on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/url.h"
#include "platform/react_native/bridge_module.h"
#include "platform/react_native/convert.h"
#include "platform/react_native/method_record.h"
#include "platform/react_native/value.h"
#include "platform/uikit/view.h"

namespace rn {

// A direct-event callback: a view calls it, any number of times and from the main thread, with
// the event body; JavaScript receives the body in the component's handler of that name.
// Empty when the property holds no handler.
using DirectEventBlock = std::function<void(Object body)>;

struct ViewProperty {
  std::string name;
  std::string typeName;  // "NSNumber", "NSString", "BOOL", "NSDictionary", "NSArray", "NSURL",
                         // "RCTDirectEventBlock" or "id"
  // Converts `value` to the declared type and sets it on `view`; null clears the property.
  // False when the value does not convert or the view is not of the setter's class: nothing
  // was set.
  std::function<bool(uikit::View& view, const Value& value)> set;
};

namespace detail {

// Property types, converted by the argument table (method_record.h): a property of type
// std::optional<X> clears on null and undefined; any other value must convert as an argument of
// that type to a value, or it is refused (a value of another kind, a text that gives no URL).
template <class T>
struct Property;
template <class X>
struct Property<std::optional<X>> {
  using Nullable = Argument<std::optional<X>>;
  static constexpr std::string_view kTypeName = Nullable::kTypeName;
  static std::optional<std::optional<X>> convert(const Value& v) {
    if (v.isNullish()) return std::optional<X>();
    auto converted = Nullable::convert(v);
    if (!converted || !*converted) return std::nullopt;
    return converted;
  }
};
// The one property that is no argument type: a handler for direct events.
template <>
struct Property<DirectEventBlock> {
  static constexpr std::string_view kTypeName = "RCTDirectEventBlock";
  static std::optional<DirectEventBlock> convert(const Value& v) {
    if (v.isNullish()) return DirectEventBlock();
    const Function* fn = v.asFunction();
    if (!fn || !*fn) return std::nullopt;
    return DirectEventBlock([fn = *fn](Object body) { fn({Value(std::move(body))}); });
  }
};
template <>
struct Property<Value> : Argument<Value> {};

}  // namespace detail

// A property of views of class V whose setter takes T, one of: std::optional<double> (NSNumber),
// std::optional<std::string> (NSString), std::optional<bool> (BOOL), std::optional<rn::Object>
// (NSDictionary), std::optional<rn::Array> (NSArray), std::optional<foundation::Url> (NSURL),
// rn::DirectEventBlock (RCTDirectEventBlock) or rn::Value (id, as given).
template <class V, class T, class F>
ViewProperty viewProperty(std::string name, F setter) {
  using P = detail::Property<std::decay_t<T>>;
  return ViewProperty{std::move(name), std::string(P::kTypeName),
                      [setter = std::move(setter)](uikit::View& view, const Value& value) {
                        auto* target = dynamic_cast<V*>(&view);
                        if (!target) return false;
                        auto converted = P::convert(value);
                        if (!converted) return false;
                        setter(*target, std::move(*converted));
                        return true;
                      }};
}
template <class V, class T>
ViewProperty viewProperty(std::string name, void (V::*setter)(T)) {
  return viewProperty<V, T>(std::move(name), [setter](V& view, std::decay_t<T> value) {
    (view.*setter)(std::move(value));
  });
}

class ViewManager : public BridgeModule {
 public:
  static std::vector<ViewProperty> viewProperties() { return {}; }

  // A new view for React Native, which owns it. Main thread.
  virtual std::shared_ptr<uikit::View> view() = 0;

  // The component name (module name without the trailing "Manager").
  const std::string& componentName() const { return componentName_; }
  // The properties declared by the class, as the bridge gathered them.
  const std::vector<ViewProperty>& declaredViewProperties() const { return viewProperties_; }

 private:
  friend class Bridge;
  // Set by the bridge before the manager is used.
  std::string componentName_;
  std::vector<ViewProperty> viewProperties_;
};

}  // namespace rn
