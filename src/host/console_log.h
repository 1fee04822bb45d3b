#pragma once

#include <QString>

// What the companion tells on standard error: "PROGRAM: TEXT" (the application's name). Under systemd (standard error a
// journal stream) each line starts with its syslog priority ("<3>"), so the journal files it as
// an error, a warning or a notice.
namespace host {

enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

void Say(Priority priority, const QString& text);

// The one way out for every line a program writes: Qt's messages (the layers' categories, Qt's own
// warnings) go through Say too, "PROGRAM: CATEGORY: TEXT" with the priority of their kind (a
// critical message an error, a warning a warning, info a notice... debug detail at 7). The
// categories stay what chooses the detail (QT_LOGGING_RULES="quavi.*.debug=true").
void InstallLogHandler();

// The name lines start with (the application's name until set: the window's title is its
// application name, its lines say "quavi-utility").
void SetProgramName(const QString& name);
inline void SayError(const QString& text) { Say(Priority::Error, text); }

// Text from outside (a command's name or value from the broker, a tag's text) as it may stand in
// a log line: control characters escaped ("\n", "\x1b"), cut to at most maxChars characters
// ("…" and the length left out).
QString LogSafe(const QString& untrusted, int maxChars = 200);

// True when standard error is the journal (systemd sets JOURNAL_STREAM to its device and inode).
bool ToJournal();

} // namespace host
