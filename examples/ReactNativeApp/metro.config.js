// Metro's configuration: React Native's defaults; files are found without watchman.
const { getDefaultConfig, mergeConfig } = require('@react-native/metro-config');

module.exports = mergeConfig(getDefaultConfig(__dirname), {
  resolver: { useWatchman: false },
});
