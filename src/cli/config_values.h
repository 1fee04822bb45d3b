#pragma once

#include "host/key_file.h"
#include "reading/tag_reply_decoder.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Values that the companion's options and the gateway's configuration file read alike.
namespace cli {

// "standard,one,two,humidity" (any of them, comma-separated) into the kind filter; false when a
// word is none of these.
bool ParseKinds(const QString& text, reading::KindFilter* filter);

// Read alike by the services' configurations: see host/key_file.h.
using host::HostName;
using host::NameLevel;
using host::ReadPasswordFile;
using host::WholeNumber;

} // namespace cli
