// Fixed texts shared by several windows.
#pragma once

#include <QString>

namespace texts {

inline const QString kAppName = QStringLiteral("Reelbay");
// The header's tagline and the About window's line.
inline const QString kTagline = QStringLiteral("Phantom CineMag playback and offload for Linux");
inline const QString kAboutLine =
    QStringLiteral("Fast offload of Phantom CineMag clips over 10GbE, native on Linux.");

}  // namespace texts
