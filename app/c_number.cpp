/*
 * Formats a double in fixed-point with the requested decimals through std::to_chars, which ignores
 * the process locale, and spells NaN and the infinities out.
 */
#include "c_number.h"

#include <charconv>
#include <cmath>

QString fixedText(double value, int decimals, bool plusSign) {
    if (std::isnan(value)) return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf")
                         : (plusSign ? QStringLiteral("+inf") : QStringLiteral("inf"));
    char text[400];
    const auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    // A result that does not fit the 400-character buffer falls back to Qt's own fixed formatting.
    if (result.ec != std::errc()) return QString::number(value, 'f', decimals);
    QString out = QString::fromLatin1(text, result.ptr - text);
    // Only a leading minus suppresses the plus, so -0.0 stays "-0.0" while zero becomes "+0.0".
    if (plusSign && !out.startsWith(QLatin1Char('-'))) out.prepend(QLatin1Char('+'));
    return out;
}
