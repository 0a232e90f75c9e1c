// The Google Cast sender library's set-up, as the app's launch uses it: discovery criteria for
// one receiver application, cast options made from them (the library's defaults otherwise), and
// the shared cast context that the options are installed as.
//
// Criteria and options are immutable values shared through std::shared_ptr<const ...>. The shared
// context lives until it is replaced (the library allows one per process; the stand-in lets a
// later set-up replace it, which tests use). Main thread only.
#pragma once

#include <memory>
#include <string>

namespace sdk::cast {

// The receiver application that plays media with the library's default user interface.
inline constexpr char kDefaultMediaReceiverApplicationID[] = "CC1AD845";

class DiscoveryCriteria {
 public:
  explicit DiscoveryCriteria(std::string applicationID)
      : applicationID_(std::move(applicationID)) {}
  const std::string& applicationID() const { return applicationID_; }

 private:
  const std::string applicationID_;
};

struct CastOptions {
  explicit CastOptions(std::shared_ptr<const DiscoveryCriteria> criteria)
      : discoveryCriteria(std::move(criteria)) {}

  std::shared_ptr<const DiscoveryCriteria> discoveryCriteria;
  // The library's defaults.
  bool physicalVolumeButtonsWillControlDeviceVolume = true;
  bool disableDiscoveryAutostart = false;
  bool startDiscoveryAfterFirstTapOnCastButton = true;
  bool suspendSessionsWhenBackgrounded = true;
  bool stopReceiverApplicationWhenEndingSession = false;
};

class CastContext {
 public:
  explicit CastContext(std::shared_ptr<const CastOptions> options) : options_(std::move(options)) {}

  // Installs a context with `options` as the shared one (recorded in the call journal).
  static void setSharedInstanceWithOptions(std::shared_ptr<const CastOptions> options);
  // The shared context, or null before the set-up.
  static std::shared_ptr<CastContext> sharedInstance();
  // Forgets the shared context (tests).
  static void resetSharedInstance();

  const std::shared_ptr<const CastOptions>& options() const { return options_; }

 private:
  const std::shared_ptr<const CastOptions> options_;
};

}  // namespace sdk::cast
