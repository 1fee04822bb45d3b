#pragma once

#include "link/port_discovery.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

class SerialPort;
namespace host {
class Host;
}

namespace app {

// What the window talks to. Every member has a production default; tests replace them.
struct WindowEnvironment {
    host::Host* host = nullptr; // default: the real host
    SerialPort* port = nullptr; // default: the termios port
    QString settingsFile;       // default: SettingsStore::defaultFile()
    // Names of the system's serial devices; nullopt-like failure is signalled by *readable.
    std::function<QStringList(bool* readable)> deviceNames;
    // What stands behind each port (device, adapter, simulator); default: SystemPorts.
    std::function<QList<PortEntry>()> portEntries;
    QString programFile;            // default: this program's file
    QString homeDir;                // default: the user's home directory
    std::function<QDateTime()> now; // default: local time
    // The save dialog: returns the chosen name, or an empty text when cancelled.
    std::function<QString(const QString& fileName, const QString& directory)> saveDialog;
    std::function<void(const QString&)> messageBox;
    // A yes/no question (the batch's "Apply to N selected tags?"); default: a message box.
    std::function<bool(const QString&)> confirm;
    // A save dialog opened without a nested wait (a read run goes on while it is open), for the
    // export and the monitor's Save…: done gets the chosen path later, or an empty text when
    // cancelled.
    struct SaveRequest {
        QString title;      // "Export the tag table"
        QString suggested;  // a full path in the home folder
        QString filter;     // "CSV (*.csv)"
        QString suffix;     // added to a name without one
        QString objectName; // the dialog's ("dlgExport")
    };
    std::function<void(const SaveRequest& request, std::function<void(const QString& path)> done)> saveLater;
    // A message that needs no answer and must not hold up a read run; default: a message box
    // that does not wait.
    std::function<void(const QString&)> notice;
    // The reader profile's dialogs: a file to save to (save) or to read (not save), or an
    // empty text when cancelled; default: the file dialogs.
    std::function<QString(bool save, const QString& suggested)> profileDialog;
};

} // namespace app
