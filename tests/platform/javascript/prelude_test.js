// The prelude's helpers outside the engine: node evaluates the prelude as the runtime does (one
// function expression, called with the natives) in a context of its own, with natives that
// record what the prelude asks of the native side. Values made by the prelude belong to that
// context, so they are compared through plain copies (`local`).
//
//   node prelude_test.js PRELUDE_SCRIPT
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const vm = require('node:vm');

const local = (value) => JSON.parse(JSON.stringify(value));

function loadPrelude() {
  const calls = [];
  const natives = {
    log: (level, text) => calls.push(['log', level, text]),
    setTimer: (id, ms) => calls.push(['setTimer', id, ms]),
    clearTimer: (id) => calls.push(['clearTimer', id]),
    systemVersion: '17.0',
  };
  const context = vm.createContext({});
  const run = (code) => vm.runInContext(code, context);
  const hooks = run(fs.readFileSync(process.argv[2], 'utf8'))(natives);
  return {global: context, run, hooks, calls};
}

const tests = {
  'console formats each argument and joins them with blanks'() {
    // The arguments, as code run in the prelude's context; what natives.log receives.
    const cases = [
      ['\'text\'', 'text'],
      ['1, true, null, undefined', '1 true null undefined'],
      ['{ a: [1, \'b\'] }', '{"a":[1,"b"]}'],
      ['function named() {}, () => {}', '[Function: named] [Function]'],
      ['Symbol(\'s\'), 10n', 'Symbol(s) 10'],
      ['new TypeError(\'bad\')', 'TypeError: bad'],
      ['(() => { const o = {}; o.self = o; return o; })()', '[object Object]'],
      ['', ''],
    ];
    for (const [args, expected] of cases) {
      const {run, calls} = loadPrelude();
      run(`console.log(${args})`);
      assert.deepEqual(calls, [['log', 0, expected]], `console.log(${args})`);
    }
  },

  'console levels and assert reach natives.log with their numbers'() {
    const {global, calls} = loadPrelude();
    global.console.info('i');
    global.console.warn('w');
    global.console.error('e');
    global.console.debug('d');
    global.console.assert(true, 'never');
    global.console.assert(false, 'x', 2);
    global.console.assert(false);
    assert.deepEqual(calls, [
      ['log', 1, 'i'], ['log', 2, 'w'], ['log', 3, 'e'], ['log', 4, 'd'],
      ['log', 3, 'Assertion failed: x 2'], ['log', 3, 'Assertion failed']
    ]);
  },

  'timers: a timeout fires once, an interval re-arms, a cleared timer never fires'() {
    const {global, hooks, calls} = loadPrelude();
    const fired = [];
    const once = global.setTimeout((a, b) => fired.push(['once', a, b]), -5, 'x', 'y');
    const every = global.setInterval(() => fired.push(['every']), 20);
    const cleared = global.setTimeout(() => fired.push(['cleared']), 1);
    global.clearTimeout(cleared);
    global.clearTimeout(cleared);  // a second clear asks nothing of native code
    hooks.fireTimer(once);
    hooks.fireTimer(once);  // already gone
    hooks.fireTimer(every);
    hooks.fireTimer(cleared);
    assert.deepEqual(fired, [['once', 'x', 'y'], ['every']]);
    assert.deepEqual(calls, [
      ['setTimer', once, 0], ['setTimer', every, 20], ['setTimer', cleared, 1],
      ['clearTimer', cleared], ['setTimer', every, 20]
    ]);
    assert.throws(() => global.setTimeout('code', 0), {name: 'TypeError'});
  },

  'Headers: names are case-insensitive, repeated values join with a comma'() {
    const {global} = loadPrelude();
    const headers = new global.Headers({'Content-Type': 'text/plain', 'X-A': '1'});
    headers.append('x-a', '2');
    assert.equal(headers.get('x-A'), '1, 2');
    assert.equal(headers.get('missing'), null);
    headers.set('X-A', '3');
    assert.deepEqual(local([...headers]), [['content-type', 'text/plain'], ['x-a', '3']]);
    headers.delete('CONTENT-TYPE');
    assert.equal(headers.has('content-type'), false);
    assert.deepEqual(local([...new global.Headers([['A', 'b']]).keys()]), ['a']);
  },
};

let failed = 0;
for (const [name, test] of Object.entries(tests)) {
  try {
    test();
    console.log(`ok   ${name}`);
  } catch (error) {
    failed += 1;
    console.log(`FAIL ${name}\n${error.stack}`);
  }
}
process.exitCode = failed ? 1 : 0;
