#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace host {

// Files that a program reads whole at start (its configuration, a password, a key, a lock file):
// opened without blocking, so that a FIFO or a device named in their place cannot hang the
// program deaf to its signals; taken only when they are regular files; read up to a bound, so
// that /dev/zero or a huge file cannot fill the memory.
//
// The content, or nullopt with *error telling why, path included ("cannot read /etc/x: Permission
// denied", "/etc/x is not a regular file (a FIFO)", "/etc/x is larger than 65536 bytes").
std::optional<QByteArray> ReadSmallFile(const QString& path, qint64 maxBytes, QString* error);

// The same checks without keeping the content (a file a library reads itself later): an empty
// text when the file would be read.
QString CheckSmallFile(const QString& path, qint64 maxBytes);

} // namespace host
