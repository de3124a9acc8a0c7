// The texts the windows show for numbers, sizes, durations and states. Numbers follow the C
// printf rules with a point as the decimal separator, whatever the user's locale, and every
// value is rounded to the precision it is shown with before it picks a unit or is split
// into minutes and seconds.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace uitext {

// printf-style formatting in the C numeric locale (a point, no grouping).
QString c(const char* format, ...) __attribute__((format(printf, 1, 2)));

enum class Connection { Disconnected, Connecting, Connected, Error };

// The header's connection text. stationModel is absent when no station was read yet.
QString connectionText(Connection state, const std::optional<QString>& stationModel,
                       const QString& ipAddress, const QString& connectedInterface,
                       const QString& errorMessage);

// "Download", "Download 1 clip", "Download 3 clips".
QString downloadTitle(qsizetype selectedCount);

struct TechnicalFields {
    int width = 0;
    int height = 0;
    double displayAspect = 0;
    double frameRate = 0;
    qint64 totalFrames = 0;
    qint64 exposureNs = 0;
    // A take whose marks save only some of its frames: the range, and the take's own.
    bool hasRange = false;
    qint64 rangeFirst = 0, rangeLast = 0;
    qint64 takeFirst = 0, takeLast = 0;
};
// "1920×1080 · 1.78:1 · 1000 fps · 3000 frames · 990 µs", each part only when known; with
// a range its frames part reads "frames −20…180 of −500…1499".
QString technicalLine(const TechnicalFields& t);

// A frame number with a true minus sign: "−20", "180".
QString frameNumberText(qint64 frame);
// The player's range read-out: "In −20 · Out 180 · 201 frames · 0.20 s" (the time only
// with a known frame rate, below 5 ms in milliseconds: "3.1 ms"), or without a range
// "Whole take · 46 frames · 0.05 s".
QString markedRangeText(bool hasRange, qint64 first, qint64 last, double frameRate);

// Recorded time of a take: "3.00 s rec" below a minute, "1:15.2 rec" from a minute on.
QString durationText(qint64 totalFrames, double frameRate);

// Free space of the destination in units of 2^30 bytes: "1023 GB free", "2.0 TB free".
QString freeSpaceText(double freeGiB);

// "%.2f GB" of a size in MiB.
QString clipSizeText(qint64 fileSizeMB);

// The list header's right-hand text: "Nothing selected" or "2 selected · 1.5 GB".
QString selectionText(qsizetype count, qint64 totalMB);

// Device strip texts.
QString magazineUsageText(double usedGB, double sizeGB);  // "%.0f of %.0f GB used"
QString clipsTotalText(qint64 totalMB);                   // "%.1f GB total"
QString anamorphicCameraText(double squeeze, double displayAspect);
QString stationModelText(const QString& model, qint64 serial);  // "VEO4K #1234"

// The anamorphic badge of a row ("2× ANAMORPHIC") and its tooltip.
QString anamorphicBadge(double squeeze);
QString anamorphicTooltip(int viewWidth, int viewHeight, double displayAspect);
// True when a take counts as anamorphic (the badge and the camera card's text).
inline bool isAnamorphic(double squeeze) { return squeeze > 1.01; }

// Progress card texts.
QString percentText(double progress);                    // integer part of p × 100, "%"
QString transferredText(double doneMB, double totalMB);  // "%.2f / %.2f GB"
QString speedText(double mbPerSecond);                   // "%.0f MB/s"
QString stallText(int seconds);                          // "No data for 8 s"
QString exactSizeText(qint64 bytes);                     // "54.3 MB" (units of 2^20 bytes)
// The read-back beside the download: "verifying 2 of 6" (take 2 of a run of 6).
QString verifyingText(int take, int takeCount);
// The whole run beside the take's figures: "run 4 % · 0.3 of 6.9 GB · about 7 min left"
// (sizes in units of 2^30 bytes; the time left only when known, SECONDS > 0).
QString runProgressText(double fraction, double doneMB, double totalMB, qint64 seconds);
// "under a minute left", "about 7 min left", "about 1 h 5 min left"; empty for 0 (unknown).
QString runTimeLeftText(qint64 seconds);

// A trigger time in the user's locale: medium date and medium time ("13 Dec 2026, 14:05:09").
QString triggerDateText(const QDateTime& when);

// "1.0 beta (1)" from a short version and a build number; missing parts read 1.0 and 1.
QString versionText(const QString& shortVersion, const QString& build);

}  // namespace uitext
