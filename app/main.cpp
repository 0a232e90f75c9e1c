// The process entry: UIKit's application main loop with the standard application class and
// AppDelegate as the delegate class; its status is the process's. React Native runs bundles on
// the JavaScriptCore host.
#include <malloc.h>

#include "platform/javascript/js_host.h"
#include "platform/uikit/application_main.h"

// The app package that `--app` defaults to: the example package of the source tree.
#ifndef QUORVANEL_DEFAULT_APP_DIR
#define QUORVANEL_DEFAULT_APP_DIR "examples/Quorvanel.app"
#endif
// The version `--version` prints: the project's version in the build.
#ifndef QUORVANEL_VERSION
#define QUORVANEL_VERSION ""
#endif

int main(int argc, char** argv) {
  // Media bodies of several MiB cross between JavaScript and native code: keep such buffers in
  // the heap instead of mapping and unmapping fresh pages for each one.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  js::installJavaScriptCoreHost();
  return uikit::applicationMain(argc, argv, "", "AppDelegate", QUORVANEL_DEFAULT_APP_DIR,
                                QUORVANEL_VERSION);
}
