// RNExternalLinkAccount: the module "RNExternalLinkAccount", through which JavaScript asks the
// store to open its external link account entry point. `open()` is fire-and-forget: on a system
// older than 16.0 it does nothing; otherwise it starts a detached task and returns at once. The
// task asks the store whether it can open and, if so, opens it; the outcome goes to standard
// output only, one line each:
//   "external link account can open: false"            the store cannot open
//   "try to open external link account"                 before opening
//   "ExternalLinkAccount.open() error " + description   opening failed
//
// Ownership: the bridge owns the module; the task does not refer to it.
// Threads: `open` runs on the module's method queue; the task's steps on the global queue. Tasks
// of calls made close together run independently and may interleave their lines.
#pragma once

#include <string>
#include <vector>

#include "platform/device/system_version.h"
#include "platform/react_native/bridge_module.h"
#include "platform/react_native/method_record.h"

class RNExternalLinkAccount : public rn::BridgeModule {
 public:
  static constexpr device::OperatingSystemVersion kMinimumSystemVersion{16, 0, 0};
  static constexpr char kCannotOpenLine[] = "external link account can open: false";
  static constexpr char kTryToOpenLine[] = "try to open external link account";
  static constexpr char kOpenErrorPrefix[] = "ExternalLinkAccount.open() error ";

  static std::string moduleName() { return ""; }
  static bool requiresMainQueueSetup() { return true; }
  static std::vector<rn::ExportedMethod> exportedMethods();

  RNExternalLinkAccount() = default;

  virtual void open();
};
