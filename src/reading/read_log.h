#pragma once

#include "reading/tag_reply_decoder.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>

namespace reading {

// The read log: one fixed-width, comma-separated line per report that entered the tag table,
// "%10s,%16s,%3s,%3s,%25s,%25s,%25s,%17s" and CR LF, whatever the platform.
QByteArray FormatReadLogLine(int record, const TTagReport& report, const QDateTime& when);

// Leading and trailing blanks and control characters taken off.
QByteArray TrimField(const QByteArray& text);

// The folder part of a path: everything up to and including its last separator ('/', or '\\'
// as written on Windows; a colon is part of a Linux file name); empty for a bare file name.
QString FolderPart(const QString& path);

// The log file of a read run. Each line is one write() on the caller's thread, so a crash or a
// kill of the program loses no line that was entered. Putting the lines on the disk (fdatasync)
// runs on a small syncer thread, so a slow medium (a USB stick, a network share) never holds up
// the read loop: a power cut loses at most the lines written while the last sync ran. A failed
// write or sync, or a file that vanished with its folder, makes the next AppendReadLog (or the
// close) return false, so the caller can stop and say so.
class ReadLog {
public:
    enum class OpenResult { NotUsed, Opened, OpenFailed, Error };

    ReadLog();
    ~ReadLog();
    ReadLog(const ReadLog&) = delete;
    ReadLog& operator=(const ReadLog&) = delete;

    // With autoSave and no log open: creates the folder part of path with its parents, sets the
    // record counter to 1 and opens the file for appending. A bare file name is an Error; a file
    // that cannot be opened is OpenFailed. Without autoSave: closes an open log, NotUsed.
    OpenResult OpenReadLog(bool autoSave, const QString& path);
    // Writes one line and raises the record counter. False when this line could not be written
    // whole, when an earlier line failed to reach the disk, or when the file is gone.
    bool AppendReadLog(const TTagReport& report, const QDateTime& when = QDateTime::currentDateTime());
    // Syncs what is written, then closes. False when a line failed to reach the disk.
    bool CloseReadLog();

    bool isOpen() const { return m_fd >= 0; }
    int record() const { return m_record; }
    // What the last failure was (an errno value), 0 when none.
    int failure() const;
    // Why the last OpenReadLog gave Error or OpenFailed, in words ("Permission denied", "the file
    // name has no folder part"); empty after one that did not fail.
    QString openFailureReason() const { return m_openFailure; }
    // A log line's length: the fields, their seven commas and CR LF.
    static constexpr int kLogLineLength = 10 + 16 + 3 + 3 + 25 + 25 + 25 + 17 + 7 + 2;
    // Time spent in AppendReadLog on the caller's thread, in nanoseconds (for the benchmark).
    std::int64_t appendNanoseconds() const { return m_appendNs; }

private:
    struct Syncer;
    void endWithWholeLine(const QByteArray& name);
    int m_fd = -1;
    int m_record = 1;
    int m_writeFailure = 0;
    QString m_openFailure;
    std::int64_t m_appendNs = 0;
    std::unique_ptr<Syncer> m_syncer;
};

} // namespace reading
