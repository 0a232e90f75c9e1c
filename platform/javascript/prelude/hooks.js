return {
  fireTimer,
  fetchDone,
  emit: (eventType, body) => DeviceEventEmitter.emit(eventType, body),
  runApplication: (appKey, rootTag, initialProps) => AppRegistry.runApplication(appKey, { rootTag, initialProps }),
  reactNative,
  setViewManagerConfigs: (configs) => { viewManagerConfigs = configs; },
  // The names for...in visits (enumerable, own and inherited), at most limit + 1 of them; a getter
  // or Proxy trap that throws throws here, where native code sees it.
  enumerableNames: (object, limit) => {
    const names = [];
    for (const name in object) {
      names[names.length] = name;
      if (names.length > limit) break;
    }
    return names;
  },
};
