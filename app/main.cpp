// The process entry: UIKit's application main loop with the standard application class and
// AppDelegate as the delegate class; its status is the process's.
#include "platform/uikit/application_main.h"

int main(int argc, char** argv) { return uikit::applicationMain(argc, argv, "", "AppDelegate"); }
