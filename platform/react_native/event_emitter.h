// EventEmitter: the base of a bridge module that sends events to JavaScript.
//
// It counts the JavaScript listeners through its two exported methods, which React Native's
// JavaScript event-emitter wrapper calls: `addListener(eventName)` adds one, and
// `removeListeners(count)` subtracts `count`, never going below zero (removing more than were
// added logs a warning). `sendEventWithName` hands an event to the bridge's global device event
// channel only while the count is above zero; otherwise it drops the event and logs
// "Sending `NAME` with no listeners registered.". A module made with `kDisabledObservation` does
// not count: every event goes out. An event name missing from `supportedEvents` logs a warning
// and still goes out.
//
// The registry appends `addListener` and `removeListeners` to the records of every class derived
// from EventEmitter, after the class's own.
//
// Threads: `sendEventWithName` may be called from any thread, and so may `listenerCount`; the two
// exported methods run on the module's method queue. `startObserving` and `stopObserving` run
// there too, when the count leaves and returns to zero.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/react_native/bridge_module.h"
#include "platform/react_native/value.h"

namespace rn {

struct DisabledObservation {};
inline constexpr DisabledObservation kDisabledObservation{};

class EventEmitter : public BridgeModule {
 public:
  // The plain initialiser: the listener count is on.
  EventEmitter() = default;
  // initWithDisabledObservation: the count is off and every event is delivered.
  explicit EventEmitter(DisabledObservation) : observationDisabled_(true) {}

  // The event names that this module sends.
  virtual std::vector<std::string> supportedEvents() const = 0;

  // Sends `name` with `body` to JavaScript listeners of the device event channel (see above).
  void sendEventWithName(const std::string& name, Value body);

  // Exported methods.
  void addListener(std::optional<std::string> eventName);
  void removeListeners(double count);

  long listenerCount() const { return listenerCount_.load(); }
  bool isObservationDisabled() const { return observationDisabled_; }

  // The records of `addListener` and `removeListeners`.
  static std::vector<ExportedMethod> eventEmitterMethods();

 protected:
  // Hooks for the first listener and for the last one leaving. Default: nothing.
  virtual void startObserving() {}
  virtual void stopObserving() {}

 private:
  const bool observationDisabled_ = false;
  std::atomic<long> listenerCount_{0};  // written on the method queue, read anywhere
};

}  // namespace rn
