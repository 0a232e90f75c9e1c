// The benchmark app of bench/run, as a Metro bundle of React Native's own JavaScript: it answers
// every relay request from its NativeEventEmitter listener with a body precomputed once as
// Base64 (4 MiB for URLs ending in "/4m", 1 KiB for every other URL) and prints the relay URL of
// each, as bench/apps/answer.app does through the classic stand-in.
import { useEffect } from 'react';
import { AppRegistry, NativeEventEmitter, NativeModules } from 'react-native';

const { ZmConfigFetcher } = NativeModules;
// "xxx" is "eHh4" in Base64; "x" is "eA==".
const kSmall = 'eHh4'.repeat(341) + 'eA=='; // 1024 bytes
const kLarge = 'eHh4'.repeat(1398101) + 'eA=='; // 4194304 bytes

function Bench() {
  useEffect(() => {
    const subscription = new NativeEventEmitter(ZmConfigFetcher).addListener('request', ({ uuid, url }) => {
      ZmConfigFetcher.resolveRequestWithData(uuid, url.endsWith('/4m') ? kLarge : kSmall, 'application/octet-stream');
    });
    (async () => {
      await ZmConfigFetcher.createRelay();
      console.log('Bench relay 1k: ' + (await ZmConfigFetcher.convertUrl('https://bench.example/1k')));
      console.log('Bench relay 4m: ' + (await ZmConfigFetcher.convertUrl('https://bench.example/4m')));
    })().catch((error) => console.error('Could not start the relay: ' + error.message));
    return () => subscription.remove();
  }, []);
  return null;
}

AppRegistry.registerComponent('Quorvanel', () => Bench);
