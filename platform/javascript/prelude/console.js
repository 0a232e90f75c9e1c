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

