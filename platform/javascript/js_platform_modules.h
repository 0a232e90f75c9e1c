// The platform modules that React Native's own JavaScript needs from its host, answered by the
// host itself (BatchedBridge's host modules), in the shape React Native's iOS modules have:
//
//   PlatformConstants  constants only: iOS, the device's system version, react-native 0.76.9
//   DeviceInfo         constants: Dimensions {window, screen} from the device's screen size
//   Timing             createTimer / deleteTimer / setSendIdleEvents, answered through
//                      JSTimers.callTimers (all timers due together in one call) and
//                      JSTimers.callIdleCallbacks
//   ExceptionsManager  reportException and friends: to the log, as uncaught errors are
//   AppState           always "active"
//   SourceCode         constants: the bundle's URL
//   I18nManager        only when the bridge has none: left to right, "en"
//   Networking         sendRequest / abortRequest / clearCookies on the libcurl fetch client,
//                      text, base64 and blob bodies both ways; events didReceiveNetworkResponse,
//                      didReceiveNetworkData or didReceiveNetworkIncrementalData, and
//                      didCompleteNetworkResponse
//   BlobModule         the bytes of Blob objects (responses of type blob, createFromParts,
//                      release), which fetch's bodies are
//   FileReaderModule   readAsText and readAsDataURL of a blob
//   UIManager          the shadow tree (js_shadow_tree.h) of every view the renderer makes;
//                      view configs for every view manager of the bridge; views of a view
//                      manager are also made through the bridge's UIManager, their direct
//                      events sent to RCTEventEmitter.receiveEvent, their commands dispatched
//                      to the manager's methods by index or name
//
// Threads: the methods run on the JavaScript queue; `describeViews` on any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/javascript/js_batched_bridge.h"

namespace js {

std::vector<HostModule> makePlatformModules(const std::shared_ptr<BatchedBridge>& bridge);

// The view tree of the latest running Metro bundle, one line per view (ShadowTree::describe);
// empty when none runs.
std::vector<std::string> describeViews();

}  // namespace js
