/*
 * Writes messages to standard error, adding a level prefix that the systemd journal understands
 * when that stream leads straight to it.
 */
#include "cli/console_log.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace cli {

bool ToJournal() {
    // Worked out once, at the first call; redirecting standard error later does not change the
    // answer.
    static const bool journal = [] {
        const QByteArray stream = qgetenv("JOURNAL_STREAM");
        const qsizetype colon = stream.indexOf(':');
        struct stat st = {};
        // Without the variable, colon is -1 and the plain format is used.
        if (colon <= 0 || fstat(2, &st) != 0) return false;
        // Only when standard error is still the stream systemd handed over (not redirected).
        return stream.left(colon).toULongLong() == static_cast<unsigned long long>(st.st_dev) &&
               stream.mid(colon + 1).toULongLong() == static_cast<unsigned long long>(st.st_ino);
    }();
    return journal;
}

void Say(Priority priority, const QString& text) {
    const QByteArray line = text.toUtf8();
    if (ToJournal())
        std::fprintf(stderr, "<%d>quavi-cli: %s\n", int(priority), line.constData());
    else
        std::fprintf(stderr, "quavi-cli: %s\n", line.constData());
}

} // namespace cli
