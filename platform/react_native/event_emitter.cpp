/*
 * Gates outgoing events on an atomic listener count that JavaScript raises and lowers through the
 * two exported methods. Sending reads the count from whatever thread it is called on, while
 * changes to it on the method queue also switch observation on and off.
 */
#include "platform/react_native/event_emitter.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/queue_check.h"
#include "platform/react_native/bridge.h"
#include "platform/react_native/log.h"

namespace rn {

namespace {

std::string unsupportedEventMessage(const std::string& eventName, const EventEmitter& emitter) {
  std::string message = "`" + eventName + "` is not a supported event type for " + emitter.name() +
                        ". Supported events are: ";
  bool first = true;
  for (const auto& name : emitter.supportedEvents()) {
    if (!first) message += ", ";
    first = false;
    message += "`" + name + "`";
  }
  return message;
}

bool isSupported(const EventEmitter& emitter, const std::string& eventName) {
  const auto events = emitter.supportedEvents();
  return std::find(events.begin(), events.end(), eventName) != events.end();
}

}  // namespace

void EventEmitter::sendEventWithName(const std::string& name, Value body) {
  if (!isSupported(*this, name)) logWarning(unsupportedEventMessage(name, *this));
  if (!observationDisabled_ && listenerCount_.load() <= 0) {
    logWarning("Sending `" + name + "` with no listeners registered.");
    return;
  }
  // Locking the weak reference into a local keeps the bridge alive until the event has been handed
  // over.
  const auto bridge = this->bridge();
  if (!bridge) {
    logWarning("Error when sending event: " + name + ". Bridge is not set.");
    return;
  }
  bridge->emitDeviceEvent(name, std::move(body));
}

void EventEmitter::addListener(std::optional<std::string> eventName) {
  DCHECK_ON_QUEUE(methodQueue());
  const std::string event = eventName.value_or("");
  if (!isSupported(*this, event)) logWarning(unsupportedEventMessage(event, *this));
  // fetch_add returns the earlier count, so only the step from 0 to 1 starts observing. The count
  // is already raised by then, so an event sent from startObserving is not dropped.
  if (listenerCount_.fetch_add(1) == 0) startObserving();
}

void EventEmitter::removeListeners(double count) {
  DCHECK_ON_QUEUE(methodQueue());
  // The count arrives as a double: NaN and negatives become 0, and the cap is applied before the
  // cast. A count of 2.7 removes 2.
  const long removing =
      std::isnan(count) || count <= 0 ? 0 : static_cast<long>(std::min(count, 1e15));
  // The load and the later store are separate steps, so this relies on not overlapping with
  // addListener, whose increment would be lost.
  const long before = listenerCount_.load();
  if (removing > before) logWarning("Attempted to remove more " + name() + " listeners than added");
  const long after = std::max(before - removing, 0L);
  listenerCount_.store(after);
  // With 2 listeners, removing 5 leaves 0 and stops observing once; a further removal finds 0 and
  // does not stop it again.
  if (before > 0 && after == 0) stopObserving();
}

std::vector<ExportedMethod> EventEmitter::eventEmitterMethods() {
  return {
      method({"", "addListener:(NSString *)eventName", false}, &EventEmitter::addListener),
      method({"", "removeListeners:(double)count", false}, &EventEmitter::removeListeners),
  };
}

}  // namespace rn
