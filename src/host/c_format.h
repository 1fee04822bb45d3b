#pragma once

#include <QByteArray>

namespace host {

// printf-style formatting in the C locale, whatever locale the process runs in: the protocol's
// and the log's numbers always use "." as the decimal separator and no digit grouping. (Qt sets
// the process locale from the environment, so a plain snprintf writes "25,43" under de_DE.)
QByteArray FormatC(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace host
