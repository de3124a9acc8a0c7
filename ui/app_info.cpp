/*
 * Passes the version and build number given at compile time to versionText; each is an empty
 * string when undefined.
 */
#include "app_info.h"

#include "formatting.h"

#ifndef REELBAY_VERSION
#define REELBAY_VERSION ""
#endif
#ifndef REELBAY_BUILD_NUMBER
#define REELBAY_BUILD_NUMBER ""
#endif

namespace AppInfo {

QString version() {
    return uitext::versionText(QStringLiteral(REELBAY_VERSION),
                               QStringLiteral(REELBAY_BUILD_NUMBER));
}

}  // namespace AppInfo
