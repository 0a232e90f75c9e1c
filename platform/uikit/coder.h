// Coder: an archive that a view is decoded from (an interface file). The stand-in archives hold
// no values: decoding a view from one gives the view its defaults. A plain value.
#pragma once

namespace uikit {

class Coder {};

}  // namespace uikit
