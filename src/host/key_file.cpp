/*
 * Turns configuration text into checked lines, and single values into numbers, flags, paths and
 * names. ReadKeyFile judges only the syntax and the section names and stops at the first fault;
 * what a key means is decided later by TakeKeyLines, whose table setters can use the Take
 * functions here. Those return an empty text for success, while the functions that read files
 * return nothing or an empty value and put the reason in error. The functions share no state.
 */
#include "host/key_file.h"

#include "host/small_file.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <unistd.h>

namespace host {
namespace {
// The bounds on what is read whole: a configuration, a password.
constexpr qint64 kConfigBytes = 1 << 20;
constexpr qint64 kPasswordBytes = 4096;

// The value of "key = value  ; comment": a double-quoted value is taken as it stands.
QString valueOf(QString raw) {
    raw = raw.trimmed();
    if (raw.startsWith(u'"')) {
        // Whatever follows the closing quote is dropped: "a ; b" ; note gives a ; b. Without a
        // closing quote the text falls through to the unquoted rule and keeps its opening quote.
        const qsizetype close = raw.indexOf(u'"', 1);
        if (close > 0) return raw.mid(1, close - 1);
    }
    // A comment sign counts only after a blank, so pa#ss stays whole while 10 ; ms gives 10.
    for (qsizetype i = 1; i < raw.size(); ++i)
        if ((raw[i] == u';' || raw[i] == u'#') && raw[i - 1].isSpace()) return raw.left(i).trimmed();
    return raw;
}
} // namespace

QString KeyFileFault(const QString& path, int line, const QString& why) {
    return line > 0 ? QStringLiteral("%1:%2: %3").arg(path).arg(line).arg(why)
                    : QStringLiteral("%1: %2").arg(path, why);
}

std::optional<QList<KeyLine>> ReadKeyFile(const QString& path, const QStringList& sections, QString* error) {
    const std::optional<QByteArray> content = ReadSmallFile(path, kConfigBytes, error);
    if (!content) return std::nullopt;
    QBuffer buffer;
    buffer.setData(*content);
    buffer.open(QIODevice::ReadOnly);
    QList<KeyLine> lines;
    // Maps "section.key" to the line that first gave it, for the duplicate message.
    QHash<QString, int> lineOf;
    QString section;
    int number = 0;
    // Captures number by reference, so a fault names the line being read at the moment of the
    // call.
    const auto fail = [&](const QString& why) {
        *error = KeyFileFault(path, number, why);
        return std::nullopt;
    };
    while (!buffer.atEnd()) {
        ++number;
        const QString text = QString::fromUtf8(buffer.readLine()).trimmed();
        if (text.isEmpty() || text.startsWith(u';') || text.startsWith(u'#')) continue;
        if (text.startsWith(u'[')) {
            const qsizetype close = text.indexOf(u']');
            // Names are compared in lower case, so the caller's sections must be lower case too. A
            // header without its closing bracket becomes an empty name, and the message then shows
            // the whole line.
            section = close > 0 ? text.mid(1, close - 1).trimmed().toLower() : QString();
            if (!sections.contains(section))
                return fail(QStringLiteral("unknown section \"%1\" (%2)")
                                .arg(close > 0 ? text.mid(1, close - 1) : text, sections.join(QStringLiteral(", "))));
            continue;
        }
        const qsizetype eq = text.indexOf(u'=');
        // Refuses both a line without "=" and one with nothing before it. Only the first "="
        // splits, so a value may hold more of them.
        if (eq <= 0) return fail(QStringLiteral("expected key=value"));
        const QString key = text.left(eq).trimmed().toLower();
        if (section.isEmpty()) return fail(QStringLiteral("\"%1\" before any [section]").arg(key));
        // The section is part of the name, so the same key may stand in two sections, but
        // reopening a section does not allow a key to be repeated.
        const QString full = section + u'.' + key;
        if (lineOf.contains(full))
            return fail(QStringLiteral("%1 given twice (first on line %2)").arg(key).arg(lineOf[full]));
        lineOf.insert(full, number);
        lines.append({section, key, valueOf(text.mid(eq + 1)), number});
    }
    return lines;
}

QString KeyDocsText(const QList<KeyDoc>& keys) {
    QString text;
    QString section;
    for (const KeyDoc& k : keys) {
        // A heading is written whenever the section changes, so the rows of one section must stand
        // together or its heading appears again.
        if (k.section != section) {
            section = k.section;
            text += QStringLiteral("[%1]\n").arg(section);
        }
        text += QStringLiteral("  %1=%2%3\n      %4\n")
                    .arg(k.key, k.takes,
                         k.fallback.isEmpty() ? QString() : QStringLiteral("  (default: %1)").arg(k.fallback), k.what);
    }
    return text;
}

std::optional<bool> YesNo(const QString& text) {
    const QString t = text.toLower();
    if (t == QStringLiteral("true") || t == QStringLiteral("yes") || t == QStringLiteral("on") ||
        t == QStringLiteral("1"))
        return true;
    if (t == QStringLiteral("false") || t == QStringLiteral("no") || t == QStringLiteral("off") ||
        t == QStringLiteral("0"))
        return false;
    return std::nullopt;
}

QString StateFolder(const QString& given, const QString& leaf) {
    if (!given.isEmpty()) return given;
    // "/var/lib/quavi:/var/lib/quavi/hall-b" for StateDirectory=quavi quavi/%i: the service's own.
    const QStringList systemd = qEnvironmentVariable("STATE_DIRECTORY").split(u':', Qt::SkipEmptyParts);
    if (!systemd.isEmpty()) return systemd.last();
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/quavi/") + leaf;
}

QByteArray HostName() {
    char name[256] = {};
    // The zeroed buffer and the byte held back keep the name terminated even if the system cuts it
    // short.
    if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "localhost";
    return name;
}

std::optional<long long> WholeNumber(const QString& text, long long min, long long max) {
    bool ok = false;
    const long long v = text.toLongLong(&ok);
    // Text that is no number, or too large for long long, clears ok and is refused like a value
    // out of range.
    if (!ok || v < min || v > max) return std::nullopt;
    return v;
}

QString TakeNumber(const QString& value, long long min, long long max, int* into) {
    // The range is checked before narrowing to int, so min and max must themselves fit an int. On
    // refusal *into keeps its earlier value, which can serve as the default.
    const std::optional<long long> n = WholeNumber(value, min, max);
    if (!n) return QStringLiteral("takes a whole number from %1 to %2").arg(min).arg(max);
    *into = int(*n);
    return {};
}

QString TakeSeconds(const QString& value, long long min, long long max, std::int64_t* intoMs) {
    // The bounds are in seconds but the result is in milliseconds: 90 is stored as 90000.
    const std::optional<long long> n = WholeNumber(value, min, max);
    if (!n) return QStringLiteral("takes a whole number of seconds from %1 to %2").arg(min).arg(max);
    *intoMs = *n * 1000;
    return {};
}

QString TakeFlag(const QString& value, bool* into) {
    const std::optional<bool> b = YesNo(value);
    if (!b) return QStringLiteral("takes true or false");
    *into = *b;
    return {};
}

QString TakeReadableFile(const QString& value, QString* into) {
    if (value.isEmpty()) return QStringLiteral("needs a path");
    *into = QFileInfo(value).absoluteFilePath();
    // The path is already stored when the check runs, so *into is changed even when a reason is
    // returned.
    return CheckSmallFile(*into, 1 << 20);
}

QByteArray NameLevel(const QByteArray& text) {
    QByteArray out = text;
    // Works on bytes, so a two-byte UTF-8 letter becomes "__". Different names can end up equal:
    // a.b and a/b both give a_b.
    for (char& c : out)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            c = '_';
    return out.isEmpty() ? QByteArray("_") : out;
}

QByteArray ReadPasswordFile(const QString& path, QString* error) {
    const std::optional<QByteArray> content = ReadSmallFile(path, kPasswordBytes, error);
    if (!content) return {};
    // Without a line feed indexOf gives -1 and this takes nothing, so the next line takes the
    // whole content. "abc\r\nxyz" gives "abc"; blanks are kept as part of the password.
    QByteArray password = content->left(content->indexOf('\n') + 1);
    if (!content->contains('\n')) password = *content;
    while (password.endsWith('\n') || password.endsWith('\r')) password.chop(1);
    if (password.isEmpty()) *error = QStringLiteral("%1 holds no password").arg(path);
    return password;
}

} // namespace host
