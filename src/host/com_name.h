#pragma once

#include <QString>

namespace host {

// The name of a port as the window lists it, the settings store keys it and the companion takes
// it: "COM1" to "COM100".
QString ComPortName(int n);
// The number of a name that is exactly "COM1" to "COM100" (capitals, no leading zeros), or 0.
int ComPortNumber(const QString& name);

} // namespace host
