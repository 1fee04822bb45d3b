#pragma once

#include <QString>
#include <QStringList>

// What stands behind a device path, recorded when a run opens its port, so that a reconnect
// resumes only on the device the run started with and never writes into another program's
// terminal or another adapter:
// - a pseudo-terminal never comes back: a run loses one only when its other side has closed, and
//   the system hands its number to the next terminal that opens (nothing about the new node,
//   not even its times, tells it apart from the old one). The one exception is a terminal reached
//   through a process's own descriptor ("/proc/<pid>/fd/<n>", the simulated reader's stable
//   link): the same process (same id, same start time) may bring a new one back;
// - a USB adapter is the same when its vendor, product and serial number match (and, for an
//   adapter without a serial number, the USB port it sits in);
// - any other device (ttyS*, ttyAMA*, rfcomm*) is the same by its device node.
struct DeviceIdentity {
    enum class Kind { Absent, PseudoTerminal, Usb, Fixed };

    Kind kind = Kind::Absent;
    QString node; // the device node the path led to ("/dev/ttyUSB0", "/dev/pts/3")
    // A pseudo-terminal reached through /proc/<pid>/fd/<n>: its owner.
    qint64 ownerPid = 0;
    quint64 ownerStart = 0;
    // A USB adapter, as sysfs describes it.
    QString vendor;  // idVendor, "0403"
    QString product; // idProduct, "6001"
    QString serial;  // may be empty
    QString usbPort; // the USB device's sysfs name, "1-1.4"
    QString byId;    // its /dev/serial/by-id link name, where it has one

    // "USB 0403:6001 serial A10K1XYZ (usb-FTDI_...-port0)", "pseudo-terminal /dev/pts/3", ...
    QString describe() const;
};

// Where the system describes its devices; tests point these at a folder of their own.
struct IdentitySources {
    QString sys = QStringLiteral("/sys");
    QString byId = QStringLiteral("/dev/serial/by-id");
};

// Identifies what path leads to now. A path that leads nowhere gives Kind::Absent.
DeviceIdentity IdentifyDevice(const QString& path, const IdentitySources& sources = {});

// Empty when now is the device recorded (or when nothing is at the path, so the open itself
// fails with its own reason); otherwise why the device at the path is not the one recorded,
// beginning "a different device is on <node>".
QString DifferentDevice(const DeviceIdentity& recorded, const DeviceIdentity& now);

// The paths a device is reached by: path itself, each symbolic link on the way, the device node
// at the end (absolute paths, in order, each once).
QStringList LinkChain(const QString& path);
