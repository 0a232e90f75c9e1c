/*
 * Turns the command line into a running app: it parses the settings, sets up the main bundle,
 * application, device and delegate in turn, then gives the calling thread to the main loop. Bad
 * settings, package or launch URL return a status before an application object is made, whereas an
 * unusable class name is fatal. The launch step is queued beforehand and runs from the loop.
 */
#include "platform/uikit/application_main.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/device/device_settings.h"
#include "platform/dispatch/console.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/fatal.h"
#include "platform/foundation/bundle.h"
#include "platform/uikit/application.h"
#include "platform/uikit/application_keys.h"
#include "platform/uikit/class_registry.h"
#include "platform/uikit/system_event_commands.h"
#include "platform/uikit/system_events.h"

namespace uikit {

namespace {

constexpr int kUsageStatus = 2;

std::shared_ptr<Application> makeApplication(std::string_view principalClassName) {
  if (principalClassName.empty()) return std::make_shared<Application>();
  auto application =
      std::dynamic_pointer_cast<Application>(ClassRegistry::makeObject(principalClassName));
  // Null here means either that the name is not registered or that its class does not derive from
  // Application.
  if (!application) {
    platform::fatal("applicationMain: no application class named '" +
                    std::string(principalClassName) + "'");
  }
  return application;
}

std::shared_ptr<ApplicationDelegate> makeDelegate(std::string_view delegateClassName) {
  auto object = ClassRegistry::makeObject(delegateClassName);
  // The registry returns Responder pointers and ApplicationDelegate is not a Responder, so this
  // casts across the object: it succeeds only for a class that inherits from both.
  auto delegate = std::dynamic_pointer_cast<ApplicationDelegate>(object);
  if (!delegate) {
    platform::fatal("applicationMain: no application delegate class named '" +
                    std::string(delegateClassName) + "'");
  }
  return delegate;
}

}  // namespace

int applicationMain(int argc, char** argv, std::string_view principalClassName,
                    std::string_view delegateClassName,
                    const std::filesystem::path& defaultAppDirectory) {
  const std::string programName =
      argc > 0 ? std::filesystem::path(argv[0]).filename().string() : std::string("app");
  // Skips the program name: argc 3 gives argv[1] and argv[2]. With argc 0 both ends are argv, so
  // the list is empty.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);

  const auto parsed = device::parseDeviceSettings(arguments, defaultAppDirectory);
  if (std::holds_alternative<device::UsageRequested>(parsed)) {
    platform::writeText(platform::Console::standardOutput,
                        {device::deviceSettingsUsage(programName, defaultAppDirectory)});
    return 0;
  }
  if (const auto* error = std::get_if<device::SettingsError>(&parsed)) {
    platform::writeText(platform::Console::standardError,
                        {programName, ": ", error->message, "\n",
                         device::deviceSettingsUsage(programName, defaultAppDirectory)});
    return kUsageStatus;
  }
  const auto& settings = std::get<device::DeviceSettings>(parsed);
  auto bundle = foundation::Bundle::bundleWithPath(settings.appDirectory);
  if (!bundle) {
    platform::writeLine(platform::Console::standardError,
                        {"cannot open the app package ", settings.appDirectory.string()});
    return kUsageStatus;
  }
  foundation::Bundle::setMainBundle(std::move(bundle));

  std::optional<LaunchOptions> launchOptions;
  if (!settings.launchUrl.empty()) {
    auto url = foundation::Url::parse(settings.launchUrl);
    if (!url) {
      platform::writeText(platform::Console::standardError,
                          {programName, ": --launch-url: '", settings.launchUrl, "' is not a URL\n",
                           device::deviceSettingsUsage(programName, defaultAppDirectory)});
      return kUsageStatus;
    }
    // Filled only when a URL was given; the delegate can tell a plain launch by the empty
    // optional.
    launchOptions.emplace();
    launchOptions->emplace(kLaunchOptionsURLKey, std::move(*url));
  }

  auto application = makeApplication(principalClassName);
  // The order matters: the device is set before the application is shared, and the application is
  // shared before the delegate is made. A delegate constructor that calls sharedApplication() thus
  // gets this object on this device, not a plain one made on first use.
  application->setDevice(device::makeDevice(settings));
  Application::setSharedApplication(application);
  auto delegate = makeDelegate(delegateClassName);
  application->setDelegate(delegate);

  // Installed before startSystemEvents(), so that an early event line finds its handler. The
  // captured shared pointers keep the application and delegate alive for as long as the handler is
  // kept.
  setSystemEventHandler([application, delegate](const std::string& line) {
    performSystemEventLine(line, application, delegate);
  });
  startSystemEvents();
  dispatch::async(dispatch::mainQueue(), [application, delegate, launchOptions] {
    delegate->didFinishLaunchingWithOptions(application, launchOptions);
  });
  dispatch::runMainLoop();
  std::fflush(stdout);
  return 0;
}

}  // namespace uikit
