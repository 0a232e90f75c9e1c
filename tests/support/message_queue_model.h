// A model of React Native's MessageQueue and NativeModules for tests of the bridge protocol's
// host side: the same protocol (module table from __fbBatchedBridgeConfig, queues of calls,
// callback ids 2c and 2c + 1, the three entry points), in a few lines of JavaScript. It defines
// NativeModules, flushNow() (hands the queue over through nativeFlushQueueImmediate) and
// JavaScript modules that __report what native code calls: RCTDeviceEventEmitter.emit as
// ['event', name, body], JSTimers.callTimers as ['timers', ids], RCTEventEmitter.receiveEvent as
// ['view event', tag, name, body] and AppRegistry.runApplication as ['run', key, params].
#pragma once

namespace rntest {

// The protocol's JavaScript side, as React Native's MessageQueue and NativeModules speak it.
inline constexpr char kMessageQueueModel[] = R"(
(function () {
  let queue = [[], [], [], 0];
  let callId = 0;
  const callbacks = new Map();
  const jsModules = {};
  const NativeModules = {};
  function enqueue(moduleId, methodId, args) {
    queue[0].push(moduleId); queue[1].push(methodId); queue[2].push(args); queue[3] = callId;
  }
  function flushed() {
    const q = queue;
    queue = [[], [], [], callId];
    return q[0].length ? q : null;
  }
  __fbBatchedBridgeConfig.remoteModuleConfig.forEach((config, moduleId) => {
    const [name, constants, methods, promiseIds, syncIds] = config;
    const module = Object.assign({}, constants);
    methods.forEach((method, methodId) => {
      if (syncIds.includes(methodId)) {
        module[method] = (...args) => nativeCallSyncHook(moduleId, methodId, args);
      } else if (promiseIds.includes(methodId)) {
        module[method] = (...args) => new Promise((resolve, reject) => {
          const c = callId++;
          callbacks.set(2 * c, resolve);
          callbacks.set(2 * c + 1, reject);
          enqueue(moduleId, methodId, [...args, 2 * c, 2 * c + 1]);
        });
      } else {
        module[method] = (...args) => {
          const c = callId++;
          const n = args.length;
          if (n >= 2 && typeof args[n - 2] === 'function') {
            callbacks.set(2 * c, args[n - 2]); callbacks.set(2 * c + 1, args[n - 1]);
            args = [...args.slice(0, n - 2), 2 * c, 2 * c + 1];
          } else if (n >= 1 && typeof args[n - 1] === 'function') {
            callbacks.set(2 * c + 1, args[n - 1]);
            args = [...args.slice(0, n - 1), 2 * c + 1];
          }
          enqueue(moduleId, methodId, args);
        };
      }
    });
    NativeModules[name] = module;
  });
  global.__fbBatchedBridge = {
    callFunctionReturnFlushedQueue(module, method, args) {
      jsModules[module][method](...args);
      return flushed();
    },
    invokeCallbackAndReturnFlushedQueue(id, args) {
      const callback = callbacks.get(id);
      callbacks.delete(id);
      callbacks.delete(id ^ 1);
      callback(...args);
      return flushed();
    },
    flushedQueue() { return flushed(); },
  };
  global.NativeModules = NativeModules;
  global.jsModules = jsModules;
  global.flushNow = () => nativeFlushQueueImmediate(flushed());
  jsModules.RCTDeviceEventEmitter = { emit: (name, body) => __report(['event', name, body]) };
  jsModules.JSTimers = { callTimers: ids => __report(['timers', ids]) };
  jsModules.RCTEventEmitter = { receiveEvent: (tag, name, body) => __report(['view event', tag, name, body]) };
  jsModules.AppRegistry = { runApplication: (key, params) => __report(['run', key, params]) };
})();
)";

}  // namespace rntest
