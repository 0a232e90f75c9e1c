// Info.plist reading: the input is an Info.plist, parsed from memory, read from a file, and read
// by a Bundle made on a package directory that holds it. All three agree.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/fuzz_check.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/info_plist.h"

namespace {

// Equality that takes NaN for equal to itself, since a real may be "nan".
bool same(const foundation::PlistValue& a, const foundation::PlistValue& b);

bool same(const foundation::PlistDictionary& a, const foundation::PlistDictionary& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || !same(i->second, j->second)) return false;
  }
  return true;
}

bool same(const foundation::PlistValue& a, const foundation::PlistValue& b) {
  if (a.variant().index() != b.variant().index()) return false;
  if (const auto* x = std::get_if<double>(&a.variant())) {
    const double y = std::get<double>(b.variant());
    return *x == y || (std::isnan(*x) && std::isnan(y));
  }
  if (const auto* x = a.asArray()) {
    const auto* y = b.asArray();
    if (x->size() != y->size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i) {
      if (!same((*x)[i], (*y)[i])) return false;
    }
    return true;
  }
  if (const auto* x = a.asDictionary()) return same(*x, *b.asDictionary());
  return a == b;
}

// A package directory of this process, made once.
const std::filesystem::path& packageDirectory() {
  static const std::filesystem::path directory = [] {
    auto path = std::filesystem::temp_directory_path() /
                ("info_plist_fuzz." + std::to_string(::getpid()) + ".app");
    std::filesystem::create_directories(path);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(packageDirectory(), ignored);
    });
    return path;
  }();
  return directory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto parsed = foundation::parsePlistDictionary(input);

  const auto plistPath = packageDirectory() / "Info.plist";
  {
    std::ofstream file(plistPath, std::ios::binary | std::ios::trunc);
    file.write(input.data(), static_cast<std::streamsize>(input.size()));
    FUZZ_CHECK(static_cast<bool>(file));
  }
  const auto read = foundation::readPlistDictionary(plistPath);
  FUZZ_CHECK(parsed.index() == read.index());

  if (const auto* dictionary = std::get_if<foundation::PlistDictionary>(&parsed)) {
    FUZZ_CHECK(same(*dictionary, std::get<foundation::PlistDictionary>(read)));
    // Only a valid one: an invalid one makes the bundle warn on every input.
    const auto bundle = foundation::Bundle::bundleWithPath(packageDirectory());
    FUZZ_CHECK(bundle != nullptr);
    FUZZ_CHECK(same(bundle->infoDictionary(), *dictionary));
    for (const auto& [key, value] : *dictionary) {
      const auto* found = bundle->objectForInfoDictionaryKey(key);
      FUZZ_CHECK(found != nullptr && same(*found, value));
    }
  } else {
    FUZZ_CHECK(!std::get<foundation::PlistError>(parsed).message.empty());
  }
  return 0;
}
