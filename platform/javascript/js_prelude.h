// The JavaScript half of the runtime: the script that JsRuntime evaluates before any bundle.
//
// It is one function expression, `(function (natives) { ... })`, which the runtime calls once
// with the native hooks. Its body is the files of prelude/, embedded at build time
// (embed_prelude.cmake; the order is in CMakeLists.txt): console.js, timers.js, fetch.js,
// events.js, react_native.js, hooks.js. They share the function's scope. It installs the globals
// (console, timers, queueMicrotask, fetch with Headers and Response, require) and returns the
// functions that native code calls into: { fireTimer, fetchDone, emit, runApplication,
// reactNative, setViewManagerConfigs }.
//
// The natives object: log(level, text) with levels 0 log, 1 info, 2 warn, 3 error, 4 debug;
// setTimer(id, ms); clearTimer(id); fetch(id, url, method, [[name, value]...], body);
// decodeUtf8(arrayBuffer); systemVersion.
//
// Pure data; any thread.
#pragma once

#include <string_view>

namespace js {

std::string_view jsPrelude();
inline constexpr char kPreludeSourceUrl[] = "react-native-prelude.js";

}  // namespace js
