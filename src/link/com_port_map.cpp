#include "link/com_port_map.h"

#include "app/settings_store.h"

namespace {
struct Range {
    const char* prefix;
    int first;
};
constexpr Range kRanges[] = {{"/dev/ttyS", 1}, {"/dev/ttyUSB", 33}, {"/dev/ttyACM", 65}};
constexpr int kPerRange = 32;
} // namespace

namespace comports {
QString ruleDevice(int n) {
    for (const Range& r : kRanges)
        if (n >= r.first && n < r.first + kPerRange) return QString::fromLatin1(r.prefix) + QString::number(n - r.first);
    return {};
}

int ruleNumber(const QString& devicePath) {
    for (const Range& r : kRanges) {
        const QString prefix = QString::fromLatin1(r.prefix);
        if (!devicePath.startsWith(prefix)) continue;
        const QString rest = devicePath.mid(prefix.size());
        bool ok = false;
        const int index = rest.toInt(&ok);
        if (ok && !rest.startsWith(u'+') && !rest.startsWith(u'-') && index >= 0 && index < kPerRange &&
            QString::number(index) == rest)
            return r.first + index;
    }
    return 0;
}

QString deviceFor(int n, const SettingsStore& store) {
    const QString mapped = store.portDevice(n);
    return mapped.isEmpty() ? ruleDevice(n) : mapped;
}
} // namespace comports
