#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

// The configuration files of the services: INI ("[section]", "key=value"; comments start with ";"
// or "#" at a line's start or after a blank; a double-quoted value is taken as it stands). Read
// whole, bounded, and checked line by line: an unknown section, a line that is no key=value, a key
// before any section or given twice refuses the file with its line.
namespace host {

struct KeyLine {
    QString section; // lower case
    QString key;     // lower case
    QString value;
    int line = 0;
};

// The lines of the file in order. On a fault: nothing, and error holds "FILE:LINE: reason" (or
// "FILE: reason" when it cannot be read).
std::optional<QList<KeyLine>> ReadKeyFile(const QString& path, const QStringList& sections, QString* error);
// "FILE:LINE: reason" (or "FILE: reason" for line 0).
QString KeyFileFault(const QString& path, int line, const QString& why);

// One key of a file, as the program's --help (or keys), its man page and the README show it.
struct KeyDoc {
    QString section;
    QString key; // a placeholder in capitals (UID, GATEWAY) for a section whose keys are names
    QString takes;
    QString fallback; // its default, or empty
    QString what;
};
// The keys as a program lists them: "[section]", then "  key=takes  (default: x)" and what it
// does on the next line.
QString KeyDocsText(const QList<KeyDoc>& keys);

// A configuration's table of keys: each row its documentation and how its value is taken into
// the parsing state P (an empty text when taken, else what the value takes). A row without a
// setter is taken by the rules' unset (the [mqtt] keys the gateway and the site share).
template <class P>
struct KeyRow {
    KeyDoc doc;
    QString (*set)(P&, const QString&) = nullptr;
};

// What a table of rows documents: its keys, in its order.
template <class P>
QList<KeyDoc> DocsOf(const QList<KeyRow<P>>& rows) {
    QList<KeyDoc> docs;
    for (const KeyRow<P>& r : rows) docs << r.doc;
    return docs;
}

// What the table alone does not say.
template <class P>
struct KeyRules {
    struct Refused {
        QString section;
        QString key;
        QString why;
    };
    // Sections whose keys are names ([names]: TAGID=name): each line handed to named, which
    // answers with the whole fault, or an empty text.
    QStringList namedSections;
    std::function<QString(P&, const KeyLine&)> named;
    std::function<QString(P&, const KeyLine&)> unset;
    // Keys never taken, with why (a password written in the file itself).
    QList<Refused> refused;
};

// Takes every line into p by the table and the rules: false at the first fault, with
// "FILE:LINE: key: why" in *error; *lineOf holds where each "section.key" was given.
template <class P>
bool TakeKeyLines(const QString& file, const QList<KeyLine>& lines, const QList<KeyRow<P>>& rows,
                  const KeyRules<P>& rules, P& p, QHash<QString, int>* lineOf, QString* error) {
    using Setter = QString (*)(P&, const QString&);
    QHash<QString, QHash<QString, Setter>> keys;
    for (const KeyRow<P>& r : rows)
        if (!rules.namedSections.contains(r.doc.section)) keys[r.doc.section].insert(r.doc.key, r.set);
    const auto fail = [&](int line, const QString& why) {
        *error = KeyFileFault(file, line, why);
        return false;
    };
    for (const KeyLine& l : lines) {
        lineOf->insert(l.section + u'.' + l.key, l.line);
        if (rules.namedSections.contains(l.section)) {
            if (const QString why = rules.named(p, l); !why.isEmpty()) return fail(l.line, why);
            continue;
        }
        for (const auto& r : rules.refused)
            if (r.section == l.section && r.key == l.key) return fail(l.line, l.key + QStringLiteral(": ") + r.why);
        const QHash<QString, Setter>& known = keys[l.section];
        const auto set = known.constFind(l.key);
        if (set == known.constEnd()) {
            QStringList names = known.keys();
            names.sort();
            return fail(l.line, QStringLiteral("unknown key \"%1\" in [%2] (known: %3)")
                                    .arg(l.key, l.section, names.join(QStringLiteral(", "))));
        }
        const QString why = *set ? (*set)(p, l.value) : rules.unset(p, l);
        if (!why.isEmpty()) return fail(l.line, l.key + QStringLiteral(": ") + why);
    }
    return true;
}

// true/yes/on/1 and false/no/off/0.
std::optional<bool> YesNo(const QString& text);
// A whole number from min to max, or nothing.
std::optional<long long> WholeNumber(const QString& text, long long min, long long max);

// A key's value taken into its place, as the configurations' key tables take them: an empty text
// when taken, else what the value takes ("takes a whole number from 1 to 65535").
QString TakeNumber(const QString& value, long long min, long long max, int* into);
// Seconds, kept as milliseconds.
QString TakeSeconds(const QString& value, long long min, long long max, std::int64_t* intoMs);
QString TakeFlag(const QString& value, bool* into);
// A file read at every start (a password, a certificate, a key): its absolute path, present, a
// regular file, readable and at most a MiB now.
QString TakeReadableFile(const QString& value, QString* into);
// The password in the first line of a file (without its line end). An empty text and a reason
// when the file cannot be read or holds none.
QByteArray ReadPasswordFile(const QString& path, QString* error);
// A service's state folder: given (state_dir=), else the last of systemd's STATE_DIRECTORY (the
// unit's own), else $XDG_STATE_HOME/quavi/<leaf> (~/.local/state/quavi/<leaf>).
QString StateFolder(const QString& given, const QString& leaf);
// This machine's host name ("localhost" when it has none).
QByteArray HostName();
// A name usable as one topic level and in identifiers: letters, digits, '-' and '_'; anything
// else becomes '_'.
QByteArray NameLevel(const QByteArray& text);

} // namespace host
