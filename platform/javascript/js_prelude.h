// The JavaScript half of the runtime: the script that JsRuntime evaluates before any bundle.
//
// It is one function expression, `(function (natives) { ... })`, which the runtime calls once
// with the native hooks (log, timers, fetch, text decoding, platform constants). It installs the
// globals (console, timers, queueMicrotask, fetch with Headers and Response, require) and returns
// the functions that native code calls into: { fireTimer, fetchDone, emit, runApplication,
// reactNative, setViewManagerConfigs }.
//
// Pure data; any thread.
#pragma once

#include <string_view>

namespace js {

std::string_view jsPrelude();
inline constexpr char kPreludeSourceUrl[] = "react-native-prelude.js";

}  // namespace js
