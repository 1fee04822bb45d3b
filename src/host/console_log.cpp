#include "host/console_log.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace host {

bool ToJournal() {
    static const bool journal = [] {
        const QByteArray stream = qgetenv("JOURNAL_STREAM");
        const qsizetype colon = stream.indexOf(':');
        struct stat st = {};
        if (colon <= 0 || fstat(2, &st) != 0) return false;
        // Only when standard error is still the stream systemd handed over (not redirected).
        return stream.left(colon).toULongLong() == static_cast<unsigned long long>(st.st_dev) &&
               stream.mid(colon + 1).toULongLong() == static_cast<unsigned long long>(st.st_ino);
    }();
    return journal;
}

QString LogSafe(const QString& untrusted, int maxChars) {
    QString out;
    out.reserve(std::min<qsizetype>(untrusted.size(), maxChars) + 8);
    qsizetype i = 0;
    for (; i < untrusted.size() && out.size() < maxChars; ++i) {
        const QChar c = untrusted[i];
        if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Format ||
                 c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    if (i < untrusted.size()) out += QStringLiteral("\u2026 (%1 more characters)").arg(untrusted.size() - i);
    return out;
}

namespace {
QString& ProgramName() {
    // Never destroyed: Qt's own static destructors may still say something after this file's
    // statics are gone (a plugin loader's last debug line at exit).
    static auto* name = new QString();
    return *name;
}

void WriteQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    Priority priority = Priority::Debug;
    switch (type) {
    case QtDebugMsg: priority = Priority::Debug; break;
    case QtInfoMsg: priority = Priority::Info; break;
    case QtWarningMsg: priority = Priority::Warning; break;
    case QtCriticalMsg:
    case QtFatalMsg: priority = Priority::Error; break;
    }
    const bool named = context.category && std::strcmp(context.category, "default") != 0;
    Say(priority, named ? QString::fromLatin1(context.category) + QStringLiteral(": ") + message : message);
}
} // namespace

void SetProgramName(const QString& name) { ProgramName() = name; }

void InstallLogHandler() {
    // The name outlives the application object: Qt says its last words after it is gone.
    if (ProgramName().isEmpty()) ProgramName() = QCoreApplication::applicationName();
    qInstallMessageHandler(WriteQtMessage);
}

void Say(Priority priority, const QString& text) {
    // Each line of a text is a line of its own with its priority: nothing in a text can make a
    // journal line of another priority.
    const QString name = !ProgramName().isEmpty() ? ProgramName() : QCoreApplication::applicationName();
    const QByteArray program = name.isEmpty() ? QByteArray("quavi") : name.toUtf8();
    for (const QString& part : text.split(u'\n')) {
        const QByteArray line = part.toUtf8();
        if (ToJournal())
            std::fprintf(stderr, "<%d>%s: %s\n", int(priority), program.constData(), line.constData());
        else
            std::fprintf(stderr, "%s: %s\n", program.constData(), line.constData());
    }
}

} // namespace host
