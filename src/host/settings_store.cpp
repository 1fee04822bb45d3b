#include "host/settings_store.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
QString portKey(int n) { return QStringLiteral("Ports/COM%1").arg(n); }
QString ownerKey(int n) { return QStringLiteral("Simulators/COM%1").arg(n); }

QList<int> comKeys(const QString& file, const QString& group) {
    QList<int> out;
    QSettings s(file, QSettings::IniFormat);
    s.beginGroup(group);
    for (const QString& key : s.childKeys()) {
        if (!key.startsWith(QStringLiteral("COM"), Qt::CaseInsensitive)) continue;
        bool ok = false;
        const int n = key.mid(3).toInt(&ok);
        if (ok && n >= 1 && n <= 100 && !s.value(key).toString().trimmed().isEmpty()) out.append(n);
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
    return s.status() == QSettings::NoError;
}

bool SettingsStore::writeInt(const QString& key, int value) {
    QFileInfo(m_file).dir().mkpath(QStringLiteral("."));
    QSettings s(m_file, QSettings::IniFormat);
    s.setValue(key, value);
    s.sync();
    return s.status() == QSettings::NoError;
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
    return s.status() == QSettings::NoError;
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
