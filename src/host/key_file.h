#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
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
