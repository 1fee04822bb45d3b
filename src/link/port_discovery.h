#pragma once

#include <QList>
#include <QStringList>

namespace host {
class SettingsStore;
}

// Builds the port list from the names of the system's serial devices ("COM3", " com1 "): trims
// blanks and control characters, upper-cases, skips any name holding "VCOM", reads the number
// after the first three characters of a name holding "COM", keeps 1 to 100, ascending, each once.
// Without any entry (or without a readable list): COM1 to COM32.
QStringList DiscoverPorts(const QStringList& deviceNames, bool listReadable = true);

// One port the system offers, and what stands behind it.
struct PortEntry {
    int number = 0;      // COMn
    QString device;      // the device path to open
    QString description; // as the system knows the adapter
    QString manufacturer;
    QString serialNumber;
    bool simulated = false; // a mapping that the simulated reader registered
};

// The ports of this system, by number: every mapped port of the store, then (withSystemDevices)
// every serial device the system lists, under the number the COM rule gives it or, for a device
// outside the rule, the free number comports::numberOtherDevices gives it. A device with a stable link in byIdDir
// ("/dev/serial/by-id/usb-FTDI_...-port0") is entered under that link, so a port follows its
// adapter when it comes back under another node.
QList<PortEntry> SystemPorts(const host::SettingsStore& store, bool withSystemDevices = true,
                             const QString& byIdDir = QStringLiteral("/dev/serial/by-id"));
// The ports as the window lists them: the COM names the rule gives the entries (COM1 to COM32
// where there is none), each with where it leads and what stands behind it.
QList<PortEntry> ListedPorts(const QList<PortEntry>& entries);
// Where COMn leads: a mapping of the store (a stale simulator's gives nothing, see
// comports::deviceFor), else the system's entry (its stable link where it has one), else the
// COM rule.
QString DeviceForPort(int n, const host::SettingsStore& store, const QList<PortEntry>& entries);

// What a port's tooltip says of it: the device, and the adapter's description, manufacturer and
// serial number where known, or that a simulated reader stands behind it.
QString PortToolTip(const PortEntry& entry);
