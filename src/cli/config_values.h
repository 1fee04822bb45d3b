#pragma once

#include "reading/tag_reply_decoder.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Values that the companion's options and the gateway's configuration file read alike.
namespace cli {

// "standard,one,two,humidity" (any of them, comma-separated) into the kind filter; false when a
// word is none of these.
bool ParseKinds(const QString& text, reading::KindFilter* filter);

// The password in the first line of a file (without its line end). An empty text and a reason
// when the file cannot be read or holds none.
QByteArray ReadPasswordFile(const QString& path, QString* error);

// This machine's host name ("localhost" when it has none).
QByteArray HostName();
// A whole number from min to max, or nothing.
std::optional<long long> WholeNumber(const QString& text, long long min, long long max);

// A name usable as one topic level and in identifiers: letters, digits, '-' and '_'; anything
// else becomes '_'.
QByteArray NameLevel(const QByteArray& text);

} // namespace cli
