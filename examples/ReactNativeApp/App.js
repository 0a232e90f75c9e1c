// The Quorvanel example app, written the way an app's developers write it: React components on
// the react-native package, bundled by Metro with React Native's own JavaScript.
//
// It shows a small screen with the ad-tag player, creates the local request relay, plays the
// package's sample HLS stream through it and prints the relay URL. Every request of the player
// reaches the "request" listener, which answers playlists with their entries rewritten to relay
// URLs, segments with their bytes and anything else 404. Only regular files inside the package's
// media folder are answered (see mediaFileUrl).
import React, { useEffect, useRef, useState } from 'react';
import {
  Linking,
  NativeEventEmitter,
  NativeModules,
  StyleSheet,
  Text,
  UIManager,
  View,
  findNodeHandle,
  requireNativeComponent,
} from 'react-native';

const { ZmConfigFetcher } = NativeModules;
const VastPlayer = requireNativeComponent('VastPlayer');

const kStream = 'media/stream.m3u8'; // inside the app package
const kPlaylistType = 'application/vnd.apple.mpegurl';
const kSegmentType = 'video/mp2t';
const kMaxMediaBytes = 16 * 1024 * 1024;
const kAlphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

function base64FromBytes(bytes) {
  const parts = [];
  let chunk = '';
  let i = 0;
  for (; i + 2 < bytes.length; i += 3) {
    const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    chunk += kAlphabet[v >> 18] + kAlphabet[(v >> 12) & 63] + kAlphabet[(v >> 6) & 63] + kAlphabet[v & 63];
    if (chunk.length >= 8192) {
      parts.push(chunk);
      chunk = '';
    }
  }
  const rest = bytes.length - i;
  if (rest > 0) {
    const v = (bytes[i] << 16) | (rest === 2 ? bytes[i + 1] << 8 : 0);
    chunk += kAlphabet[v >> 18] + kAlphabet[(v >> 12) & 63] + (rest === 2 ? kAlphabet[(v >> 6) & 63] : '=') + '=';
  }
  parts.push(chunk);
  return parts.join('');
}

function base64FromText(text) {
  const bytes = [];
  const utf8 = unescape(encodeURIComponent(text));
  for (let i = 0; i < utf8.length; ++i) bytes.push(utf8.charCodeAt(i));
  return base64FromBytes(bytes);
}

function directoryOf(url) {
  return url.slice(0, url.lastIndexOf('/') + 1);
}

function resolveReference(reference, base) {
  if (/^[a-z][a-z0-9+.-]*:/i.test(reference)) return reference;
  return directoryOf(base) + reference;
}

// The file URL to read for a requested URL below `mediaBase`, or null when it is not to be read:
// every path segment is decoded once and checked after that decoding.
function mediaFileUrl(url, mediaBase) {
  const path = url.split(/[?#]/)[0];
  if (!path.startsWith(mediaBase)) return null;
  const names = [];
  for (const segment of path.slice(mediaBase.length).split('/')) {
    let name;
    try {
      name = decodeURIComponent(segment);
    } catch (error) {
      return null;
    }
    if (name === '' || name === '.' || name === '..' || /[%\/\\\0]/.test(name)) return null;
    names.push(encodeURIComponent(name));
  }
  return mediaBase + names.join('/');
}

async function rewritePlaylist(text, playlistUrl) {
  const out = [];
  for (const line of text.split('\n')) {
    if (line === '' || line.startsWith('#')) out.push(line);
    else out.push(await ZmConfigFetcher.convertUrl(resolveReference(line.trim(), playlistUrl)));
  }
  return out.join('\n');
}

function useRelay() {
  const [relayUrl, setRelayUrl] = useState(null);
  useEffect(() => {
    let mediaBase = null; // the media folder's URL, as the relay hands requests over
    let realMediaBase = null; // the same folder's real URL, symbolic links resolved
    const answer = async ({ uuid, url }) => {
      try {
        const fileUrl = mediaBase === null ? null : mediaFileUrl(url, mediaBase);
        // React Native's fetch reads only regular files and reports the real URL of what it
        // read: a symbolic link that leads out of the media folder is refused here.
        const response = fileUrl === null ? null : await fetch(fileUrl);
        if (response === null || !response.ok || !response.url.startsWith(realMediaBase)) {
          ZmConfigFetcher.resolveRequestWithStatusCode(uuid, 404);
        } else if (fileUrl.endsWith('.m3u8')) {
          const text = await response.text();
          if (text.length > kMaxMediaBytes) throw new Error('too large');
          const playlist = await rewritePlaylist(text, url);
          ZmConfigFetcher.resolveRequestWithData(uuid, base64FromText(playlist), kPlaylistType);
        } else {
          const bytes = new Uint8Array(await response.arrayBuffer());
          if (bytes.length > kMaxMediaBytes) throw new Error('too large');
          ZmConfigFetcher.resolveRequestWithData(uuid, base64FromBytes(bytes), kSegmentType);
        }
      } catch (error) {
        ZmConfigFetcher.resolveRequestWithStatusCode(uuid, 404);
      }
    };
    const subscription = new NativeEventEmitter(ZmConfigFetcher).addListener('request', answer);
    (async () => {
      await ZmConfigFetcher.createRelay();
      const url = await ZmConfigFetcher.convertUrl(kStream);
      // The relay URL carries the stream's own URL in its path, after the relay's secret.
      const upstream = decodeURIComponent(url.replace(/^https?:\/\/[^/]+\/[^/]+\//, ''));
      realMediaBase = directoryOf((await fetch(upstream)).url);
      mediaBase = directoryOf(upstream);
      console.log('Sample stream: ' + url);
      console.log("Play it with: ffplay '" + url + "'  (or ffprobe, mpv, vlc)");
      setRelayUrl(url);
    })().catch((error) => console.error('Could not start the relay: ' + error.message));
    return () => subscription.remove();
  }, []);
  return relayUrl;
}

// Throws while rendering when the launch URL or an opened URL asks for it ("...throw..."), so
// that a person can see how a component's error is reported.
function Fault({ launchUrl }) {
  if (launchUrl && launchUrl.includes('throw')) throw new Error('A component failed to render');
  return null;
}

export default function App() {
  const relayUrl = useRelay();
  const [launchUrl, setLaunchUrl] = useState(null);
  const [adEvents, setAdEvents] = useState(0);
  const player = useRef(null);

  useEffect(() => {
    Linking.getInitialURL().then((url) => {
      console.log('Launch URL: ' + url);
      setLaunchUrl(url);
    });
    const subscription = Linking.addEventListener('url', ({ url }) => {
      console.log('Opened URL: ' + url);
      setLaunchUrl(url);
    });
    return () => subscription.remove();
  }, []);

  const onRequest = (event) => {
    console.log('Player event: ' + JSON.stringify(event.nativeEvent));
    setAdEvents((count) => count + 1);
    const tag = findNodeHandle(player.current);
    UIManager.dispatchViewManagerCommand(tag, UIManager.getViewManagerConfig('VastPlayer').Commands.contentDidFinishPlaying, []);
  };

  return (
    <View style={styles.screen}>
      <Text style={styles.title}>Quorvanel</Text>
      <Text>{relayUrl === null ? 'Starting the relay' : relayUrl}</Text>
      <VastPlayer
        ref={player}
        style={styles.player}
        adTagUrl="https://ads.invalid/vast.xml"
        contentCurrentTime={0}
        onPauseRequest={onRequest}
        onResumeRequest={onRequest}
      />
      <Text>{'Player events: ' + adEvents}</Text>
      <Fault launchUrl={launchUrl} />
    </View>
  );
}

const styles = StyleSheet.create({
  screen: { flex: 1, padding: 16 },
  title: { fontSize: 20, fontWeight: 'bold' },
  player: { height: 220 },
});
