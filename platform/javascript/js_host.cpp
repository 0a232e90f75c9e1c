#include "platform/javascript/js_host.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/device/system_version.h"
#include "platform/dispatch/console.h"
#include "platform/dispatch/fatal.h"
#include "platform/javascript/js_bridge_binding.h"
#include "platform/javascript/js_platform_modules.h"
#include "platform/uikit/system_event_commands.h"

namespace js {

using rn::JavaScriptStart;
using rn::setJavaScriptHostFactory;
using rn::Value;

namespace {

// The first evaluation failed: nothing of the app can run. Output is flushed by hand because the
// process ends without running static destructors, which other threads may still be using.
[[noreturn]] void endAfterFatalBundleError(const std::string& text) {
  platform::writeLine(platform::Console::standardError, text);
  std::fflush(stdout);
  std::_Exit(1);
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream contents;
  contents << file.rdbuf();
  if (!file && !file.eof()) return std::nullopt;
  return std::move(contents).str();
}

// What a bundle built from React Native's own JavaScript reads before anything else can run.
constexpr std::string_view kBridgeConfigName = "__fbBatchedBridgeConfig";

}  // namespace

JsHost::~JsHost() {
  if (batchedBridge_) batchedBridge_->shutdown();
  if (runtime_) runtime_->shutdown();
}

void JsHost::start(JavaScriptStart start) {
  if (batchedBridge_) batchedBridge_->shutdown();
  batchedBridge_.reset();
  if (runtime_) runtime_->shutdown();
  JsRuntime::Options options;
  options.systemVersion = device::toString(start.bridge->device()->systemVersion());
  runtime_ = JsRuntime::create(std::move(options));
  bindBridge(*runtime_, start.bridge);

  const std::string bundleUrl = start.bundleURL.absoluteString();
  if (!start.bundleURL.isFileUrl()) {
    endAfterFatalBundleError("Could not load the bundle " + bundleUrl +
                             ": only file URLs are supported");
  }
  auto source = readFile(start.bundleURL.path());
  if (!source) endAfterFatalBundleError("Could not read the bundle " + bundleUrl);

  if (source->find(kBridgeConfigName) != std::string::npos) {
    batchedBridge_ = BatchedBridge::create(runtime_, start.bridge, bundleUrl);
    batchedBridge_->install();
  }

  std::weak_ptr<JsRuntime> weakRuntime = runtime_;
  std::weak_ptr<BatchedBridge> weakBatchedBridge = batchedBridge_;
  runtime_->evaluateScript(
      std::move(*source), bundleUrl,
      [weakRuntime, weakBatchedBridge, moduleName = std::move(start.moduleName),
       rootTag = start.rootTag,
       props = std::move(start.initialProperties)](const std::optional<JsError>& error) mutable {
        // The runtime has already written the exception and its stack to standard error.
        if (error) endAfterFatalBundleError("The bundle failed to evaluate; the app cannot run.");
        auto runtime = weakRuntime.lock();
        JSGlobalContextRef ctx = runtime ? runtime->context() : nullptr;
        if (auto batched = weakBatchedBridge.lock(); batched && ctx && batched->attach(ctx)) {
          batched->runApplication(std::move(moduleName), static_cast<double>(rootTag),
                                  Value(std::move(props)));
          return;
        }
        if (runtime) {
          runtime->runApplication(std::move(moduleName), static_cast<double>(rootTag),
                                  Value(std::move(props)));
        }
      });
}

void installJavaScriptCoreHost() {
  // libcurl's global set-up (and OpenSSL's under it) is not thread-safe: do it here, on the main
  // thread before any other starts, rather than on the JavaScript thread at the first fetch,
  // where it could meet OpenSSL's clean-up at exit.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) platform::fatal("curl_global_init failed");
  setJavaScriptHostFactory([] { return std::make_shared<JsHost>(); });
  uikit::setViewTreeDescriber(describeViews);
}

}  // namespace js
