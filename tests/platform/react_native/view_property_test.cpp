// View properties: each declared type converts a JavaScript value as the UI manager hands it over,
// null and undefined clear the property, and a value of another kind is refused (nothing is set).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/url.h"
#include "platform/react_native/value.h"
#include "platform/react_native/view_manager.h"

using rn::Array;
using rn::Object;
using rn::Value;

namespace {

// What the setter received, as text: "cleared" for an empty value.
struct Recorder : uikit::View {
  // Filled by the property's setter; the table test puts a marker here first to notice when no
  // setter runs.
  std::string received;
};

std::string describe(const std::optional<double>& v) {
  return v ? Value(*v).toString() : "cleared";
}
std::string describe(const std::optional<std::string>& v) {
  return v ? Value(*v).toString() : "cleared";
}
std::string describe(const std::optional<bool>& v) { return v ? Value(*v).toString() : "cleared"; }
std::string describe(const std::optional<Object>& v) {
  return v ? Value(*v).toString() : "cleared";
}
std::string describe(const std::optional<Array>& v) { return v ? Value(*v).toString() : "cleared"; }
std::string describe(const std::optional<foundation::Url>& v) {
  return v ? v->absoluteString() : "cleared";
}
// A block has no text form, so only its presence is recorded.
std::string describe(const rn::DirectEventBlock& v) { return v ? "handler" : "cleared"; }
// There is no "cleared" here: a property that takes a plain Value gets null and undefined as they
// are.
std::string describe(const Value& v) { return v.toString(); }

// T is the setter's parameter type. It selects the conversion under test and, through overloading,
// the describe function that turns the result into text.
template <class T>
rn::ViewProperty recordingProperty() {
  return rn::viewProperty<Recorder, T>(
      "p", [](Recorder& view, T value) { view.received = describe(value); });
}

// The inputs, in the order of each row's outcomes.
std::vector<Value> inputs() {
  return {Value(),
          nullptr,
          false,
          2.5,
          "",
          "/media/a.m3u8",
          "https://a.example/x",
          Object{{"k", 1}},
          Array{1},
          rn::Function([](std::vector<Value>) {})};
}

// One declared type, with the type name that its property must report.
struct Row {
  rn::ViewProperty property;
  std::string typeName;
  // One outcome per input: what the setter received, or "refused" when nothing was set.
  std::vector<std::string> outcomes;
};

TEST(ViewProperty, ConvertsClearsOrRefusesEachKindOfValue) {
  const std::string c = "cleared";
  const std::string r = "refused";
  // The columns follow inputs(): undefined, null, false, 2.5, three strings, an object, an array
  // and a function. BOOL refuses none of them: false and "" give false, while 2.5, other strings,
  // objects, arrays and functions give true. NSNumber and NSString do not convert between kinds,
  // so false is not a number and 2.5 is not a string. NSURL turns the absolute path
  // "/media/a.m3u8" into a file URL and refuses the empty string.
  const Row rows[] = {
      {recordingProperty<std::optional<double>>(), "NSNumber", {c, c, r, "2.5", r, r, r, r, r, r}},
      {recordingProperty<std::optional<std::string>>(),
       "NSString",
       {c, c, r, r, R"("")", R"("/media/a.m3u8")", R"("https://a.example/x")", r, r, r}},
      {recordingProperty<std::optional<bool>>(),
       "BOOL",
       {c, c, "false", "true", "false", "true", "true", "true", "true", "true"}},
      {recordingProperty<std::optional<Object>>(),
       "NSDictionary",
       {c, c, r, r, r, r, r, R"({"k":1})", r, r}},
      {recordingProperty<std::optional<Array>>(), "NSArray", {c, c, r, r, r, r, r, r, "[1]", r}},
      {recordingProperty<std::optional<foundation::Url>>(),
       "NSURL",
       {c, c, r, r, r, "file:///media/a.m3u8", "https://a.example/x", r, r, r}},
      {recordingProperty<rn::DirectEventBlock>(),
       "RCTDirectEventBlock",
       {c, c, r, r, r, r, r, r, r, "handler"}},
      {recordingProperty<Value>(),
       "id",
       {"undefined", "null", "false", "2.5", R"("")", R"("/media/a.m3u8")",
        R"("https://a.example/x")", R"({"k":1})", "[1]", "function"}},
  };
  const auto values = inputs();
  for (const Row& row : rows) {
    EXPECT_EQ(row.property.typeName, row.typeName);
    // This has to be fatal, because the loop below indexes the outcomes by the position of the
    // input.
    ASSERT_EQ(row.outcomes.size(), values.size()) << row.typeName;
    for (std::size_t i = 0; i < values.size(); ++i) {
      Recorder view;
      // The marker is put in before the call. If the setter does not run it stays, and so compares
      // equal to the "refused" in the row.
      view.received = r;
      const bool set = row.property.set(view, values[i]);
      // The returned flag must agree with what happened: true exactly when the setter replaced the
      // marker.
      EXPECT_EQ(set, view.received != r) << row.typeName << " " << values[i].toString();
      EXPECT_EQ(view.received, row.outcomes[i]) << row.typeName << " " << values[i].toString();
    }
  }
}

TEST(ViewProperty, ADirectEventHandlerCallsTheFunctionWithTheBody) {
  std::vector<Value> calls;
  rn::DirectEventBlock handler;
  // The setter moves the block into a local variable instead of the view, so the test can call it
  // after set has returned.
  const auto property = rn::viewProperty<Recorder, rn::DirectEventBlock>(
      "onX", [&](Recorder&, rn::DirectEventBlock block) { handler = std::move(block); });
  Recorder view;
  ASSERT_TRUE(property.set(view, rn::Function([&](std::vector<Value> arguments) {
                             // Every argument of a call is appended, not just the first, so the
                             // text below also proves that each call passes exactly one body.
                             calls.insert(calls.end(), arguments.begin(), arguments.end());
                           })));
  ASSERT_TRUE(handler);
  handler(Object{{"n", 1}});
  handler(Object{});
  EXPECT_EQ(Value(Array(calls)).toString(), R"([{"n":1},{}])");
  EXPECT_FALSE(property.set(view, rn::Function()));  // an empty function is no handler
}

// The value 1 would convert to a number, so the refusal can only come from the view, which is not
// a Recorder.
TEST(ViewProperty, RefusesAViewOfAnotherClass) {
  uikit::View other;
  EXPECT_FALSE(recordingProperty<std::optional<double>>().set(other, 1));
}

}  // namespace
