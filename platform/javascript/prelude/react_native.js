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

