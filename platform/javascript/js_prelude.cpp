/*
 * Holds the script that gives a bare JavaScriptCore context its console, timers, fetch, event
 * emitters and a small react-native module. Timers and fetches share one pattern: the script keeps
 * the callback in a Map under a counting id and hands just that id to native code. Native code
 * later returns the id through fireTimer or fetchDone, which look it up and ignore an id that is
 * no longer there, so a late answer does no harm. Events go the other way round: the emit hook
 * passes them to DeviceEventEmitter, whose listeners NativeEventEmitter also registers with.
 */
#include "platform/javascript/js_prelude.h"

namespace js {

namespace {

// The natives object: log(level, text) with levels 0 log, 1 info, 2 warn, 3 error, 4 debug;
// setTimer(id, ms); clearTimer(id); fetch(id, url, method, [[name, value]...], body);
// decodeUtf8(arrayBuffer); systemVersion.
constexpr std::string_view kPrelude = R"JS((function (natives) {
'use strict';
const global = globalThis;

// --- console -------------------------------------------------------------------------------
function formatValue(value) {
  if (typeof value === 'string') return value;
  if (value === undefined) return 'undefined';
  if (typeof value === 'function') return '[Function' + (value.name ? ': ' + value.name : '') + ']';
  if (typeof value === 'symbol' || typeof value === 'bigint') return String(value);
  if (value instanceof Error) return String(value);
  if (value !== null && typeof value === 'object') {
    try {
      const text = JSON.stringify(value);
      if (text !== undefined) return text;
    } catch (e) {}
  }
  return String(value);
}
function formatArguments(args) {
  let line = '';
  for (let i = 0; i < args.length; ++i) line += (i ? ' ' : '') + formatValue(args[i]);
  return line;
}
const console = {};
['log', 'info', 'warn', 'error', 'debug'].forEach((name, level) => {
  console[name] = function (...args) { natives.log(level, formatArguments(args)); };
});
console.trace = console.debug;
console.assert = function (condition, ...args) {
  if (!condition) natives.log(3, 'Assertion failed' + (args.length ? ': ' + formatArguments(args) : ''));
};
console.group = console.groupEnd = console.time = console.timeEnd = console.table = function () {};
global.console = console;

// --- timers --------------------------------------------------------------------------------
// The native side orders due timers by deadline, then by creation, and calls fireTimer.
const timers = new Map();
let nextTimerId = 1;
function addTimer(callback, delay, args, repeats) {
  if (typeof callback !== 'function') throw new TypeError('The callback of a timer must be a function');
  delay = Number(delay);
  if (!(delay > 0)) delay = 0;
  const id = nextTimerId++;
  timers.set(id, { callback, args, period: repeats ? delay : -1 });
  natives.setTimer(id, delay);
  return id;
}
function clearTimer(id) {
  if (timers.delete(id)) natives.clearTimer(id);
}
function fireTimer(id) {
  const timer = timers.get(id);
  if (timer === undefined) return;
  if (timer.period < 0) timers.delete(id);
  else natives.setTimer(id, timer.period);
  timer.callback.apply(undefined, timer.args);
}
global.setTimeout = function setTimeout(callback, delay, ...args) { return addTimer(callback, delay, args, false); };
global.setInterval = function setInterval(callback, delay, ...args) { return addTimer(callback, delay, args, true); };
global.clearTimeout = function clearTimeout(id) { clearTimer(id); };
global.clearInterval = function clearInterval(id) { clearTimer(id); };
global.setImmediate = function setImmediate(callback, ...args) { return addTimer(callback, 0, args, false); };
global.clearImmediate = global.clearTimeout;

// Promise jobs run when the engine returns to native code, so a microtask queued here runs
// in the same turn as promise reactions and in the same order.
const resolved = Promise.resolve();
global.queueMicrotask = function queueMicrotask(callback) {
  if (typeof callback !== 'function') throw new TypeError('The callback of queueMicrotask must be a function');
  resolved.then(() => callback());
};

// --- fetch ---------------------------------------------------------------------------------
class Headers {
  constructor(init) {
    this._list = [];
    if (init == null) return;
    if (init instanceof Headers) init = init._list;
    if (Array.isArray(init) || typeof init[Symbol.iterator] === 'function') {
      for (const [name, value] of init) this.append(name, value);
    } else {
      for (const name of Object.keys(init)) this.append(name, init[name]);
    }
  }
  append(name, value) { this._list.push([String(name).toLowerCase(), String(value)]); }
  set(name, value) { this.delete(name); this.append(name, value); }
  delete(name) {
    const key = String(name).toLowerCase();
    this._list = this._list.filter(([n]) => n !== key);
  }
  get(name) {
    const key = String(name).toLowerCase();
    const values = this._list.filter(([n]) => n === key).map(([, v]) => v);
    return values.length ? values.join(', ') : null;
  }
  has(name) { return this.get(name) !== null; }
  forEach(callback, thisArg) {
    for (const [name, value] of this._list) callback.call(thisArg, value, name, this);
  }
  entries() { return this._list.map(([n, v]) => [n, v])[Symbol.iterator](); }
  keys() { return this._list.map(([n]) => n)[Symbol.iterator](); }
  values() { return this._list.map(([, v]) => v)[Symbol.iterator](); }
  [Symbol.iterator]() { return this.entries(); }
}

class Response {
  constructor(status, statusText, url, headers, body) {
    this.status = status;
    this.statusText = statusText;
    this.ok = status >= 200 && status <= 299;
    this.url = url;
    this.headers = headers;
    this.type = 'basic';
    this.redirected = false;
    this._body = body;
    this.bodyUsed = false;
  }
  _consume() {
    if (this.bodyUsed) return Promise.reject(new TypeError('Already read'));
    this.bodyUsed = true;
    return Promise.resolve(this._body);
  }
  arrayBuffer() { return this._consume(); }
  text() { return this._consume().then((body) => natives.decodeUtf8(body)); }
  json() { return this.text().then((text) => JSON.parse(text)); }
}

const pendingFetches = new Map();
let nextFetchId = 1;
global.fetch = function fetch(input, init) {
  return new Promise((resolve, reject) => {
    init = init || {};
    const url = String(input !== null && typeof input === 'object' && 'url' in input ? input.url : input);
    const method = String(init.method || 'GET').toUpperCase();
    const headers = new Headers(init.headers);
    let body = init.body == null ? null : init.body;
    if (body !== null && (method === 'GET' || method === 'HEAD')) {
      throw new TypeError('Request with GET/HEAD method cannot have body.');
    }
    if (ArrayBuffer.isView(body)) body = body.buffer.slice(body.byteOffset, body.byteOffset + body.byteLength);
    else if (body !== null && !(body instanceof ArrayBuffer)) {
      body = String(body);
      if (!headers.has('content-type')) headers.set('content-type', 'text/plain;charset=UTF-8');
    }
    const id = nextFetchId++;
    pendingFetches.set(id, { resolve, reject });
    natives.fetch(id, url, method, headers._list, body);
  });
};
function fetchDone(id, error, status, statusText, url, headerList, body) {
  const pending = pendingFetches.get(id);
  if (pending === undefined) return;
  pendingFetches.delete(id);
  if (error !== null) {
    pending.reject(new TypeError('Network request failed: ' + error));
    return;
  }
  pending.resolve(new Response(status, statusText, url, new Headers(headerList), body));
}
global.Headers = Headers;
global.Response = Response;

// --- events --------------------------------------------------------------------------------
class EventEmitter {
  constructor() { this._listeners = new Map(); }
  addListener(eventType, listener, context) {
    if (typeof listener !== 'function') throw new TypeError('EventEmitter.addListener(...): 2nd argument must be a function.');
    let list = this._listeners.get(eventType);
    if (list === undefined) this._listeners.set(eventType, (list = []));
    const registration = { listener, context };
    list.push(registration);
    return {
      remove: () => {
        const current = this._listeners.get(eventType);
        if (current === undefined) return;
        const index = current.indexOf(registration);
        if (index >= 0) current.splice(index, 1);
      },
    };
  }
  emit(eventType, ...args) {
    const list = this._listeners.get(eventType);
    if (list === undefined) return;
    for (const { listener, context } of list.slice()) listener.apply(context, args);
  }
  removeAllListeners(eventType) {
    if (eventType === undefined) this._listeners.clear();
    else this._listeners.delete(eventType);
  }
  listenerCount(eventType) {
    const list = this._listeners.get(eventType);
    return list === undefined ? 0 : list.length;
  }
}
const DeviceEventEmitter = new EventEmitter();

class NativeEventEmitter {
  constructor(nativeModule) {
    this._nativeModule = nativeModule == null ? null : nativeModule;
  }
  addListener(eventType, listener, context) {
    const nativeModule = this._nativeModule;
    if (nativeModule !== null && typeof nativeModule.addListener === 'function') nativeModule.addListener(eventType);
    const subscription = DeviceEventEmitter.addListener(eventType, listener, context);
    let removed = false;
    return {
      remove() {
        if (removed) return;
        removed = true;
        if (nativeModule !== null && typeof nativeModule.removeListeners === 'function') nativeModule.removeListeners(1);
        subscription.remove();
      },
    };
  }
  emit(eventType, ...args) { DeviceEventEmitter.emit(eventType, ...args); }
  removeAllListeners(eventType) {
    const count = this.listenerCount(eventType);
    const nativeModule = this._nativeModule;
    if (count > 0 && nativeModule !== null && typeof nativeModule.removeListeners === 'function') nativeModule.removeListeners(count);
    DeviceEventEmitter.removeAllListeners(eventType);
  }
  listenerCount(eventType) { return DeviceEventEmitter.listenerCount(eventType); }
}

// --- react-native --------------------------------------------------------------------------
const NativeModules = {};

const AppRegistry = {
  _runnables: new Map(),
  registerComponent(appKey, componentProvider) {
    AppRegistry._runnables.set(appKey, componentProvider);
    return appKey;
  },
  getAppKeys() { return Array.from(AppRegistry._runnables.keys()); },
  runApplication(appKey, appParameters) {
    const provider = AppRegistry._runnables.get(appKey);
    if (provider === undefined) {
      throw new Error('"' + appKey + '" has not been registered. Make sure AppRegistry.registerComponent was called with this name.');
    }
    const parameters = appParameters || {};
    const component = provider();
    const props = Object.assign({}, parameters.initialProps, { rootTag: parameters.rootTag });
    component(props);
  },
};

const Platform = {
  OS: 'ios',
  Version: natives.systemVersion,
  isPad: false,
  isTV: false,
  get constants() { return { osVersion: natives.systemVersion, systemName: 'iOS', interfaceIdiom: 'phone' }; },
  select(choices) {
    if ('ios' in choices) return choices.ios;
    if ('native' in choices) return choices.native;
    return choices.default;
  },
};

function nativeModule(name) {
  const module = NativeModules[name];
  if (module == null) throw new Error('Native module ' + name + ' is not available');
  return module;
}
function moduleConstants(name) {
  const module = NativeModules[name];
  if (module == null) return {};
  if (typeof module.getConstants === 'function') return module.getConstants() || {};
  return module;
}

const I18nManager = {
  get isRTL() { return Boolean(moduleConstants('I18nManager').isRTL); },
  get doLeftAndRightSwapInRTL() {
    const value = moduleConstants('I18nManager').doLeftAndRightSwapInRTL;
    return value === undefined ? true : Boolean(value);
  },
  getConstants() { return { isRTL: I18nManager.isRTL, doLeftAndRightSwapInRTL: I18nManager.doLeftAndRightSwapInRTL }; },
  allowRTL(allow) { nativeModule('I18nManager').allowRTL(allow); },
  forceRTL(force) { nativeModule('I18nManager').forceRTL(force); },
  swapLeftAndRightInRTL(swap) { nativeModule('I18nManager').swapLeftAndRightInRTL(swap); },
};

const Linking = {
  addEventListener(eventType, handler) {
    return new NativeEventEmitter(NativeModules.LinkingManager).addListener(eventType, handler);
  },
  getInitialURL() { return nativeModule('LinkingManager').getInitialURL(); },
  openURL(url) { return nativeModule('LinkingManager').openURL(url); },
  canOpenURL(url) { return nativeModule('LinkingManager').canOpenURL(url); },
  openSettings() { return nativeModule('LinkingManager').openSettings(); },
};

let viewManagerConfigs = {};
const UIManager = {
  createView(reactTag, viewName, rootTag, props) {
    nativeModule('UIManager').createView(reactTag, viewName, rootTag, props);
  },
  updateView(reactTag, viewName, props) {
    nativeModule('UIManager').updateView(reactTag, viewName, props);
  },
  dispatchViewManagerCommand(reactTag, commandName, commandArgs) {
    nativeModule('UIManager').dispatchViewManagerCommand(reactTag, commandName, commandArgs == null ? [] : commandArgs);
  },
  getViewManagerConfig(viewName) {
    return Object.prototype.hasOwnProperty.call(viewManagerConfigs, viewName) ? viewManagerConfigs[viewName] : null;
  },
  hasViewManagerConfig(viewName) { return UIManager.getViewManagerConfig(viewName) !== null; },
};

const reactNative = {
  NativeModules,
  NativeEventEmitter,
  DeviceEventEmitter,
  AppRegistry,
  Platform,
  I18nManager,
  Linking,
  UIManager,
};

global.require = function require(name) {
  if (name === 'react-native') return reactNative;
  throw new Error('Unknown module "' + name + '"');
};
global.global = global;
global.__DEV__ = false;

return {
  fireTimer,
  fetchDone,
  emit: (eventType, body) => DeviceEventEmitter.emit(eventType, body),
  runApplication: (appKey, rootTag, initialProps) => AppRegistry.runApplication(appKey, { rootTag, initialProps }),
  reactNative,
  setViewManagerConfigs: (configs) => { viewManagerConfigs = configs; },
};
}))JS";

}  // namespace

// The view covers a string literal, so it stays valid for the life of the process and needs no
// copy. Native code has to respect the order inside fireTimer: a one-shot timer leaves the Map
// before its callback runs, and a repeating one calls natives.setTimer again before its callback.
// A clearInterval made inside the callback therefore finds the newly set native timer and cancels
// it. With a period of 50, the next deadline counts from the moment the callback starts, not from
// when it ends.
std::string_view jsPrelude() { return kPrelude; }

}  // namespace js
