// The encoding of React Native's legacy bridge protocol, as values (rn::Value) on both sides:
// what the host puts in __fbBatchedBridgeConfig, how it reads the queue of calls that
// React Native's MessageQueue hands over, and what it sends back for callbacks and promises.
//
//   module config   [name, constants or null, [methodName, ...], [promise method ids],
//                    [sync method ids]]; a method's id is its index in the list
//   queue           [moduleIds[], methodIds[], params[][], callId]: call i is method methodIds[i]
//                    of module moduleIds[i] with params[i]; null or undefined: no calls
//   promise method  its arguments followed by two callback ids, resolve then reject (2c, 2c+1
//                    for the call id c); resolving invokes the first with [value], rejecting
//                    the second with [{code, message, domain, userInfo, nativeStackIOS}]
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/react_native/promise.h"
#include "platform/react_native/value.h"

namespace js::protocol {

// The domain of a rejection that carries no error object.
inline constexpr char kDefaultErrorDomain[] = "RCTErrorDomain";

struct ModuleConfig {
  std::string name;
  rn::Value constants = rn::Value::null();  // an object, or null for none
  std::vector<std::string> methods;
  std::vector<std::size_t> promiseMethodIds;
  std::vector<std::size_t> syncMethodIds;
};

rn::Value encodeModuleConfig(const ModuleConfig& config);

struct QueuedCall {
  std::size_t moduleId = 0;
  std::size_t methodId = 0;
  rn::Array arguments;
  friend bool operator==(const QueuedCall&, const QueuedCall&) = default;
};

// The calls of a queue in the order they were made. None when the queue is malformed: not an
// array of at least three arrays of the same length, an id that is no non-negative integer, or
// arguments that are no array.
std::optional<std::vector<QueuedCall>> decodeQueue(rn::Value queue);

struct PromiseCallbackIds {
  double resolve = 0;
  double reject = 0;
  friend bool operator==(const PromiseCallbackIds&, const PromiseCallbackIds&) = default;
};

// Takes the two callback ids off the end of a promise method's arguments. None (and the
// arguments unchanged) when there are fewer than two or the last two are not integers.
std::optional<PromiseCallbackIds> takePromiseCallbackIds(rn::Array& arguments);

// A callback id: a non-negative integer number. None for anything else.
std::optional<double> callbackId(const rn::Value& value);

// The one argument of a rejection's callback: {code, message, domain, userInfo, nativeStackIOS}
// where domain and userInfo come from the error object (kDefaultErrorDomain and null without
// one) and nativeStackIOS is an empty list.
rn::Value rejectionBody(const rn::PromiseRejection& rejection);

}  // namespace js::protocol
