// Bundle: an app package, a directory that holds the app's Info.plist and its resources. The main
// bundle is the package the device runs (the `--app` device setting).
//
// A bundle reads its information dictionary once, when it is made: a missing or malformed
// Info.plist gives an empty dictionary and one warning on standard error. Resource lookups read
// the directory on every call.
//
// Ownership: shared (std::shared_ptr); the process keeps the main bundle until it is replaced.
// Threads: every operation may be called from any thread; a bundle does not change once made.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/info_plist.h"
#include "platform/foundation/url.h"

namespace foundation {

class Bundle {
 public:
  // The bundle of the package directory `path` (made absolute); none when it is not a directory.
  static std::shared_ptr<Bundle> bundleWithPath(const std::filesystem::path& path);

  // The app package the device runs. Until one is set, the bundle of the current directory.
  static std::shared_ptr<Bundle> mainBundle();
  // Replaces the main bundle (the device settings do, and tests).
  static void setMainBundle(std::shared_ptr<Bundle> bundle);

  const std::filesystem::path& bundlePath() const { return path_; }
  Url bundleURL() const;
  // Where the resources are: the package directory itself, as in an iOS app package.
  const std::filesystem::path& resourcePath() const { return path_; }

  // The contents of Info.plist; empty when it is missing or malformed.
  const PlistDictionary& infoDictionary() const { return infoDictionary_; }
  // The information dictionary's value under `key`, or null.
  const PlistValue* objectForInfoDictionaryKey(std::string_view key) const;

  // The file URL of the resource `name` + "." + `extension` (just `name` when the extension is
  // empty) in the resource directory, or none when there is no such file or directory.
  std::optional<Url> urlForResource(std::string_view name, std::string_view extension) const;

 private:
  Bundle(std::filesystem::path path, PlistDictionary infoDictionary)
      : path_(std::move(path)), infoDictionary_(std::move(infoDictionary)) {}

  const std::filesystem::path path_;
  const PlistDictionary infoDictionary_;
};

}  // namespace foundation
