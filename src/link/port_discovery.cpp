/*
 * Works out which COM ports exist and which device each leads to. SystemPorts gathers entries from
 * the store's mappings and the system's serial devices; ListedPorts passes their names through
 * DiscoverPorts and joins the surviving numbers back to the entries. DeviceForPort resolves one
 * number against the same entries. Nothing is kept between calls.
 */
#include "link/port_discovery.h"

#include "host/settings_store.h"
#include "link/com_port_map.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>

#include <array>

QStringList DiscoverPorts(const QStringList& deviceNames, bool listReadable) {
    // One slot per port number, with slot 0 unused: "COM3" and " com3 " both mark slot 3, and
    // reading the slots upwards gives the order without sorting.
    std::array<bool, 101> marked{};
    if (listReadable) {
        for (const QString& raw : deviceNames) {
            qsizetype b = 0;
            qsizetype e = raw.size();
            while (b < e && raw[b].unicode() <= ' ') ++b;
            while (e > b && raw[e - 1].unicode() <= ' ') --e;
            const QString name = raw.mid(b, e - b).toUpper();
            // "VCOM" contains "COM", so the next test alone would let these names in.
            if (name.contains(QStringLiteral("VCOM"))) continue;
            if (!name.contains(QStringLiteral("COM"))) continue;
            const int n = host::ComPortNumber(name);
            if (n != 0) marked[static_cast<std::size_t>(n)] = true;
        }
    }
    QStringList out;
    for (int n = 1; n <= 100; ++n)
        if (marked[static_cast<std::size_t>(n)]) out << host::ComPortName(n);
    if (out.isEmpty())
        for (int n = 1; n <= 32; ++n) out << host::ComPortName(n);
    return out;
}

QList<PortEntry> SystemPorts(const host::SettingsStore& store, bool withSystemDevices, const QString& byIdDir) {
    QList<PortEntry> out;
    // Numbers already taken. Mappings enter first, so a system device cannot displace a mapped
    // port.
    QList<int> seen;
    for (int n : store.mappedPorts()) {
        PortEntry e;
        e.number = n;
        e.device = store.portDevice(n);
        e.simulated = store.simulatorOwner(n).has_value();
        out << e;
        seen << n;
    }
    if (!withSystemDevices) return out;
    // Stable links, by the device they lead to.
    QHash<QString, QString> stable;
    const QDir links(byIdDir);
    // QDir::System is needed because links to device nodes are not regular files. A missing folder
    // gives an empty list, and devices keep their plain paths.
    for (const QFileInfo& link : links.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        if (link.isSymLink()) stable.insert(link.canonicalFilePath(), link.absoluteFilePath());
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    const auto enter = [&](const QSerialPortInfo& info, int n) {
        PortEntry e;
        e.number = n;
        e.device = stable.value(QFileInfo(info.systemLocation()).canonicalFilePath(), info.systemLocation());
        e.description = info.description();
        e.manufacturer = info.manufacturer();
        e.serialNumber = info.serialNumber();
        out << e;
        seen << n;
    };
    // Devices with a rule number are entered before the others get theirs, so numberOtherDevices
    // sees every number in use.
    QStringList others;
    for (const QSerialPortInfo& info : infos) {
        const int n = comports::ruleNumber(info.systemLocation());
        if (n <= 0)
            others << info.systemLocation();
        else if (!seen.contains(n))
            enter(info, n);
    }
    const QHash<QString, int> numbers =
        comports::numberOtherDevices(others, seen, [](const QString& device) { return QFileInfo::exists(device); });
    // value() gives 0 for a device without an assigned number, which n > 0 drops.
    for (const QSerialPortInfo& info : infos)
        if (const int n = numbers.value(info.systemLocation()); n > 0 && !seen.contains(n)) enter(info, n);
    std::sort(out.begin(), out.end(), [](const PortEntry& a, const PortEntry& b) { return a.number < b.number; });
    return out;
}

QString PortToolTip(const PortEntry& e) {
    QStringList lines{e.device};
    if (e.simulated) lines << QStringLiteral("simulated reader");
    for (const QString& part : {e.description, e.manufacturer})
        if (!part.isEmpty()) lines << part;
    if (!e.serialNumber.isEmpty()) lines << QStringLiteral("serial number ") + e.serialNumber;
    return lines.join(u'\n');
}

QList<PortEntry> ListedPorts(const QList<PortEntry>& entries) {
    QStringList names;
    for (const PortEntry& e : entries) names << host::ComPortName(e.number);
    QList<PortEntry> out;
    // With no entries this yields COM1 to COM32, each filled below with its rule device and no
    // description.
    for (const QString& name : DiscoverPorts(names)) {
        const int n = PortNumberOf(name);
        const auto found =
            std::find_if(entries.begin(), entries.end(), [n](const PortEntry& e) { return e.number == n; });
        out << (found != entries.end() ? *found : PortEntry{n, comports::ruleDevice(n), {}, {}, {}, false});
    }
    return out;
}

QString DeviceForPort(int n, const host::SettingsStore& store, const QList<PortEntry>& entries) {
    if (!store.problem().isEmpty()) return {}; // a mapping that cannot be read may lead elsewhere
    // A mapping settles the matter even if deviceFor returns an empty path; the entries and the
    // rule are not tried then.
    if (!store.portDevice(n).isEmpty()) return comports::deviceFor(n, store);
    for (const PortEntry& e : entries)
        if (e.number == n && !e.device.isEmpty()) return e.device;
    return comports::ruleDevice(n);
}
