// The application's version as the windows show it: "0.1.0 beta (1)".
#pragma once

#include <QString>

namespace AppInfo {

// The build's version, then " beta (", the build number, ")".
QString version();

}  // namespace AppInfo
