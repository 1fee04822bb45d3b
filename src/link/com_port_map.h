#pragma once

#include "host/com_name.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace host {
class SettingsStore;
}

// COM numbers on Linux. A mapping "COMn" = device path in the settings store wins. Without
// one, a fixed rule names the real serial devices:
//   COM1  - COM32  : /dev/ttyS0   - /dev/ttyS31
//   COM33 - COM64  : /dev/ttyUSB0 - /dev/ttyUSB31
//   COM65 - COM96  : /dev/ttyACM0 - /dev/ttyACM31
//   COM97 - COM100 : no device unless mapped
// Serial devices that the rule does not name (ttyAMA0, ttyUSB32, rfcomm0, ttyXRUSB0, ...) take,
// in the order of their device names, the free numbers COM97 to COM100 and then COM32 downward;
// a number is free when no mapping holds it and the rule's own device for it is absent.
// The number of a port name as the lists show it ("COM3" is 3), or 1 when it is none.
int PortNumberOf(const QString& portName);

namespace comports {
// The device that the rule alone gives, or an empty text.
QString ruleDevice(int comNumber);
// The COM number that the rule gives a device path ("/dev/ttyUSB2" is 35), or 0.
int ruleNumber(const QString& devicePath);
// Numbers for the devices that the rule does not name (see above): device path -> COM number.
// taken: numbers already in use (mappings, rule devices listed); ruleDeviceExists tells whether
// the rule's own device of a number is on this system. Devices beyond the free numbers get none.
QHash<QString, int> numberOtherDevices(QStringList devices, const QList<int>& taken,
                                       const std::function<bool(const QString&)>& ruleDeviceExists);
// The device to open for COMn: the mapping, else the rule. A mapping that a simulator registered
// leads to its device only while that simulator runs and holds the device: the system hands a
// dead simulator's /dev/pts/N to the next terminal that opens, and no command frame may reach a
// user's shell. Such a stale mapping gives an empty text (the open fails).
QString deviceFor(int comNumber, const host::SettingsStore& store);

// The start time of a process (clock ticks since boot, from /proc/<pid>/stat), or 0.
quint64 processStartTime(qint64 pid);
// True when the process pid, started at startTime, runs and has device open.
bool processHolds(qint64 pid, quint64 startTime, const QString& device);
// Removes the mappings of simulators that no longer run (and their owner entries); returns the
// COM numbers removed.
QList<int> removeStaleSimulatorMappings(host::SettingsStore& store);
} // namespace comports
