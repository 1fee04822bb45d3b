#include "link/port_discovery.h"

#include "host/settings_store.h"
#include "link/com_port_map.h"

#include <QSerialPortInfo>

#include <array>

QStringList DiscoverPorts(const QStringList& deviceNames, bool listReadable) {
    std::array<bool, 101> marked{};
    if (listReadable) {
        for (const QString& raw : deviceNames) {
            qsizetype b = 0;
            qsizetype e = raw.size();
            while (b < e && raw[b].unicode() <= ' ') ++b;
            while (e > b && raw[e - 1].unicode() <= ' ') --e;
            const QString name = raw.mid(b, e - b).toUpper();
            if (name.contains(QStringLiteral("VCOM"))) continue;
            if (!name.contains(QStringLiteral("COM"))) continue;
            bool ok = false;
            const int n = name.mid(3).toInt(&ok);
            if (ok && n > 0 && n <= 100) marked[static_cast<std::size_t>(n)] = true;
        }
    }
    QStringList out;
    for (int n = 1; n <= 100; ++n)
        if (marked[static_cast<std::size_t>(n)]) out << QStringLiteral("COM%1").arg(n);
    if (out.isEmpty())
        for (int n = 1; n <= 32; ++n) out << QStringLiteral("COM%1").arg(n);
    return out;
}

QStringList SystemDeviceNames(const SettingsStore& store, bool* readable) {
    *readable = true;
    QStringList names;
    for (int n : store.mappedPorts()) names << QStringLiteral("COM%1").arg(n);
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const int n = comports::ruleNumber(info.systemLocation());
        if (n > 0) names << QStringLiteral("COM%1").arg(n);
    }
    return names;
}
