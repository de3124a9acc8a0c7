/*
 * Turns numbers and states into the interface's user-facing strings in the uitext namespace.
 * Numeric formatting goes through c(), a printf-style helper that switches the calling thread to
 * the C numeric locale for the call, so decimals use a point. Where a choice depends on a rounded
 * value, such as a unit change or a minute boundary, roundedAsShown formats the number and reads
 * it back first. That way the choice matches the digits the user will see. The remaining functions
 * are small formatters built on these two.
 */
#include "formatting.h"

#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace uitext {
namespace {

// The C locale for numbers, made once. QCoreApplication adopts the user's locale for the
// C library, so plain snprintf would print "3,00" under a German locale.
locale_t cNumericLocale() {
    // A function-local static, so it is created once, even when first called from several threads,
    // and is never freed.
    static const locale_t loc = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

// Switches only the current thread to the C numeric locale for the scope's lifetime and restores
// the previous locale on exit. It cannot be copied, so the restore happens exactly once.
class CNumericScope {
  public:
    CNumericScope() : previous_(uselocale(cNumericLocale())) {}
    ~CNumericScope() { uselocale(previous_); }
    CNumericScope(const CNumericScope&) = delete;
    CNumericScope& operator=(const CNumericScope&) = delete;

  private:
    locale_t previous_;
};

// value as printf("%.<decimals>f") shows it, read back: the number the user sees.
double roundedAsShown(double value, int decimals) {
    // For example, 59.996 with 2 decimals prints "60.00" and reads back as 60.0. The scope makes
    // strtod accept the point that snprintf printed.
    CNumericScope scope;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return std::strtod(buffer, nullptr);
}

}  // namespace

// Formats into a 256-byte stack buffer first. vsnprintf returns the full length needed, so a
// 300-character result is detected as too long and formatted again into a 301-byte heap buffer,
// using the copied argument list because the first pass consumed args. A negative return, meaning
// a formatting error, yields an empty string. Bytes are read as UTF-8, so formats may contain µ or
// ×.
QString c(const char* format, ...) {
    CNumericScope scope;
    char stack[256];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(stack, sizeof stack, format, args);
    va_end(args);
    QString result;
    if (n < 0) {
        result = QString();
    } else if (n < static_cast<int>(sizeof stack)) {
        result = QString::fromUtf8(stack, n);
    } else {
        QByteArray heap(n + 1, '\0');
        std::vsnprintf(heap.data(), heap.size(), format, again);
        result = QString::fromUtf8(heap.constData(), n);
    }
    va_end(again);
    return result;
}

// A connected state joins the parts with " · ": the model (or a fixed default name when unknown),
// the address, and the interface only when it is non-empty. An error shows the given message as it
// is.
QString connectionText(Connection state, const std::optional<QString>& stationModel,
                       const QString& ipAddress, const QString& connectedInterface,
                       const QString& errorMessage) {
    switch (state) {
    case Connection::Disconnected:
        return QStringLiteral("Not connected");
    case Connection::Connecting:
        return QStringLiteral("Searching...");
    case Connection::Connected: {
        QStringList parts;
        parts << (stationModel ? *stationModel : QStringLiteral("CineStation"));
        parts << ipAddress;
        if (!connectedInterface.isEmpty()) parts << connectedInterface;
        return parts.join(QStringLiteral(" · "));
    }
    case Connection::Error:
        return errorMessage;
    }
    // Reached only for a value outside the enum's listed cases.
    return {};
}

// For example, 0 gives "Download", 1 gives "Download 1 clip" and 3 gives "Download 3 clips".
QString downloadTitle(qsizetype selectedCount) {
    if (selectedCount == 0) return QStringLiteral("Download");
    return QStringLiteral("Download %1 clip%2")
        .arg(selectedCount)
        .arg(selectedCount == 1 ? QString() : QStringLiteral("s"));
}

// Adds only the fields that are known (positive), joined with " · ". Exposure in nanoseconds is
// shown in microseconds, so 2500000 ns becomes "2500 µs". A marked range shows both the range and
// the take's bounds; otherwise the frame count is shown.
QString technicalLine(const TechnicalFields& t) {
    QStringList parts;
    if (t.width > 0) parts << QStringLiteral("%1×%2").arg(t.width).arg(t.height);
    if (t.displayAspect > 0) parts << c("%.2f:1", t.displayAspect);
    if (t.frameRate > 0) parts << c("%.0f fps", t.frameRate);
    if (t.hasRange)
        parts << QStringLiteral("frames ") + frameNumberText(t.rangeFirst) + QChar(0x2026) +
                     frameNumberText(t.rangeLast) + QStringLiteral(" of ") +
                     frameNumberText(t.takeFirst) + QChar(0x2026) + frameNumberText(t.takeLast);
    else
        parts << QStringLiteral("%1 frames").arg(t.totalFrames);
    if (t.exposureNs > 0) parts << c("%.0f µs", static_cast<double>(t.exposureNs) / 1000.0);
    return parts.join(QStringLiteral(" · "));
}

QString frameNumberText(qint64 frame) {
    // For example, -5 gives the minus sign U+2212 followed by "5".
    if (frame >= 0) return QString::number(frame);
    // Negated as unsigned: the most negative number has no positive counterpart.
    return QChar(0x2212) + QString::number(0 - static_cast<quint64>(frame));
}

QString markedRangeText(bool hasRange, qint64 first, qint64 last, double frameRate) {
    // The count is inclusive: In 10, Out 19 is 10 frames.
    const qint64 frames = last - first + 1;
    QStringList parts;
    if (hasRange)
        parts << QStringLiteral("In ") + frameNumberText(first)
              << QStringLiteral("Out ") + frameNumberText(last);
    else
        parts << QStringLiteral("Whole take");
    parts << (frames == 1 ? QStringLiteral("1 frame") : QStringLiteral("%1 frames").arg(frames));
    if (frameRate > 0) {
        // A few frames of a fast take are milliseconds: "0.00 s" would say nothing.
        const double seconds = static_cast<double>(frames) / frameRate;
        // For example, 10 frames at 1000 fps are 0.010 s, shown as "0.01 s"; 2 frames are 0.002 s,
        // below 0.005, shown as "2.0 ms".
        parts << (seconds < 0.005 ? c("%.1f ms", seconds * 1000.0) : c("%.2f s", seconds));
    }
    return parts.join(QStringLiteral(" · "));
}

// A zero or negative frame rate counts as 0 seconds.
QString durationText(qint64 totalFrames, double frameRate) {
    const double seconds =
        frameRate > 0 ? static_cast<double>(totalFrames) / frameRate : 0.0;
    // Below a minute as shown with two decimals ("59.996" shows as 60.00 and so is a minute).
    if (!(roundedAsShown(seconds, 2) >= 60.0)) return c("%.2f s rec", seconds);
    // From a minute on, round to tenths first and split those: 119.96 s is 2:00.0, not 1:60.0.
    const double shown = roundedAsShown(seconds, 1);
    // NaN already took the branch above, since the negated comparison is true for it. An infinite
    // time reaches this point and is printed as seconds too.
    if (!std::isfinite(shown)) return c("%.2f s rec", seconds);
    // For example, 75.34 s shows as 75.3, which is 753 tenths: 1 minute with 153 left over,
    // printed as "1:15.3 rec".
    const long long tenths = std::llround(shown * 10.0);
    const long long minutes = tenths / 600;
    const long long rest = tenths % 600;
    return c("%lld:%02lld.%lld rec", minutes, rest / 10, rest % 10);
}

QString freeSpaceText(double freeGiB) {
    // Decide the unit on the value as it would be shown in GB: 1023.6 shows as 1024 and so
    // is a terabyte.
    if (roundedAsShown(freeGiB, 0) >= 1024.0) return c("%.1f TB free", freeGiB / 1024.0);
    // For example, 500.2 gives "500 GB free", while 1536 took the branch above as "1.5 TB free".
    return c("%.0f GB free", freeGiB);
}

QString clipSizeText(qint64 fileSizeMB) {
    return c("%.2f GB", static_cast<double>(fileSizeMB) / 1024.0);
}

QString selectionText(qsizetype count, qint64 totalMB) {
    if (count == 0) return QStringLiteral("Nothing selected");
    return c("%lld selected · %.1f GB", static_cast<long long>(count),
             static_cast<double>(totalMB) / 1024.0);
}

QString magazineUsageText(double usedGB, double sizeGB) {
    return c("%.0f of %.0f GB used", usedGB, sizeGB);
}

QString clipsTotalText(qint64 totalMB) {
    return c("%.1f GB total", static_cast<double>(totalMB) / 1024.0);
}

QString anamorphicCameraText(double squeeze, double displayAspect) {
    return c("%g× anamorphic · %.2f:1", squeeze, displayAspect);
}

QString stationModelText(const QString& model, qint64 serial) {
    return model + QStringLiteral(" #") + QString::number(serial);
}

QString anamorphicBadge(double squeeze) { return c("%g× ANAMORPHIC", squeeze); }

QString anamorphicTooltip(int viewWidth, int viewHeight, double displayAspect) {
    return c("Viewing area %d×%d, desqueezed to %.2f:1", viewWidth, viewHeight, displayAspect);
}

QString verifyingText(int take, int takeCount) {
    return QStringLiteral("verifying %1 of %2").arg(take).arg(takeCount);
}

QString percentText(double progress) {
    // Truncates rather than rounds, so 0.999 gives "99%" and 100% appears only at completion.
    // Values outside 0..1 are clamped.
    const double p = std::clamp(progress, 0.0, 1.0) * 100.0;
    return QString::number(static_cast<int>(p)) + QLatin1Char('%');
}

QString transferredText(double doneMB, double totalMB) {
    return c("%.2f / %.2f GB", doneMB / 1024.0, totalMB / 1024.0);
}

// For example, 89 s rounds to 1 min and 90 s to 2 min. 3600 s gives "about 1 h left", and 3630 s,
// which is 61 min, gives "about 1 h 1 min left". Zero or less gives an empty string.
QString runTimeLeftText(qint64 seconds) {
    if (seconds <= 0) return {};
    if (seconds < 60) return QStringLiteral("under a minute left");
    const qint64 minutes = (seconds + 30) / 60;  // to the nearest minute
    if (minutes < 60) return c("about %lld min left", static_cast<long long>(minutes));
    const long long hours = minutes / 60, rest = minutes % 60;
    return rest == 0 ? c("about %lld h left", hours) : c("about %lld h %lld min left", hours, rest);
}

// The doubled percent sign prints one literal %. The time left is appended only when
// runTimeLeftText returns one, e.g. "run 50 % · 1.0 of 2.0 GB".
QString runProgressText(double fraction, double doneMB, double totalMB, qint64 seconds) {
    const double p = std::clamp(fraction, 0.0, 1.0) * 100.0;
    QString text =
        c("run %d %% · %.1f of %.1f GB", static_cast<int>(p), doneMB / 1024.0, totalMB / 1024.0);
    const QString left = runTimeLeftText(seconds);
    if (!left.isEmpty()) text += QStringLiteral(" · ") + left;
    return text;
}

// Divides by 1048576, the number of bytes in a mebibyte, so 5242880 bytes gives "5.0 MB".
QString exactSizeText(qint64 bytes) {
    return c("%.1f MB", double(bytes) / 1048576.0);
}

QString stallText(int seconds) {
    return QStringLiteral("No data for %1 s").arg(seconds);
}

QString speedText(double mbPerSecond) { return c("%.0f MB/s", mbPerSecond); }

// Weekday patterns are removed together with their separators, so a format like "dddd, MMMM d,
// yyyy" becomes "MMM d, yyyy". A short time without seconds, such as "h:mm", becomes "h:mm:ss".
// The time is converted to local time before formatting.
QString triggerDateText(const QDateTime& when) {
    const QLocale locale;
    // Medium style: the long date without its weekday and with the month abbreviated, and
    // the short time with seconds.
    QString dateFormat = locale.dateFormat(QLocale::LongFormat);
    for (const auto& weekday : {QStringLiteral("dddd, "), QStringLiteral("dddd "),
                                QStringLiteral(", dddd"), QStringLiteral("dddd")})
        dateFormat.remove(weekday);
    dateFormat.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    if (!timeFormat.contains(QLatin1Char('s')))
        timeFormat.replace(QStringLiteral("mm"), QStringLiteral("mm:ss"));
    const QDateTime local = when.toLocalTime();
    return locale.toString(local.date(), dateFormat.trimmed()) + QStringLiteral(", ") +
           locale.toString(local.time(), timeFormat);
}

// For example, "2.3" and "45" give "2.3 beta (45)". An empty part takes the default written here.
QString versionText(const QString& shortVersion, const QString& build) {
    return (shortVersion.isEmpty() ? QStringLiteral("1.0") : shortVersion) +
           QStringLiteral(" beta (") + (build.isEmpty() ? QStringLiteral("1") : build) +
           QLatin1Char(')');
}

}  // namespace uitext
