/*
 * Makes bundles from package directories and answers lookups on them. bundleWithPath normalizes
 * the path and loads the dictionary; a failed load still yields a bundle. The main bundle is one
 * shared pointer behind a mutex, while lookups take no lock because a bundle's fields are const.
 */
#include "platform/foundation/bundle.h"

#include <system_error>

#include "platform/dispatch/console.h"
#include "platform/dispatch/mutex.h"

namespace foundation {

namespace {

constexpr char kInfoPlistName[] = "Info.plist";

dispatch::Mutex mainBundleMutex;
std::shared_ptr<Bundle> mainBundleInstance GUARDED_BY(mainBundleMutex);

void warn(const std::string& text) {
  platform::writeLine(platform::Console::standardError, {"[foundation] ", text});
}

}  // namespace

std::shared_ptr<Bundle> Bundle::bundleWithPath(const std::filesystem::path& path) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  if (error || !std::filesystem::is_directory(absolute, error)) return nullptr;
  absolute = absolute.lexically_normal();
  // A trailing slash leaves an empty filename, so "/apps/Demo/" becomes "/apps/Demo"; "/" is its
  // own parent and stays.
  if (absolute.has_parent_path() && !absolute.has_filename()) absolute = absolute.parent_path();

  PlistDictionary info;
  const auto plistPath = absolute / kInfoPlistName;
  if (!std::filesystem::exists(plistPath, error)) {
    warn("no " + std::string(kInfoPlistName) + " in " + absolute.string() +
         ": the information dictionary is empty");
  } else {
    auto result = readPlistDictionary(plistPath);
    if (auto* dictionary = std::get_if<PlistDictionary>(&result)) {
      info = std::move(*dictionary);
    } else {
      warn(std::get<PlistError>(result).message + ": the information dictionary is empty");
    }
  }
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<Bundle>(new Bundle(std::move(absolute), std::move(info)));
}

std::shared_ptr<Bundle> Bundle::mainBundle() {
  dispatch::MutexLock lock(mainBundleMutex);
  // Created under the lock, so concurrent first callers share one bundle; while the pointer is
  // null, each call tries again.
  if (!mainBundleInstance) mainBundleInstance = bundleWithPath(std::filesystem::current_path());
  return mainBundleInstance;
}

void Bundle::setMainBundle(std::shared_ptr<Bundle> bundle) {
  dispatch::MutexLock lock(mainBundleMutex);
  mainBundleInstance = std::move(bundle);
}

Url Bundle::bundleURL() const { return Url::fileUrl(path_.string()); }

const PlistValue* Bundle::objectForInfoDictionaryKey(std::string_view key) const {
  const auto it = infoDictionary_.find(key);
  // The pointer refers into this bundle's dictionary and is valid only while the bundle lives.
  return it == infoDictionary_.end() ? nullptr : &it->second;
}

std::optional<Url> Bundle::urlForResource(std::string_view name, std::string_view extension) const {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::string fileName(name);
  // The extension comes without its dot: "logo" and "png" give "logo.png".
  if (!extension.empty()) {
    fileName += '.';
    fileName += extension;
  }
  const auto path = resourcePath() / fileName;
  std::error_code error;
  // With the error_code overload, a failed lookup also gives none instead of throwing.
  if (!std::filesystem::exists(path, error)) return std::nullopt;
  return Url::fileUrl(path.string());
}

}  // namespace foundation
