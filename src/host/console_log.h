#pragma once

#include <QString>

// What the companion tells on standard error: "PROGRAM: TEXT" (the application's name). Under systemd (standard error a
// journal stream) each line starts with its syslog priority ("<3>"), so the journal files it as
// an error, a warning or a notice.
namespace host {

enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

void Say(Priority priority, const QString& text);
inline void SayError(const QString& text) { Say(Priority::Error, text); }

// Text from outside (a command's name or value from the broker, a tag's text) as it may stand in
// a log line: control characters escaped ("\n", "\x1b"), cut to at most maxChars characters
// ("…" and the length left out).
QString LogSafe(const QString& untrusted, int maxChars = 200);

// True when standard error is the journal (systemd sets JOURNAL_STREAM to its device and inode).
bool ToJournal();

} // namespace host
