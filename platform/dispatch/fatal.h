// The one way a component that cannot exist stops the process: the message goes to standard
// error, then the process aborts. Lives in the lowest layer so that every layer can reach it.
#pragma once

#include <string_view>

namespace platform {

[[noreturn]] void fatal(std::string_view message);

}  // namespace platform
