// --- fetch ---------------------------------------------------------------------------------
class Headers {
  constructor(init) {
    this._list = [];
    if (init == null) return;
    if (init instanceof Headers) init = init._list;
    if (Array.isArray(init) || typeof init[Symbol.iterator] === 'function') {
      for (const [name, value] of init) this.append(name, value);
    } else {
      for (const name of Object.keys(init)) this.append(name, init[name]);
    }
  }
  append(name, value) { this._list.push([String(name).toLowerCase(), String(value)]); }
  set(name, value) { this.delete(name); this.append(name, value); }
  delete(name) {
    const key = String(name).toLowerCase();
    this._list = this._list.filter(([n]) => n !== key);
  }
  get(name) {
    const key = String(name).toLowerCase();
    const values = this._list.filter(([n]) => n === key).map(([, v]) => v);
    return values.length ? values.join(', ') : null;
  }
  has(name) { return this.get(name) !== null; }
  forEach(callback, thisArg) {
    for (const [name, value] of this._list) callback.call(thisArg, value, name, this);
  }
  entries() { return this._list.map(([n, v]) => [n, v])[Symbol.iterator](); }
  keys() { return this._list.map(([n]) => n)[Symbol.iterator](); }
  values() { return this._list.map(([, v]) => v)[Symbol.iterator](); }
  [Symbol.iterator]() { return this.entries(); }
}

class Response {
  constructor(status, statusText, url, headers, body) {
    this.status = status;
    this.statusText = statusText;
    this.ok = status >= 200 && status <= 299;
    this.url = url;
    this.headers = headers;
    this.type = 'basic';
    this.redirected = false;
    this._body = body;
    this.bodyUsed = false;
  }
  _consume() {
    if (this.bodyUsed) return Promise.reject(new TypeError('Already read'));
    this.bodyUsed = true;
    return Promise.resolve(this._body);
  }
  arrayBuffer() { return this._consume(); }
  text() { return this._consume().then((body) => natives.decodeUtf8(body)); }
  json() { return this.text().then((text) => JSON.parse(text)); }
}

const pendingFetches = new Map();
let nextFetchId = 1;
global.fetch = function fetch(input, init) {
  return new Promise((resolve, reject) => {
    init = init || {};
    const url = String(input !== null && typeof input === 'object' && 'url' in input ? input.url : input);
    const method = String(init.method || 'GET').toUpperCase();
    const headers = new Headers(init.headers);
    let body = init.body == null ? null : init.body;
    if (body !== null && (method === 'GET' || method === 'HEAD')) {
      throw new TypeError('Request with GET/HEAD method cannot have body.');
    }
    if (ArrayBuffer.isView(body)) body = body.buffer.slice(body.byteOffset, body.byteOffset + body.byteLength);
    else if (body !== null && !(body instanceof ArrayBuffer)) {
      body = String(body);
      if (!headers.has('content-type')) headers.set('content-type', 'text/plain;charset=UTF-8');
    }
    const id = nextFetchId++;
    pendingFetches.set(id, { resolve, reject });
    natives.fetch(id, url, method, headers._list, body);
  });
};
function fetchDone(id, error, status, statusText, url, headerList, body) {
  const pending = pendingFetches.get(id);
  if (pending === undefined) return;
  pendingFetches.delete(id);
  if (error !== null) {
    pending.reject(new TypeError('Network request failed: ' + error));
    return;
  }
  pending.resolve(new Response(status, statusText, url, new Headers(headerList), body));
}
global.Headers = Headers;
global.Response = Response;

