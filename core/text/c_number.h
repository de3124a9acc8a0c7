// Decimal numbers in the station's text and in settings, read with a point as the decimal
// separator whatever the process locale: a Qt application sets the C library's locale from
// the environment, and under a decimal-comma locale strtod would read "23.976" as 23.
// Same semantics as strtod, strtof and atof otherwise (leading blanks, partial numbers,
// nothing readable gives 0).
#pragma once

double c_strtod(const char* text, char** end);
float c_strtof(const char* text, char** end);
// atof semantics: the leading number, 0 when there is none.
double c_atof(const char* text);
