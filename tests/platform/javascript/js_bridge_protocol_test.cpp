// The encoding of React Native's bridge protocol: module configs, queues of calls, promise
// callback ids and the shape of a rejection.
#include "platform/javascript/js_bridge_protocol.h"

#include <gtest/gtest.h>

#include <limits>

namespace js::protocol {
namespace {

using rn::Array;
using rn::Object;
using rn::Value;

// The last two lists hold indexes into the method names, not names: in the second case {1} marks
// "b" as a promise method and {2} marks "c" as a synchronous one.
TEST(BridgeProtocol, ModuleConfigListsMethodsAndTheIdsOfPromiseAndSyncMethods) {
  const struct {
    ModuleConfig config;
    std::string text;
  } cases[] = {
      {{"Timing", Value::null(), {"createTimer", "deleteTimer"}, {}, {}},
       R"(["Timing",null,["createTimer","deleteTimer"],[],[]])"},
      {{"Probe", Value(Object{{"k", 1}}), {"a", "b", "c"}, {1}, {2}},
       R"(["Probe",{"k":1},["a","b","c"],[1],[2]])"},
      // Constants that are no object are none.
      {{"Odd", Value("text"), {}, {}, {}}, R"(["Odd",null,[],[],[]])"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeModuleConfig(c.config).toString(), c.text);
}

TEST(BridgeProtocol, QueueGivesItsCallsInOrder) {
  // The queue is stored by column: module ids, method ids, argument lists, then a number that is
  // no part of the calls. Call i takes entry i of the three lists, so the first is module 3,
  // method 0, with ["a"].
  const Value queue(Array{Value(Array{3, 1, 3}), Value(Array{0, 2, 1}),
                          Value(Array{Value(Array{"a"}), Value(Array{}), Value(Array{1, 2})}), 9});
  const auto calls = decodeQueue(queue);
  ASSERT_TRUE(calls);
  const std::vector<QueuedCall> expected{{3, 0, Array{"a"}}, {1, 2, Array{}}, {3, 1, Array{1, 2}}};
  EXPECT_EQ(*calls, expected);

  // No calls: null, undefined and empty lists alike.
  for (const Value& empty :
       {Value(), Value::null(), Value(Array{Value(Array{}), Value(Array{}), Value(Array{}), 0})}) {
    const auto none = decodeQueue(empty);
    // An empty queue is a valid one: the result holds a value with no calls in it, while a
    // malformed queue gives no value at all.
    ASSERT_TRUE(none) << empty.toString();
    EXPECT_TRUE(none->empty());
  }
}

// A single bad entry refuses the whole queue, so no part of it would be carried out.
TEST(BridgeProtocol, MalformedQueuesAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One empty argument list, which matches one module id and one method id, so that the id is the
  // sole fault in the cases using it.
  const Value args(Array{Value(Array{})});
  const Value cases[] = {
      Value("queue"),
      Value(Array{Value(Array{1}), Value(Array{1})}),                                   // two parts
      Value(Array{Value(Array{1, 2}), Value(Array{1}), Value(Array{Value(Array{})})}),  // lengths
      Value(Array{Value(Array{-1}), Value(Array{0}), args}),              // negative id
      Value(Array{Value(Array{1.5}), Value(Array{0}), args}),             // fraction
      Value(Array{Value(Array{nan}), Value(Array{0}), args}),             // NaN
      Value(Array{Value(Array{"1"}), Value(Array{0}), args}),             // text id
      Value(Array{Value(Array{1}), Value(Array{0}), Value(Array{"x"})}),  // arguments no list
      Value(Array{Value(Array{1e300}), Value(Array{0}), args}),           // beyond integers
  };
  for (const Value& queue : cases) EXPECT_FALSE(decodeQueue(queue)) << queue.toString();
}

// Two whole, non-negative numbers at the end are taken as callback ids, and 0 is a valid id. On
// success they are removed from the arguments; otherwise the list stays as it was.
TEST(BridgeProtocol, PromiseCallbackIdsAreTheLastTwoArguments) {
  const struct {
    Array arguments;
    std::optional<PromiseCallbackIds> ids;
    Array rest;
  } cases[] = {
      {Array{"url", 8, 9}, PromiseCallbackIds{8, 9}, Array{"url"}},
      {Array{0, 1}, PromiseCallbackIds{0, 1}, Array{}},
      {Array{"url", 8}, std::nullopt, Array{"url", 8}},            // one id
      {Array{"url", 8, "9"}, std::nullopt, Array{"url", 8, "9"}},  // not a number
      {Array{8, -1}, std::nullopt, Array{8, -1}},
      {Array{}, std::nullopt, Array{}},
  };
  for (const auto& c : cases) {
    // The function shortens the list it is given, so it works on a copy and the original stays
    // available for the failure text.
    Array arguments = c.arguments;
    EXPECT_EQ(takePromiseCallbackIds(arguments), c.ids) << Value(c.arguments).toString();
    EXPECT_EQ(arguments, c.rest) << Value(c.arguments).toString();
  }
}

// Empty text counts as absent: an empty code becomes EUNSPECIFIED and an empty domain
// RCTErrorDomain. User info is null when there is no error, but {} when there is an error with
// none. The error's number, such as -1009, does not appear in the body.
TEST(BridgeProtocol, RejectionCarriesCodeMessageDomainAndUserInfo) {
  const struct {
    rn::PromiseRejection rejection;
    std::string text;
  } cases[] = {
      {{"E_RELAY", "no relay", std::nullopt},
       R"({"code":"E_RELAY","domain":"RCTErrorDomain","message":"no relay",)"
       R"("nativeStackIOS":[],"userInfo":null})"},
      {{"", "unnamed", std::nullopt},
       R"({"code":"EUNSPECIFIED","domain":"RCTErrorDomain","message":"unnamed",)"
       R"("nativeStackIOS":[],"userInfo":null})"},
      {{"E_NET", "offline", rn::PromiseError{"NSURLErrorDomain", -1009, {{"url", "http://a/"}}}},
       R"({"code":"E_NET","domain":"NSURLErrorDomain","message":"offline",)"
       R"("nativeStackIOS":[],"userInfo":{"url":"http://a/"}})"},
      {{"E", "m", rn::PromiseError{"", 1, {}}},
       R"({"code":"E","domain":"RCTErrorDomain","message":"m","nativeStackIOS":[],"userInfo":{}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(rejectionBody(c.rejection).toString(), c.text);
}

}  // namespace
}  // namespace js::protocol
