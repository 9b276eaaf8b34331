/*
 * Turns numbers into text and back with the C library's own routines, run under a thread-local
 * switch to the C locale that is undone on return. The scan functions take one number off a moving
 * cursor; the parse functions run them on a private cursor over a whole string and then accept
 * nothing but trailing white space. Results go through locals, so a caller's variables change only
 * on success.
 */
#include "platform/CFormat.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <vector>

namespace {

// Built on the first call and kept for the life of the process, as a thread may have it installed
// at any moment.
locale_t cLocale()
{
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// Switches the calling thread to the C locale for one scope.
class CLocaleScope {
public:
    // uselocale returns the locale it replaces, so nested scopes unwind in order.
    CLocaleScope() : previous_(uselocale(cLocale())) {}
    ~CLocaleScope() { uselocale(previous_); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};

}  // namespace

std::string formatCLocale(const char* format, ...)
{
    CLocaleScope scope;
    va_list args;
    va_start(args, format);
    // The measuring pass uses up its argument list, so it gets a copy and args stays fresh for the
    // second pass.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    // A negative length is a formatting error and gives an empty text, as a zero length does.
    if (length > 0) {
        std::vector<char> buffer(static_cast<size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), static_cast<size_t>(length));
    }
    va_end(args);
    return text;
}

bool scanIntCLocale(const char*& cursor, int& value)
{
    CLocaleScope scope;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it; an old ERANGE would reject a good number.
    errno = 0;
    const long parsed = std::strtol(cursor, &end, 10);
    if (end == cursor || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    value = static_cast<int>(parsed);
    cursor = end;
    return true;
}

bool scanDoubleCLocale(const char*& cursor, double& value)
{
    CLocaleScope scope;
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(cursor, &end);
    // strtod also sets ERANGE on underflow, yet a denormal (or the 0 that a
    // smaller value rounds to) is what sscanf hands back too; only a result
    // that overflowed to HUGE_VAL is out of range here.
    if (end == cursor || !std::isfinite(parsed))
        return false;
    if (errno == ERANGE && std::fabs(parsed) == HUGE_VAL)
        return false;
    value = parsed;
    cursor = end;
    return true;
}

namespace {

bool onlySpaceLeft(const char* cursor)
{
    while (*cursor == ' ' || *cursor == '\t' || *cursor == '\n' || *cursor == '\r')
        ++cursor;
    return *cursor == '\0';
}

}  // namespace

// For "12.5" the scan stops at the point with 12 read; ".5" is not white space, so the text is
// refused and value keeps its old content.
bool parseIntCLocale(const std::string& text, int& value)
{
    const char* cursor = text.c_str();
    int parsed = 0;
    if (!scanIntCLocale(cursor, parsed) || !onlySpaceLeft(cursor))
        return false;
    value = parsed;
    return true;
}

bool parseDoubleCLocale(const std::string& text, double& value)
{
    const char* cursor = text.c_str();
    double parsed = 0.0;
    if (!scanDoubleCLocale(cursor, parsed) || !onlySpaceLeft(cursor))
        return false;
    value = parsed;
    return true;
}
