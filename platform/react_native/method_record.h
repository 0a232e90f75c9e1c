// Exported-method records and exported methods: how a bridge module declares its JavaScript
// surface as data.
//
// A record is what the module tells React Native about one method: its JavaScript name, its
// native method text and whether it is synchronous. An exported method is a record together with
// the native callable and the conversion of each JavaScript argument, which `rn::method` derives
// from the parameter types of a member function:
//
//   JavaScript argument        parameter type                 conversion (convert.h)
//   text -> URL                std::optional<foundation::Url>  toUrl, nullable
//   text                       std::optional<std::string>      toText, nullable
//   text, not null             std::string                     toText, non-null
//   text or bytes              std::optional<rn::TextOrBytes>  toTextOrBytes, nullable
//   number, not null           double                          toNumber, non-null
//   number                     std::optional<double>           toNumber, nullable
//   number -> signed integer   int, long, long long, ...       toInteger (truncation), non-null
//   boolean                    bool                            toBool (truthiness), non-null
//   boolean                    std::optional<bool>             toBool (truthiness), nullable
//   dictionary                 std::optional<rn::Object>       toDictionary, nullable
//   array                      std::optional<rn::Array>        toArray, nullable
//   anything                   rn::Value                       as given
//
// A method whose last two parameters are PromiseResolveBlock and PromiseRejectBlock is a promise
// method; those two are not JavaScript arguments. A synchronous method (record flag set) returns
// rn::Value and runs on the caller's thread; all others return void and run on the module's
// method queue.
//
// A nullable parameter receives no value for null and undefined; for a value of another kind
// text, URL, dictionary and array parameters receive none too, while number parameters refuse
// it. The same table converts view properties (view_manager.h).
//
// Records are plain values; the templates here are used when a module class lists its methods
// (any thread, usually at bridge creation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/foundation/url.h"
#include "platform/react_native/convert.h"
#include "platform/react_native/promise.h"
#include "platform/react_native/value.h"

namespace rn {

class BridgeModule;

struct MethodRecord {
  std::string jsName;        // empty: derived from nativeMethod (see jsMethodName)
  std::string nativeMethod;  // e.g. "resolveRequest:data:contentType:"
  bool isSync = false;
};

// The JavaScript name of a record: `jsName` when it is not empty; otherwise `nativeMethod` up to
// its first colon (all of it when it has none), with surrounding blanks and line breaks trimmed.
// None when that leaves nothing, which is a registration error.
std::optional<std::string> jsMethodName(const MethodRecord& record);

enum class MethodKind { async, promise, sync };
std::string_view methodKindName(MethodKind kind);  // "async", "promise", "sync"

// A JavaScript argument that did not convert: the call is not made.
struct ArgumentError {
  std::size_t index = 0;      // of the JavaScript argument, from 0
  std::string_view typeName;  // the native parameter type, e.g. "NSNumber"
  Value::Type given = Value::Type::undefined;
};

// A call ready to run on the module's method queue (or, for a synchronous method, at once).
using Invocation = std::function<Value()>;
struct Binding {
  Invocation invocation;  // empty when `error` is set
  std::optional<ArgumentError> error;
};

struct ExportedMethod {
  MethodRecord record;
  MethodKind kind = MethodKind::async;
  std::size_t argumentCount = 0;                // JavaScript-visible arguments
  std::vector<std::string_view> argumentTypes;  // their native type names, in order
  // Converts exactly `argumentCount` arguments for `module` and binds the call. Empty for a
  // record that has no native method (React Native leaves such a method out, with a warning).
  std::function<Binding(const std::shared_ptr<BridgeModule>& module, std::vector<Value>& arguments,
                        const PromiseBlocks& promise)>
      bind;
  bool hasNativeMethod() const { return static_cast<bool>(bind); }
};

namespace detail {

template <class T>
struct Argument;  // one specialisation per supported parameter type (see the table above)

template <>
struct Argument<std::optional<foundation::Url>> {
  static constexpr std::string_view kTypeName = "NSURL";
  static std::optional<std::optional<foundation::Url>> convert(const Value& v) { return toUrl(v); }
};
template <>
struct Argument<std::string> {
  static constexpr std::string_view kTypeName = "NSString";
  // Takes the text out of the argument: bodies of several MiB arrive this way.
  static std::optional<std::string> convert(Value& v) {
    std::string* text = v.asString();
    return text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
  }
  static std::optional<std::string> convert(const Value& v) { return toText(v); }
};
template <>
struct Argument<std::optional<std::string>> {
  static constexpr std::string_view kTypeName = "NSString";
  // Always converts: anything but text gives no text.
  template <class V>
  requires std::is_same_v<std::remove_const_t<V>, Value>
  static std::optional<std::optional<std::string>> convert(V& v) {
    return std::optional<std::optional<std::string>>(Argument<std::string>::convert(v));
  }
};
template <>
struct Argument<std::optional<TextOrBytes>> {
  static constexpr std::string_view kTypeName = "NSString";
  // Always converts: anything but text or bytes gives none. Takes the text or the bytes out of
  // the argument, as for text.
  static std::optional<std::optional<TextOrBytes>> convert(Value& v) {
    std::optional<TextOrBytes> taken;
    if (std::string* text = v.asString()) {
      taken.emplace(std::in_place_type<std::string>, std::move(*text));
    } else if (Bytes* bytes = v.asBytes()) {
      taken.emplace(std::in_place_type<Bytes>, std::move(*bytes));
    }
    return std::optional<std::optional<TextOrBytes>>(std::move(taken));
  }
  static std::optional<std::optional<TextOrBytes>> convert(const Value& v) {
    return std::optional<std::optional<TextOrBytes>>(toTextOrBytes(v));
  }
};
template <>
struct Argument<double> {
  static constexpr std::string_view kTypeName = "NSNumber";
  static std::optional<double> convert(const Value& v) { return toNumber(v); }
};
template <>
struct Argument<std::optional<double>> {
  static constexpr std::string_view kTypeName = "NSNumber";
  static std::optional<std::optional<double>> convert(const Value& v) {
    if (v.isNullish()) return std::optional<double>();
    if (auto n = toNumber(v)) return n;
    return std::nullopt;
  }
};
template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) struct Argument<I> {
  static constexpr std::string_view kTypeName = "NSInteger";
  static std::optional<I> convert(const Value& v) {
    const auto n = toInteger(v);
    if (!n) return std::nullopt;
    constexpr auto lo = static_cast<std::int64_t>(std::numeric_limits<I>::min());
    constexpr auto hi = std::numeric_limits<I>::max() > std::numeric_limits<std::int64_t>::max()
                            ? std::numeric_limits<std::int64_t>::max()
                            : static_cast<std::int64_t>(std::numeric_limits<I>::max());
    return static_cast<I>(*n < lo ? lo : (*n > hi ? hi : *n));
  }
};
template <>
struct Argument<bool> {
  static constexpr std::string_view kTypeName = "BOOL";
  static std::optional<bool> convert(const Value& v) { return toBool(v); }
};
template <>
struct Argument<std::optional<bool>> {
  static constexpr std::string_view kTypeName = "BOOL";
  // Always converts: null and undefined give none, anything else its truthiness.
  static std::optional<std::optional<bool>> convert(const Value& v) {
    return std::optional<std::optional<bool>>(toBool(v));
  }
};
template <>
struct Argument<std::optional<Object>> {
  static constexpr std::string_view kTypeName = "NSDictionary";
  static std::optional<std::optional<Object>> convert(const Value& v) { return toDictionary(v); }
};
template <>
struct Argument<std::optional<Array>> {
  static constexpr std::string_view kTypeName = "NSArray";
  static std::optional<std::optional<Array>> convert(const Value& v) { return toArray(v); }
};
template <>
struct Argument<Value> {
  static constexpr std::string_view kTypeName = "id";
  static std::optional<Value> convert(const Value& v) { return v; }
};

template <class... Ps>
struct IsPromiseSignature : std::false_type {};
template <class P, class... Ps>
struct IsPromiseSignature<P, Ps...> : IsPromiseSignature<Ps...> {};
template <class R, class J>
struct IsPromiseSignature<R, J>
    : std::bool_constant<std::is_same_v<std::decay_t<R>, PromiseResolveBlock> &&
                         std::is_same_v<std::decay_t<J>, PromiseRejectBlock>> {};

template <class C, class R, class F, class... Ps>
ExportedMethod makeMethod(MethodRecord record, F fn) {
  static_assert(std::is_same_v<R, void> || std::is_same_v<R, Value>,
                "an exported method returns void, or rn::Value when it is synchronous");
  constexpr bool kPromise = IsPromiseSignature<Ps...>::value;
  constexpr std::size_t kCount = sizeof...(Ps) - (kPromise ? 2 : 0);
  using Params = std::tuple<std::decay_t<Ps>...>;

  ExportedMethod method;
  method.record = std::move(record);
  method.kind = method.record.isSync ? MethodKind::sync
                                     : (kPromise ? MethodKind::promise : MethodKind::async);
  method.argumentCount = kCount;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    method.argumentTypes = {Argument<std::tuple_element_t<I, Params>>::kTypeName...};
  }
  (std::make_index_sequence<kCount>{});

  method.bind = [fn](const std::shared_ptr<BridgeModule>& module, std::vector<Value>& arguments,
                     const PromiseBlocks& promise) -> Binding {
    auto self = std::dynamic_pointer_cast<C>(module);
    if (!self || arguments.size() != kCount) return Binding{};
    return [&]<std::size_t... I>(std::index_sequence<I...>)->Binding {
      std::tuple<std::optional<std::tuple_element_t<I, Params>>...> converted;
      std::optional<ArgumentError> error;
      auto convertOne = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
        if (error) return;
        using P = std::tuple_element_t<K, Params>;
        std::get<K>(converted) = Argument<P>::convert(arguments[K]);
        if (!std::get<K>(converted)) {
          error = ArgumentError{K, Argument<P>::kTypeName, arguments[K].type()};
        }
      };
      (convertOne(std::integral_constant<std::size_t, I>{}), ...);
      (void)convertOne;
      if (error) return Binding{{}, error};
      return Binding{[self = std::move(self), fn, converted = std::move(converted),
                      promise]() mutable -> Value {
                       if constexpr (kPromise) {
                         if constexpr (std::is_same_v<R, void>) {
                           ((*self).*fn)(std::move(*std::get<I>(converted))..., promise.resolve,
                                         promise.reject);
                           return Value();
                         } else {
                           return ((*self).*fn)(std::move(*std::get<I>(converted))...,
                                                promise.resolve, promise.reject);
                         }
                       } else if constexpr (std::is_same_v<R, void>) {
                         ((*self).*fn)(std::move(*std::get<I>(converted))...);
                         return Value();
                       } else {
                         return ((*self).*fn)(std::move(*std::get<I>(converted))...);
                       }
                     },
                     std::nullopt};
    }
    (std::make_index_sequence<kCount>{});
  };
  return method;
}

}  // namespace detail

// An exported method for the member function `fn` of the module class C (or of one of its
// bases). The bridge calls it on the module instance it created.
template <class C, class R, class... Ps>
ExportedMethod method(MethodRecord record, R (C::*fn)(Ps...)) {
  return detail::makeMethod<C, R, decltype(fn), Ps...>(std::move(record), fn);
}
template <class C, class R, class... Ps>
ExportedMethod method(MethodRecord record, R (C::*fn)(Ps...) const) {
  return detail::makeMethod<C, R, decltype(fn), Ps...>(std::move(record), fn);
}

// A record for which the module has no native method. React Native logs that the method is not
// recognised and leaves it out of the module's JavaScript interface.
inline ExportedMethod missingMethod(MethodRecord record) {
  ExportedMethod method;
  method.record = std::move(record);
  return method;
}

}  // namespace rn
