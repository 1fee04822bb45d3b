#include "host/settings_store.h"

#include "host/com_name.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace host {

namespace {
QString portKey(int n) { return QStringLiteral("Ports/") + ComPortName(n); }
QString ownerKey(int n) { return QStringLiteral("Simulators/") + ComPortName(n); }

QList<int> comKeys(const QString& file, const QString& group) {
    QList<int> out;
    QSettings s(file, QSettings::IniFormat);
    s.beginGroup(group);
    for (const QString& key : s.childKeys()) {
        const int n = ComPortNumber(key);
        const QVariant v = s.value(key);
        if (n > 0 && v.typeId() == QMetaType::QString && !v.toString().trimmed().isEmpty()) out.append(n);
    }
    std::sort(out.begin(), out.end());
    return out;
}
} // namespace

QString SettingsStore::defaultFile() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/TORVAN/Quavi/QuaviUtility.ini");
}

SettingsStore::SettingsStore(QString file) : m_file(std::move(file)) {}

SettingsStore::Read SettingsStore::readString(const QString& key, QString* out) const {
    QSettings s(m_file, QSettings::IniFormat);
    if (!s.contains(key)) return Read::Absent;
    const QVariant v = s.value(key);
    if (v.typeId() != QMetaType::QString) return Read::WrongType;
    *out = v.toString();
    return Read::Ok;
}

SettingsStore::Read SettingsStore::readInt(const QString& key, int* out) const {
    QSettings s(m_file, QSettings::IniFormat);
    if (!s.contains(key)) return Read::Absent;
    const QVariant v = s.value(key);
    bool ok = false;
    int value = 0;
    if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong) {
        const qlonglong l = v.toLongLong();
        ok = l >= INT32_MIN && l <= INT32_MAX;
        value = int(l);
    } else if (v.typeId() == QMetaType::QString) {
        value = v.toString().trimmed().toInt(&ok);
    }
    if (!ok) return Read::WrongType;
    *out = value;
    return Read::Ok;
}

bool SettingsStore::writeString(const QString& key, const QString& value) {
    QFileInfo(m_file).dir().mkpath(QStringLiteral("."));
    QSettings s(m_file, QSettings::IniFormat);
    s.setValue(key, value);
    s.sync();
    return noteWrite(s.status() == QSettings::NoError, key);
}

bool SettingsStore::writeInt(const QString& key, int value) {
    QFileInfo(m_file).dir().mkpath(QStringLiteral("."));
    QSettings s(m_file, QSettings::IniFormat);
    s.setValue(key, value);
    s.sync();
    return noteWrite(s.status() == QSettings::NoError, key);
}

QString SettingsStore::portDevice(int comNumber) const {
    QString out;
    return readString(portKey(comNumber), &out) == Read::Ok ? out.trimmed() : QString();
}

bool SettingsStore::setPortDevice(int comNumber, const QString& device) {
    return writeString(portKey(comNumber), device);
}

bool SettingsStore::removeKey(const QString& key) {
    QSettings s(m_file, QSettings::IniFormat);
    s.remove(key);
    s.sync();
    return noteWrite(s.status() == QSettings::NoError, key);
}

bool SettingsStore::removePort(int comNumber) { return removeKey(portKey(comNumber)); }

QList<int> SettingsStore::mappedPorts() const { return comKeys(m_file, QStringLiteral("Ports")); }

bool SettingsStore::setSimulatorOwner(int comNumber, Owner owner) {
    return writeString(ownerKey(comNumber), QStringLiteral("%1:%2").arg(owner.pid).arg(owner.startTime));
}

std::optional<SettingsStore::Owner> SettingsStore::simulatorOwner(int comNumber) const {
    QString text;
    if (readString(ownerKey(comNumber), &text) != Read::Ok) {
        // Present but unreadable still marks the mapping as a simulator's: it never leads anywhere.
        QSettings s(m_file, QSettings::IniFormat);
        if (!s.contains(ownerKey(comNumber))) return std::nullopt;
        return Owner{};
    }
    const QStringList parts = text.trimmed().split(u':');
    Owner o;
    bool pidOk = false;
    bool startOk = false;
    if (parts.size() == 2) {
        o.pid = parts[0].toLongLong(&pidOk);
        o.startTime = parts[1].toULongLong(&startOk);
    }
    return pidOk && startOk ? o : Owner{};
}

bool SettingsStore::removeSimulatorOwner(int comNumber) { return removeKey(ownerKey(comNumber)); }

QList<int> SettingsStore::simulatorPorts() const { return comKeys(m_file, QStringLiteral("Simulators")); }

QStringList SettingsStore::mappingProblems() const {
    QStringList problems;
    QSettings s(m_file, QSettings::IniFormat);
    s.beginGroup(QStringLiteral("Ports"));
    for (const QString& key : s.childKeys()) {
        const QVariant v = s.value(key);
        if (ComPortNumber(key) == 0)
            problems << QStringLiteral("%1: [Ports] %2 is not a port name and is ignored: write COM1 to COM100 "
                                       "(as COM35, in capitals, without leading zeros)")
                            .arg(m_file, key);
        else if (v.typeId() != QMetaType::QString)
            problems << QStringLiteral("%1: [Ports] %2 is ignored: its path holds a comma; put the path in double "
                                       "quotes (%2=\"/dev/...\")")
                            .arg(m_file, key);
    }
    return problems;
}

bool SettingsStore::noteWrite(bool ok, const QString& key) {
    if (ok) {
        m_writeFailing = false;
        return true;
    }
    if (!m_writeFailing && m_writeFailed)
        m_writeFailed(QStringLiteral("the setting %1 could not be saved to %2: "
                                     "the folder or the disk does not take it")
                          .arg(key, m_file));
    m_writeFailing = true;
    return false;
}

} // namespace host
