// Fixtures of the app's tests: a temporary app package, standard output captured into a file,
// and waits with deadlines.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/bundle.h"
#include "tests/support/descriptor_capture.h"
#include "tests/support/wait.h"

namespace apptest {

using namespace std::chrono_literals;

// A temporary app package made the main bundle; removed at the end. Info.plist holds the
// dictionary body given (XML inside <dict>), or is missing when none is given.
class TempPackage {
 public:
  explicit TempPackage(std::optional<std::string> dictionaryBody = std::string()) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorvanel_app.XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    if (dictionaryBody) {
      write("Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
                *dictionaryBody + "</dict></plist>\n");
    }
    foundation::Bundle::setMainBundle(foundation::Bundle::bundleWithPath(path_));
  }
  ~TempPackage() {
    foundation::Bundle::setMainBundle(nullptr);
    std::filesystem::remove_all(path_);
  }
  TempPackage(const TempPackage&) = delete;
  TempPackage& operator=(const TempPackage&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
  }

 private:
  std::filesystem::path path_;
};

// While it lives, standard output (file descriptor 1) goes to a temporary file, which `text`
// reads at any time, from any thread's writes (stdio's buffer of stdout flushed first).
class StdoutCapture {
 public:
  std::string text() const {
    std::fflush(stdout);
    return capture_.text();
  }

 private:
  testsupport::DescriptorCapture capture_{STDOUT_FILENO};
};

using testsupport::waitUntil;

}  // namespace apptest
