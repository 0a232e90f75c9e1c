/*
 * Translates between rn::Value and the array shapes of the legacy bridge protocol, without
 * touching a JavaScript context. Outgoing data is built by position or by fixed keys; incoming
 * data is checked first, and a malformed shape gives nullopt instead of a partial result.
 */
#include "platform/javascript/js_bridge_protocol.h"

#include <cmath>

namespace js::protocol {

using rn::Array;
using rn::Object;
using rn::Value;

namespace {

// The largest integer a double holds exactly.
constexpr double kMaxExactInteger = 9007199254740992.0;

// Accepts whole numbers from zero up to the limit: 3.0 gives 3, while 2.5 and -1 give nullopt.
// Writing the test as !(x >= 0) also turns away NaN, which x < 0 would let through.
std::optional<std::size_t> index(const Value& value) {
  const auto number = value.asNumber();
  if (!number || !(*number >= 0) || *number > kMaxExactInteger || std::floor(*number) != *number) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(*number);
}

Array numbers(const std::vector<std::size_t>& ids) {
  Array array;
  array.reserve(ids.size());
  for (const std::size_t id : ids) array.emplace_back(static_cast<double>(id));
  return array;
}

}  // namespace

// The reader goes by position, so the order of the five entries must stay. Constants that are not
// an object are sent as null.
Value encodeModuleConfig(const ModuleConfig& config) {
  Array methods;
  methods.reserve(config.methods.size());
  for (const auto& name : config.methods) methods.emplace_back(name);
  return Value(Array{Value(config.name), config.constants.isObject() ? config.constants : nullptr,
                     Value(std::move(methods)), Value(numbers(config.promiseMethodIds)),
                     Value(numbers(config.syncMethodIds))});
}

// A nullish queue means no calls and gives an empty list, whereas one bad entry rejects the whole
// queue. For example, [[0, 2], [1, 0], [["a"], []]] gives module 0 method 1 with ["a"], then
// module 2 method 0 with no arguments. Elements after the third are ignored.
std::optional<std::vector<QueuedCall>> decodeQueue(Value queue) {
  std::vector<QueuedCall> calls;
  if (queue.isNullish()) return calls;
  Array* parts = queue.asArray();
  if (!parts || parts->size() < 3) return std::nullopt;
  const Array* modules = (*parts)[0].asArray();
  const Array* methods = (*parts)[1].asArray();
  Array* params = (*parts)[2].asArray();
  if (!modules || !methods || !params || modules->size() != methods->size() ||
      modules->size() != params->size()) {
    return std::nullopt;
  }
  calls.reserve(modules->size());
  for (std::size_t i = 0; i < modules->size(); ++i) {
    const auto moduleId = index((*modules)[i]);
    const auto methodId = index((*methods)[i]);
    Array* arguments = (*params)[i].asArray();
    if (!moduleId || !methodId || !arguments) return std::nullopt;
    calls.push_back(QueuedCall{*moduleId, *methodId, std::move(*arguments)});
  }
  return calls;
}

std::optional<double> callbackId(const Value& value) {
  const auto id = index(value);
  if (!id) return std::nullopt;
  return static_cast<double>(*id);
}

// Takes the ids off the end, resolve before reject: ["x", 7, 8] gives 7 and 8 and leaves ["x"].
// Both are checked before the resize, so a failure leaves the arguments unchanged.
std::optional<PromiseCallbackIds> takePromiseCallbackIds(Array& arguments) {
  if (arguments.size() < 2) return std::nullopt;
  const auto resolve = callbackId(arguments[arguments.size() - 2]);
  const auto reject = callbackId(arguments[arguments.size() - 1]);
  if (!resolve || !reject) return std::nullopt;
  arguments.resize(arguments.size() - 2);
  return PromiseCallbackIds{*resolve, *reject};
}

// All five keys are present in every body. An empty code or domain gets a default, and userInfo is
// null without a native error.
Value rejectionBody(const rn::PromiseRejection& rejection) {
  Object body;
  body.emplace("code",
               rejection.code.empty() ? std::string(rn::kUnspecifiedErrorCode) : rejection.code);
  body.emplace("message", rejection.message);
  if (rejection.error) {
    body.emplace("domain", rejection.error->domain.empty() ? std::string(kDefaultErrorDomain)
                                                           : rejection.error->domain);
    body.emplace("userInfo", Value(rejection.error->userInfo));
  } else {
    body.emplace("domain", kDefaultErrorDomain);
    body.emplace("userInfo", nullptr);
  }
  body.emplace("nativeStackIOS", Array{});
  return Value(std::move(body));
}

}  // namespace js::protocol
