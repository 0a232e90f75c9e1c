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

