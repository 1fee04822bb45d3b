#pragma once

#include "reading/tag_reply_decoder.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The read log: one fixed-width, comma-separated line per report that entered the tag table,
// "%10s,%16s,%3s,%3s,%25s,%25s,%25s,%17s" and CR LF, whatever the platform.
QByteArray FormatReadLogLine(int record, const TTagReport& report, const QDateTime& when);

// Leading and trailing blanks and control characters taken off.
QByteArray TrimField(const QByteArray& text);

// The folder part of a path: everything up to and including its last separator ('/', or '\\'
// and a drive colon as written on Windows); empty for a bare file name.
QString FolderPart(const QString& path);

class ReadLog {
public:
    enum class OpenResult { NotUsed, Opened, OpenFailed, Error };

    ReadLog() = default;
    ~ReadLog();
    ReadLog(const ReadLog&) = delete;
    ReadLog& operator=(const ReadLog&) = delete;

    // With autoSave and no log open: creates the folder part of path with its parents, sets the
    // record counter to 1 and opens the file for appending. A bare file name is an Error; a file
    // that cannot be opened is OpenFailed. Without autoSave: closes an open log, NotUsed.
    OpenResult OpenReadLog(bool autoSave, const QString& path);
    // Writes one line and raises the record counter. Each line is written and synced to the disk
    // at once, so a crash, a kill or a power cut loses none. False when the write failed.
    bool AppendReadLog(const TTagReport& report, const QDateTime& when = QDateTime::currentDateTime());
    void CloseReadLog();

    bool isOpen() const { return m_fd >= 0; }
    int record() const { return m_record; }

private:
    int m_fd = -1;
    int m_record = 1;
};
