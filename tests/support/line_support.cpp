/*
 * Small helpers the suites share: they cut command texts out of a written byte stream, find a
 * built program, and read and write whole files.
 */
#include "support/line_support.h"

#include "link/frame_codec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

QByteArrayList commandTexts(const QByteArray& written) {
    QByteArrayList out;
    qsizetype start = -1;
    for (qsizetype i = 0; i < written.size(); ++i) {
        if (written[i] == frame::kSoh)
            start = i + 1;
        else if (written[i] == frame::kCr && start >= 0) {
            // The two BCC bytes before the CR are left out: with SOH at 0, a two-letter text and
            // CR at 5, start is 1 and the length 5 - 1 - 2 = 2.
            out << written.mid(start, i - start - 2);
            start = -1;
        }
    }
    return out;
}

QString buildProgram(const char* envVar, const QString& name) {
    const QString set = qEnvironmentVariable(envVar);
    if (!set.isEmpty()) return set;
    const QDir here(QCoreApplication::applicationDirPath());
    for (const QString& candidate : {here.filePath(name), here.filePath(QStringLiteral("../") + name)})
        if (QFileInfo(candidate).isExecutable()) return candidate;
    // A bare name leaves the search to QProcess, which looks in PATH.
    return name;
}

QByteArray fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text);
    return path;
}

QByteArray reply(const QByteArray& payload) { return BuildReplyFrame(payload); }
