/*
 * Translates between COM numbers and device paths. One table of ranges gives the fixed rule in
 * both directions, deviceFor lets a stored mapping override it, and numberOtherDevices hands
 * leftover numbers to devices outside the table. A mapping with a recorded simulator is followed
 * only when processHolds finds that very process in /proc with the device open;
 * removeStaleSimulatorMappings deletes by the same test.
 */
#include "link/com_port_map.h"

#include "host/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
struct Range {
    const char* prefix;
    int first;
};
constexpr Range kRanges[] = {{"/dev/ttyS", 1}, {"/dev/ttyUSB", 33}, {"/dev/ttyACM", 65}};
constexpr int kPerRange = 32;
} // namespace

int PortNumberOf(const QString& portName) {
    const int n = host::ComPortNumber(portName);
    return n != 0 ? n : 1;
}

namespace comports {
// 35 lies in the range that starts at 33, so it gives index 2, "/dev/ttyUSB2". A number outside
// the ranges, such as 0 or 97, gives an empty text.
QString ruleDevice(int n) {
    for (const Range& r : kRanges)
        if (n >= r.first && n < r.first + kPerRange)
            return QString::fromLatin1(r.prefix) + QString::number(n - r.first);
    return {};
}

int ruleNumber(const QString& devicePath) {
    for (const Range& r : kRanges) {
        const QString prefix = QString::fromLatin1(r.prefix);
        if (!devicePath.startsWith(prefix)) continue;
        const QString rest = devicePath.mid(prefix.size());
        bool ok = false;
        const int index = rest.toInt(&ok);
        // Only the plain spelling counts: "/dev/ttyUSB02" parses as 2, but "2" is not "02", so it
        // gets no number from the rule.
        if (ok && !rest.startsWith(u'+') && !rest.startsWith(u'-') && index >= 0 && index < kPerRange &&
            QString::number(index) == rest)
            return r.first + index;
    }
    return 0;
}

QHash<QString, int> numberOtherDevices(QStringList devices, const QList<int>& taken,
                                       const std::function<bool(const QString&)>& ruleDeviceExists) {
    // Sorted, so that the same devices get the same numbers whatever order they were listed in.
    std::sort(devices.begin(), devices.end());
    QList<int> order{97, 98, 99, 100};
    for (int n = 32; n >= 1; --n) order << n;
    QHash<QString, int> out;
    qsizetype next = 0;
    for (const QString& device : devices) {
        if (out.contains(device)) continue;
        // The position only moves forward, so no number is given twice. With 97 taken, the first
        // device gets 98; from 32 down, a number is also passed over when its ttyS device exists.
        while (next < order.size() && (taken.contains(order[next]) || (!ruleDevice(order[next]).isEmpty() &&
                                                                       ruleDeviceExists(ruleDevice(order[next])))))
            ++next;
        if (next >= order.size()) break;
        out.insert(device, order[next++]);
    }
    return out;
}

QString deviceFor(int n, const host::SettingsStore& store) {
    // Settings that cannot be read may map this number anywhere: the rule's device may be
    // another program's.
    if (!store.problem().isEmpty()) return {};
    const QString mapped = store.portDevice(n);
    if (mapped.isEmpty()) return ruleDevice(n);
    // A mapping without an owner entry skips this test and is used as it stands.
    if (const std::optional<host::SettingsStore::Owner> owner = store.simulatorOwner(n))
        if (!processHolds(owner->pid, owner->startTime, mapped)) return {};
    return mapped;
}

quint64 processStartTime(qint64 pid) {
    if (pid <= 0) return 0;
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray stat = f.readAll();
    // "pid (name) state ppid ...": the name may hold blanks and parentheses; the start time is
    // the 22nd field, the 20th after the name.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return 0;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // The text is cut after ") ", so fields[0] is the state. A zombie (Z) still has its stat entry
    // but no longer runs, so it counts as gone.
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return 0;
    bool ok = false;
    const quint64 start = fields[19].toULongLong(&ok);
    return ok ? start : 0;
}

bool processHolds(qint64 pid, quint64 startTime, const QString& device) {
    // The start time tells the process from a later one given the same pid. Zero must be refused
    // first: processStartTime returns 0 for a missing process, which would otherwise match.
    if (pid <= 0 || startTime == 0 || processStartTime(pid) != startTime) return false;
    const QString target = QFileInfo(device).canonicalFilePath();
    if (target.isEmpty()) return false;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == target) return true;
    return false;
}

QList<int> removeStaleSimulatorMappings(host::SettingsStore& store) {
    QList<int> removed;
    for (int n : store.simulatorPorts()) {
        const std::optional<host::SettingsStore::Owner> owner = store.simulatorOwner(n);
        if (owner && processHolds(owner->pid, owner->startTime, store.portDevice(n))) continue;
        // The mapping goes first: a stop between the two steps leaves an owner without a mapping,
        // while the other order would leave a mapping that deviceFor follows without asking for
        // its process.
        store.removePort(n);
        store.removeSimulatorOwner(n);
        removed.append(n);
    }
    return removed;
}
} // namespace comports
