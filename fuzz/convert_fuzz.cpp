// The bridge's argument conversions: JavaScript values built from the input go through every
// conversion of convert.h and through an exported method that takes one parameter of each
// supported type, as the bridge binds a call. Each conversion keeps its documented contract, and
// the bound call either names the first argument that did not convert or receives exactly what
// the conversions gave.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/react_native/bridge_module.h"
#include "platform/react_native/convert.h"
#include "platform/react_native/method_record.h"
#include "platform/react_native/value.h"

namespace {

// Arrays and objects are drawn only while `depth` is below this limit. Depths 0, 1 and 2 may be
// containers and depth 3 holds leaves only, so with at most 4 children each, one argument has no
// more than 4 * 4 * 4 = 64 leaves.
constexpr int kMaxDepth = 3;

// Picks the kind of value first, then consumes input for its content. Once the input has run out,
// FuzzedDataProvider returns the lower bound of a range, so the remaining values become case 0,
// undefined, and the recursion ends early.
rn::Value makeValue(FuzzedDataProvider& input, int depth) {
  switch (input.ConsumeIntegralInRange<int>(0, depth < kMaxDepth ? 8 : 6)) {
    case 0:
      return rn::Value();
    case 1:
      return rn::Value(nullptr);
    case 2:
      return rn::Value(input.ConsumeBool());
    case 3: {  // any double, NaNs and infinities included
      const auto bits = input.ConsumeIntegral<std::uint64_t>();
      double number;
      std::memcpy(&number, &bits, sizeof number);
      return rn::Value(number);
    }
    case 4:
      // Quarters give fractions of both signs that a double holds exactly: -7 becomes -1.75, which
      // has to truncate to -1, not -2.
      return rn::Value(static_cast<double>(input.ConsumeIntegral<std::int32_t>()) / 4);
    case 5:
      return rn::Value(input.ConsumeRandomLengthString(128));
    case 6:
      return rn::Value(rn::Function([](std::vector<rn::Value>) {}));
    case 7: {
      rn::Array array;
      const int count = input.ConsumeIntegralInRange<int>(0, 4);
      for (int i = 0; i < count; ++i) array.push_back(makeValue(input, depth + 1));
      return rn::Value(std::move(array));
    }
    default: {
      rn::Object object;
      const int count = input.ConsumeIntegralInRange<int>(0, 4);
      for (int i = 0; i < count; ++i) {
        // The key is drawn in its own statement because the evaluation order of call arguments is
        // unspecified. Drawing both in one call could make the same input build different objects
        // under different compilers. A repeated key keeps the last value.
        std::string key = input.ConsumeRandomLengthString(16);
        object.insert_or_assign(std::move(key), makeValue(input, depth + 1));
      }
      return rn::Value(std::move(object));
    }
  }
}

// What toInteger promises: truncation toward zero, clamped to int64, NaN as 0.
std::optional<std::int64_t> expectedInteger(const rn::Value& value) {
  const auto number = value.asNumber();
  if (!number) return std::nullopt;
  if (std::isnan(*number)) return 0;
  const double truncated = std::trunc(*number);
  // The bounds are -2^63 and 2^63, both exact as doubles, while the largest int64 is not. Casting
  // a double outside int64 is undefined, so both comparisons, which also catch the infinities,
  // must come before the cast.
  if (truncated <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  if (truncated >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(truncated);
}

// Derives the expected result in two steps, first to int64 and then into the range of `I`. For
// example, 300.5 becomes 300 and then 127 for signed char, and -1 becomes 0 for unsigned.
template <class I>
void checkIntegerArgument(const rn::Value& value) {
  const auto converted = rn::detail::Argument<I>::convert(value);
  const auto integer = expectedInteger(value);
  FUZZ_CHECK(converted.has_value() == integer.has_value());
  if (!integer) return;
  // Clamp in long double: it holds every value of each type here exactly.
  const long double lo = static_cast<long double>(std::numeric_limits<I>::min());
  // For uint64 the upper limit is that of int64, since the value has already been clamped there:
  // 1e19 is expected as 9223372036854775807.
  const long double hi =
      std::min(static_cast<long double>(std::numeric_limits<I>::max()),
               static_cast<long double>(std::numeric_limits<std::int64_t>::max()));
  const long double n = static_cast<long double>(*integer);
  FUZZ_CHECK(static_cast<long double>(*converted) == (n < lo ? lo : (n > hi ? hi : n)));
}

void checkUrl(const rn::Value& value) {
  const auto url = rn::toUrl(value);
  const std::string* text = value.asString();
  if (!text || text->empty()) {
    FUZZ_CHECK(!url.has_value());
    return;
  }
  // A non-empty string may fail to convert only if it contains "://"; other text must give a URL,
  // if need be as a file path.
  if (!url) {
    FUZZ_CHECK(text->find("://") != std::string::npos);
    return;
  }
  FUZZ_CHECK(!url->scheme().empty());
  const auto again = foundation::Url::parse(url->absoluteString());
  FUZZ_CHECK(again.has_value() && *again == *url);
  // Without "://" and with no parse as a URL, the text can only have been taken for a path.
  if (text->find("://") == std::string::npos && !foundation::Url::parse(*text)) {
    FUZZ_CHECK(url->isFileUrl());  // a path
  }
}

// True when `value` equals its copy: no NaN and no function inside.
bool selfComparable(const rn::Value& value) {
  // One NaN or function at any depth makes the whole value incomparable, because the container
  // branches below recurse into each item.
  if (const auto n = value.asNumber()) return !std::isnan(*n);
  if (value.isFunction()) return false;
  if (const auto* array = value.asArray()) {
    for (const auto& item : *array) {
      if (!selfComparable(item)) return false;
    }
  }
  if (const auto* object = value.asObject()) {
    for (const auto& [key, item] : *object) {
      if (!selfComparable(item)) return false;
    }
  }
  return true;
}

void checkConversions(const rn::Value& value) {
  const auto number = rn::toNumber(value);
  FUZZ_CHECK(number.has_value() == value.isNumber());
  checkIntegerArgument<std::int64_t>(value);
  checkIntegerArgument<int>(value);
  checkIntegerArgument<short>(value);
  checkIntegerArgument<signed char>(value);
  checkIntegerArgument<unsigned>(value);
  checkIntegerArgument<std::uint64_t>(value);
  const auto boolean = rn::toBool(value);
  // Only undefined and null have no boolean. Other types convert by truthiness, unlike the text,
  // dictionary and array checks below, which demand the exact type.
  FUZZ_CHECK(boolean.has_value() == !value.isNullish());
  if (boolean) FUZZ_CHECK(*boolean == value.truthy());
  const auto text = rn::toText(value);
  FUZZ_CHECK(text.has_value() == value.isString());
  FUZZ_CHECK(rn::toDictionary(value).has_value() == value.isObject());
  FUZZ_CHECK(rn::toArray(value).has_value() == value.isArray());
  checkUrl(value);
  (void)value.toString();
  if (selfComparable(value)) FUZZ_CHECK(rn::Value(value) == value);
}

// One parameter of each supported type; the call records what it received.
class ProbeModule : public rn::BridgeModule {
 public:
  // The parameter order fixes the indices used in `checkBinding`: `url` is 0, `integer` 5, `wide`
  // 6, `flag` 7 and `optionalFlag` 11.
  void probe(std::optional<foundation::Url> url, std::optional<std::string> text,
             std::string requiredText, double number, std::optional<double> optionalNumber,
             int integer, long long wide, bool flag, std::optional<rn::Object> object,
             std::optional<rn::Array> array, rn::Value any, std::optional<bool> optionalFlag) {
    received = true;
    this->url = std::move(url);
    this->integer = integer;
    this->wide = wide;
    this->flag = flag;
    this->optionalFlag = optionalFlag;
    (void)text, (void)requiredText, (void)number, (void)optionalNumber, (void)object, (void)array,
        (void)any;
  }
  bool received = false;
  std::optional<foundation::Url> url;
  int integer = 0;
  long long wide = 0;
  bool flag = false;
  std::optional<bool> optionalFlag;
};

void checkBinding(std::vector<rn::Value> arguments) {
  // Built once and reused for all inputs. The selector has twelve parts ending in a colon, one for
  // each parameter of `probe`.
  static const rn::ExportedMethod method =
      rn::method(rn::MethodRecord{"",
                                  "probe:text:required:number:optional:integer:wide:flag:"
                                  "object:array:any:optionalFlag:",
                                  false},
                 &ProbeModule::probe);
  FUZZ_CHECK(arguments.size() == method.argumentCount);
  // The checks after binding read this copy, so they do not depend on what `bind` does with its
  // arguments.
  const std::vector<rn::Value> original = arguments;

  // The first argument that does not convert, as each conversion alone decides.
  std::optional<std::size_t> firstBad;
  // Keeps only the first failure, so the calls below must go in ascending index. If arguments 3
  // and 5 both fail, `firstBad` stays 3.
  auto note = [&](std::size_t index, bool converts) {
    if (!firstBad && !converts) firstBad = index;
  };
  note(0, true);  // nullable URL: anything converts, possibly to none
  note(1, true);
  note(2, original[2].isString());
  note(3, original[3].isNumber());
  // An optional number accepts null and undefined as none but still rejects other types, whereas
  // the optional object and array at 8 and 9 accept anything.
  note(4, original[4].isNullish() || original[4].isNumber());
  note(5, original[5].isNumber());
  note(6, original[6].isNumber());
  note(7, !original[7].isNullish());
  note(8, true);
  note(9, true);
  note(10, true);
  note(11, true);  // nullable boolean: anything converts, null to none

  // A fresh module for each input, so `received` starts false and proves that this invocation ran.
  auto module = std::make_shared<ProbeModule>();
  const rn::Binding binding = method.bind(module, arguments, rn::PromiseBlocks{});
  if (firstBad) {
    // The index is read only after the error is known to exist. A failed binding must also carry
    // no invocation, so the method cannot run with partial arguments.
    FUZZ_CHECK(binding.error.has_value() && binding.error->index == *firstBad);
    FUZZ_CHECK(binding.error->given == original[*firstBad].type());
    FUZZ_CHECK(!binding.invocation);
    return;
  }
  FUZZ_CHECK(!binding.error && binding.invocation);
  FUZZ_CHECK(binding.invocation().isUndefined());
  FUZZ_CHECK(module->received);
  FUZZ_CHECK(module->url == rn::toUrl(original[0]));
  // Dereferencing is sound here: no `firstBad` means argument 5 is a number, and
  // `checkIntegerArgument` has already required numbers to convert.
  FUZZ_CHECK(module->integer == *rn::detail::Argument<int>::convert(original[5]));
  FUZZ_CHECK(module->wide == *rn::detail::Argument<long long>::convert(original[6]));
  FUZZ_CHECK(module->flag == original[7].truthy());
  FUZZ_CHECK(module->optionalFlag ==
             (original[11].isNullish() ? std::nullopt : std::optional(original[11].truthy())));
}

}  // namespace

// Draws the arguments in order, so a short input leaves the later ones undefined. Empty input
// makes all twelve undefined, and binding must then report index 2, the required string.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<rn::Value> arguments;
  for (int i = 0; i < 12; ++i) arguments.push_back(makeValue(input, 0));  // one per parameter
  for (const auto& value : arguments) checkConversions(value);
  // Moved only after the loop above has read the arguments. `checkBinding` aborts unless their
  // count equals the method's, so the 12 above must change together with `probe`.
  checkBinding(std::move(arguments));
  return 0;
}
