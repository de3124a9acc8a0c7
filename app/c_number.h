// Numbers in the fixed-point form C's printf gives under the "C" locale ("%.1f",
// "%+.3f"), whatever the process locale says: a point, no grouping, ties rounded on the
// exact binary value.
#pragma once

#include <QString>

QString fixedText(double value, int decimals, bool plusSign = false);
