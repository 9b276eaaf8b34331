#pragma once

#include <string>

// printf-style formatting that always uses the C locale for numbers, whatever
// the process locale is: result texts and the settings file must read
// "26.000000", never "26,000000".
std::string formatCLocale(const char* format, ...) __attribute__((format(printf, 1, 2)));

// scanf's "%d" and "%lf" in the C locale, with range checks: read a number at
// cursor (after white space) and move cursor past it. False, with cursor and
// value untouched, when no number starts there, it overflows an int, or it is
// not finite (nan, inf, or a double past the largest one). Values too small for
// a normal double come back as the denormal or 0 they round to. Like the C
// library, "%lf" reads hex floats ("0x1p3" is 8). The cursor stops after the
// longest complete number: "26e", "26e+" and "0x1p" leave the dangling "e",
// "e+" or "p" for the caller, where glibc's sscanf swallows them; "0x" reads
// as 0 followed by "x", where sscanf reads nothing.
bool scanIntCLocale(const char*& cursor, int& value);
bool scanDoubleCLocale(const char*& cursor, double& value);

// The same over a whole text: white space may surround the number, nothing else.
bool parseIntCLocale(const std::string& text, int& value);
bool parseDoubleCLocale(const std::string& text, double& value);
