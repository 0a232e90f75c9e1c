// The calls that the SDK stand-ins (cast sender, social SDK, app services) received, in order.
// The stand-ins do nothing else that could be seen from outside, so this journal is how a test
// checks what the launch configured and in which order.
//
// Thread-safe: any thread may record and read.
#pragma once

#include <string>
#include <vector>

namespace sdk {

// Names used by the stand-ins.
inline constexpr char kCastContextSetSharedInstanceCall[] =
    "GCKCastContext.setSharedInstanceWithOptions";
inline constexpr char kFacebookDidFinishLaunchingCall[] =
    "FBSDKApplicationDelegate.didFinishLaunchingWithOptions";
inline constexpr char kFacebookOpenURLCall[] = "FBSDKApplicationDelegate.openURL";
inline constexpr char kFirebaseConfigureCall[] = "FIRApp.configure";

void recordCall(std::string name);
std::vector<std::string> recordedCalls();
void clearRecordedCalls();

}  // namespace sdk
