/*
 * Wraps strtod_l and strtof_l with one shared C locale, so parsing ignores the process locale.
 */
#include "text/c_number.h"

#include <locale.h>
#include <stdlib.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace {

locale_t c_locale() {
    // A function-local static is created once, on first use, and is never freed.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

double c_strtod(const char* text, char** end) {
    return strtod_l(text, end, c_locale());
}

float c_strtof(const char* text, char** end) {
    return strtof_l(text, end, c_locale());
}

double c_atof(const char* text) {
    return c_strtod(text, nullptr);
}
