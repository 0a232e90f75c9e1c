return {
  fireTimer,
  fetchDone,
  emit: (eventType, body) => DeviceEventEmitter.emit(eventType, body),
  runApplication: (appKey, rootTag, initialProps) => AppRegistry.runApplication(appKey, { rootTag, initialProps }),
  reactNative,
  setViewManagerConfigs: (configs) => { viewManagerConfigs = configs; },
};
