#pragma once

#include <QString>

class SettingsStore;

// COM numbers on Linux. A mapping "COMn" = device path in the settings store wins. Without
// one, a fixed rule names the real serial devices:
//   COM1  - COM32  : /dev/ttyS0   - /dev/ttyS31
//   COM33 - COM64  : /dev/ttyUSB0 - /dev/ttyUSB31
//   COM65 - COM96  : /dev/ttyACM0 - /dev/ttyACM31
//   COM97 - COM100 : no device unless mapped
namespace comports {
// The device that the rule alone gives, or an empty text.
QString ruleDevice(int comNumber);
// The COM number that the rule gives a device path ("/dev/ttyUSB2" is 35), or 0.
int ruleNumber(const QString& devicePath);
// The device to open for COMn: the mapping, else the rule.
QString deviceFor(int comNumber, const SettingsStore& store);
} // namespace comports
