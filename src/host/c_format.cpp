/*
 * Formats under a C locale set for the calling thread, first into a stack buffer, then again at
 * full size if that was too small.
 */
#include "host/c_format.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <locale.h>

namespace host {

namespace {
locale_t cLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return c;
}
} // namespace

QByteArray FormatC(const char* format, ...) {
    // uselocale switches this thread only, for the length of the call.
    const locale_t previous = uselocale(cLocale());
    char buf[128];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    QByteArray out;
    if (n >= 0 && n < int(sizeof buf)) {
        out = QByteArray(buf, n);
    } else if (n >= 0) {
        // n leaves out the terminator, so 128 characters already land here; the second null goes
        // into the byte QByteArray keeps past its size.
        out.resize(n);
        va_start(args, format);
        std::vsnprintf(out.data(), size_t(n) + 1, format, args);
        va_end(args);
    }
    uselocale(previous);
    return out;
}

} // namespace host
