#pragma once

#include <QString>

// The technician's texts that more than one place shows (the window's status line and message
// boxes, the companion's and the gateway's standard error): each written here once, as the
// reader's software has always shown it.
namespace session::texts {

inline QString SelectFunction() { return QStringLiteral("Select Function"); }
inline QString PortOpenError() { return QStringLiteral("COM Port Open Error !"); }
inline QString CommandOk() { return QStringLiteral("Command Ok."); }
inline QString CommandError() { return QStringLiteral("Command Error !"); }
// The read log that cannot be opened, or stopped taking lines.
inline QString CannotOpenLog(const QString& file) {
    return QStringLiteral("Error!! Can not Open File(%1) !!").arg(file);
}
inline QString CannotWriteLog(const QString& file) {
    return QStringLiteral("Error!! Can not Write File(%1) !!").arg(file);
}

} // namespace session::texts
