// --- events --------------------------------------------------------------------------------
class EventEmitter {
  constructor() { this._listeners = new Map(); }
  addListener(eventType, listener, context) {
    if (typeof listener !== 'function') throw new TypeError('EventEmitter.addListener(...): 2nd argument must be a function.');
    let list = this._listeners.get(eventType);
    if (list === undefined) this._listeners.set(eventType, (list = []));
    const registration = { listener, context };
    list.push(registration);
    return {
      remove: () => {
        const current = this._listeners.get(eventType);
        if (current === undefined) return;
        const index = current.indexOf(registration);
        if (index >= 0) current.splice(index, 1);
      },
    };
  }
  emit(eventType, ...args) {
    const list = this._listeners.get(eventType);
    if (list === undefined) return;
    for (const { listener, context } of list.slice()) listener.apply(context, args);
  }
  removeAllListeners(eventType) {
    if (eventType === undefined) this._listeners.clear();
    else this._listeners.delete(eventType);
  }
  listenerCount(eventType) {
    const list = this._listeners.get(eventType);
    return list === undefined ? 0 : list.length;
  }
}
const DeviceEventEmitter = new EventEmitter();

class NativeEventEmitter {
  constructor(nativeModule) {
    this._nativeModule = nativeModule == null ? null : nativeModule;
  }
  addListener(eventType, listener, context) {
    const nativeModule = this._nativeModule;
    if (nativeModule !== null && typeof nativeModule.addListener === 'function') nativeModule.addListener(eventType);
    const subscription = DeviceEventEmitter.addListener(eventType, listener, context);
    let removed = false;
    return {
      remove() {
        if (removed) return;
        removed = true;
        if (nativeModule !== null && typeof nativeModule.removeListeners === 'function') nativeModule.removeListeners(1);
        subscription.remove();
      },
    };
  }
  emit(eventType, ...args) { DeviceEventEmitter.emit(eventType, ...args); }
  removeAllListeners(eventType) {
    const count = this.listenerCount(eventType);
    const nativeModule = this._nativeModule;
    if (count > 0 && nativeModule !== null && typeof nativeModule.removeListeners === 'function') nativeModule.removeListeners(count);
    DeviceEventEmitter.removeAllListeners(eventType);
  }
  listenerCount(eventType) { return DeviceEventEmitter.listenerCount(eventType); }
}

