/*
 * Reads the nine numbers of a colour matrix from text into a setup, marking it valid only when all
 * nine were found.
 */
#include "cine/cmatrix.h"

#include <cctype>
#include <cstdlib>

#include "text/c_number.h"

namespace cine {

int parse_cmatrix_values(const std::string& text, std::array<float, 9>& values) {
    const char* p = text.c_str();
    while (*p && *p != '-' && *p != '.' && !std::isdigit(static_cast<unsigned char>(*p)))
        ++p;
    int count = 0;
    while (*p && count < 9) {
        char* end = nullptr;
        float v = c_strtof(p, &end);
        // No number at p ends the reading: "1 2 x" yields a count of 2.
        if (end == p) break;
        values[count++] = v;
        p = end;
        // Only spaces and tabs are skipped, so "1,2" stops after the 1 and yields a count of 1.
        while (*p == ' ' || *p == '\t')
            ++p;
    }
    return count;
}

}  // namespace cine

void parse_cmatrix(const std::string& text, cine::Setup& setup) {
    setup.cmatrixValid = cine::parse_cmatrix_values(text, setup.cmatrix) == 9;
}
