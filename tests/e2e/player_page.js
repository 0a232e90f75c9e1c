// Plays a page in headless Chromium and watches its <video>, through the DevTools protocol on
// the browser's own pipe (--remote-debugging-pipe: commands on its fd 3, answers on its fd 4).
//
// Usage: node player_page.js CHROMIUM PAGE_URL SCREENSHOT.png EXPRESSION [SECONDS]
// EXPRESSION is evaluated in the page every 100 ms and must give an object
// {done: bool, failed: string|null, ...}; the run ends when done or failed is set, or at the
// deadline (default 40 s). A screenshot is saved then in every case. The last value is printed
// on standard output as one JSON line, prefixed with "page: "; the exit status is 0 only when
// done was reached with nothing failed, no uncaught exception and no console error on the page.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const [chromium, pageUrl, screenshot, expression, seconds] = process.argv.slice(2);
if (!chromium || !pageUrl || !screenshot || !expression) {
  console.error('usage: node player_page.js CHROMIUM PAGE_URL SCREENSHOT.png EXPRESSION [SECONDS]');
  process.exit(2);
}
const deadline = Date.now() + 1000 * Number(seconds || 40);

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'player-page-'));
const args = [
  '--headless', '--remote-debugging-pipe', `--user-data-dir=${profile}`, '--no-first-run',
  '--no-default-browser-check', '--disable-gpu', '--disable-extensions', '--disable-dev-shm-usage',
  '--mute-audio',
  '--autoplay-policy=no-user-gesture-required', '--window-size=800,600', 'about:blank',
];
// Chromium refuses to start its sandbox as root.
if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
const browser = spawn(chromium, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
let browserLog = '';
browser.stderr.on('data', (chunk) => {
  browserLog = (browserLog + chunk).slice(-4000);
});

let nextId = 1;
const waiting = new Map();
const problems = [];  // uncaught exceptions and console errors of the page
let input = '';
browser.stdio[4].on('data', (chunk) => {
  input += chunk;
  let end;
  while ((end = input.indexOf('\0')) >= 0) {
    const message = JSON.parse(input.slice(0, end));
    input = input.slice(end + 1);
    if (message.id !== undefined && waiting.has(message.id)) {
      const { resolve, reject } = waiting.get(message.id);
      waiting.delete(message.id);
      if (message.error) reject(new Error(message.error.message));
      else resolve(message.result);
    } else if (message.method === 'Runtime.exceptionThrown') {
      const details = message.params.exceptionDetails;
      problems.push('exception: ' + ((details.exception && details.exception.description) || details.text));
    } else if (message.method === 'Runtime.consoleAPICalled' && message.params.type === 'error') {
      problems.push('console.error: ' + message.params.args.map((a) => a.value ?? a.description).join(' '));
    }
  }
});
// A browser that could not start or ended is reported through the exit below.
browser.stdio[3].on('error', () => {});
function browserGone(why) {
  for (const { reject } of waiting.values()) reject(new Error(why));
  waiting.clear();
}
browser.on('error', (error) => browserGone('chromium could not run: ' + error.message));
browser.on('exit', (code, signal) => browserGone(`chromium ended (${code ?? signal})`));
// Should the run stop waiting on anything at all, it has failed.
process.exitCode = 1;

function send(method, params = {}, sessionId = undefined) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    browser.stdio[3].write(JSON.stringify({ id, method, params, sessionId }) + '\0');
  });
}

function withDeadline(promise, what, end = deadline) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error('deadline passed: ' + what)), Math.max(end - Date.now(), 0));
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

async function run() {
  const { targetId } = await withDeadline(send('Target.createTarget', { url: 'about:blank' }), 'create a page');
  const { sessionId } = await withDeadline(send('Target.attachToTarget', { targetId, flatten: true }), 'attach');
  await send('Runtime.enable', {}, sessionId);
  await send('Page.enable', {}, sessionId);
  await withDeadline(send('Page.navigate', { url: pageUrl }, sessionId), 'navigate');
  let last = null;
  let outcome = 'deadline passed';
  while (Date.now() < deadline) {
    const { result, exceptionDetails } = await withDeadline(
      send('Runtime.evaluate', { expression, returnByValue: true }, sessionId), 'evaluate');
    if (!exceptionDetails && result.value) {
      last = result.value;
      if (last.failed) {
        outcome = 'failed: ' + last.failed;
        break;
      }
      if (last.done) {
        outcome = problems.length ? 'page problems' : 'done';
        break;
      }
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  // Also after the deadline: the picture shows what went wrong.
  const shot = await withDeadline(send('Page.captureScreenshot', { format: 'png' }, sessionId), 'screenshot',
    Date.now() + 10000);
  fs.writeFileSync(screenshot, Buffer.from(shot.data, 'base64'));
  console.log('page: ' + JSON.stringify({ outcome, last, problems }));
  return outcome === 'done' && problems.length === 0;
}

run()
  .then((ok) => ok, (error) => {
    console.error('player_page: ' + error.message + '\n--- chromium stderr:\n' + browserLog);
    return false;
  })
  .then(async (ok) => {
    // Closed through the protocol, so that its helper processes end with it; killed otherwise.
    const ended = new Promise((resolve) => {
      if (browser.pid === undefined || browser.exitCode !== null || browser.signalCode !== null) resolve();
      else browser.once('exit', resolve);
    });
    send('Browser.close').catch(() => {});
    const closed = setTimeout(() => browser.kill('SIGKILL'), 5000);
    await ended;
    clearTimeout(closed);
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 5 });
    process.exit(ok ? 0 : 1);
  });
