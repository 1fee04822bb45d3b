/*
 * Keeps settings in an INI file, opening QSettings anew for each operation. Reads and writes first
 * ask problem(): an unusable file reads as if its keys were absent and refuses writes, so its
 * content is not replaced. Port mappings lie under Ports and simulator owners under Simulators,
 * both keyed by the COM name, and are written and removed separately. Writes end in noteWrite or
 * refuseWrite, which share m_writeFailing so that a run of failures is reported once.
 */
#include "host/settings_store.h"

#include "host/com_name.h"
#include "host/small_file.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace host {

namespace {
QString portKey(int n) { return QStringLiteral("Ports/") + ComPortName(n); }
QString ownerKey(int n) { return QStringLiteral("Simulators/") + ComPortName(n); }

// Lists the COM numbers of a group that have a usable text value. A blank value counts as no
// entry, and an unusable file gives an empty list.
QList<int> comKeys(const SettingsStore& store, const QString& file, const QString& group) {
    QList<int> out;
    if (!store.problem().isEmpty()) return out;
    QSettings s(file, QSettings::IniFormat);
    s.beginGroup(group);
    for (const QString& key : s.childKeys()) {
        const int n = ComPortNumber(key);
        const QVariant v = s.value(key);
        // QSettings reads an unquoted comma as a list, not a string, so such a path is skipped
        // here; mappingProblems tells the user about it.
        if (n > 0 && v.typeId() == QMetaType::QString && !v.toString().trimmed().isEmpty()) out.append(n);
    }
    // Sorted as numbers, since text order would put COM10 before COM2.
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

QString SettingsStore::problem() const {
    const QFileInfo info(m_file);
    // A missing file is no problem: it is simply a store with nothing in it yet. A link whose
    // target is gone also fails exists(), but isSymLink() sends it on to the read below.
    if (!info.exists() && !info.isSymLink()) return {};
    const QString cannot = QStringLiteral("the settings cannot be used, and no COM port is opened until they can: ");
    QString unread;
    // The size bound is applied before QSettings loads the file.
    const std::optional<QByteArray> content = ReadSmallFile(m_file, kMaxFileBytes, &unread);
    if (!content) return cannot + unread;
    // A zero byte is valid UTF-8, so it needs a test of its own.
    if (content->contains('\0') || !QUtf8StringView(*content).isValidUtf8())
        return cannot + QStringLiteral("%1 is damaged (it holds bytes that are not text)").arg(m_file);
    const QSettings s(m_file, QSettings::IniFormat);
    if (s.status() == QSettings::FormatError)
        return cannot + QStringLiteral("%1 is damaged (not an INI file)").arg(m_file);
    if (s.status() == QSettings::AccessError) return cannot + QStringLiteral("cannot read %1").arg(m_file);
    return {};
}

SettingsStore::Read SettingsStore::readString(const QString& key, QString* out) const {
    // An unusable file gives the same answer as a missing key; a caller that must tell them apart
    // asks problem() as well, as simulatorOwner does. *out is set only on Ok.
    if (!problem().isEmpty()) return Read::Absent;
    QSettings s(m_file, QSettings::IniFormat);
    if (!s.contains(key)) return Read::Absent;
    const QVariant v = s.value(key);
    if (v.typeId() != QMetaType::QString) return Read::WrongType;
    *out = v.toString();
    return Read::Ok;
}

SettingsStore::Read SettingsStore::readInt(const QString& key, int* out) const {
    if (!problem().isEmpty()) return Read::Absent;
    QSettings s(m_file, QSettings::IniFormat);
    if (!s.contains(key)) return Read::Absent;
    const QVariant v = s.value(key);
    bool ok = false;
    int value = 0;
    if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong) {
        const qlonglong l = v.toLongLong();
        // The range is checked on the 64-bit value, so 3000000000 ends as WrongType and its
        // narrowed form is never handed out.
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
    if (const QString why = problem(); !why.isEmpty()) return refuseWrite(key, why);
    // The folder may not exist before the first write. The result is not checked here; a failure
    // to write is judged by the status after sync.
    QFileInfo(m_file).dir().mkpath(QStringLiteral("."));
    QSettings s(m_file, QSettings::IniFormat);
    s.setValue(key, value);
    // Writes now rather than when s is destroyed, so that the status below covers the write
    // itself.
    s.sync();
    return noteWrite(s.status() == QSettings::NoError, key);
}

bool SettingsStore::writeInt(const QString& key, int value) {
    if (const QString why = problem(); !why.isEmpty()) return refuseWrite(key, why);
    QFileInfo(m_file).dir().mkpath(QStringLiteral("."));
    QSettings s(m_file, QSettings::IniFormat);
    s.setValue(key, value);
    s.sync();
    return noteWrite(s.status() == QSettings::NoError, key);
}

QString SettingsStore::portDevice(int comNumber) const {
    QString out;
    // An absent key, a value of the wrong type and a blank path all come back as an empty text.
    return readString(portKey(comNumber), &out) == Read::Ok ? out.trimmed() : QString();
}

bool SettingsStore::setPortDevice(int comNumber, const QString& device) {
    return writeString(portKey(comNumber), device);
}

bool SettingsStore::removeKey(const QString& key) {
    if (const QString why = problem(); !why.isEmpty()) return refuseWrite(key, why);
    QSettings s(m_file, QSettings::IniFormat);
    s.remove(key);
    s.sync();
    return noteWrite(s.status() == QSettings::NoError, key);
}

// Leaves the port's Simulators entry in place; removeSimulatorOwner drops that one.
bool SettingsStore::removePort(int comNumber) { return removeKey(portKey(comNumber)); }

QList<int> SettingsStore::mappedPorts() const { return comKeys(*this, m_file, QStringLiteral("Ports")); }

bool SettingsStore::setSimulatorOwner(int comNumber, Owner owner) {
    // Pid 4711 with start time 98765 is stored as 4711:98765. simulatorOwner splits at the colon,
    // so both must change together.
    return writeString(ownerKey(comNumber), QStringLiteral("%1:%2").arg(owner.pid).arg(owner.startTime));
}

// Has three outcomes: no value when there is no entry or the file is unusable, a default Owner
// when an entry exists but cannot be understood, and otherwise the stored pair.
std::optional<SettingsStore::Owner> SettingsStore::simulatorOwner(int comNumber) const {
    QString text;
    if (readString(ownerKey(comNumber), &text) != Read::Ok) {
        // Present but unreadable still marks the mapping as a simulator's: it never leads anywhere.
        if (!problem().isEmpty()) return std::nullopt;
        QSettings s(m_file, QSettings::IniFormat);
        // Separates a missing key from one of the wrong type, which the test above treats alike.
        if (!s.contains(ownerKey(comNumber))) return std::nullopt;
        return Owner{};
    }
    const QStringList parts = text.trimmed().split(u':');
    Owner o;
    bool pidOk = false;
    bool startOk = false;
    // With any other number of parts, as in 4711 or 1:2:3, both flags stay false and the default
    // Owner is returned.
    if (parts.size() == 2) {
        o.pid = parts[0].toLongLong(&pidOk);
        o.startTime = parts[1].toULongLong(&startOk);
    }
    return pidOk && startOk ? o : Owner{};
}

bool SettingsStore::removeSimulatorOwner(int comNumber) { return removeKey(ownerKey(comNumber)); }

QList<int> SettingsStore::simulatorPorts() const { return comKeys(*this, m_file, QStringLiteral("Simulators")); }

QStringList SettingsStore::mappingProblems() const {
    // An unusable file is the only problem listed, since its keys cannot be examined.
    if (const QString why = problem(); !why.isEmpty()) return {why};
    QStringList problems;
    QSettings s(m_file, QSettings::IniFormat);
    s.beginGroup(QStringLiteral("Ports"));
    for (const QString& key : s.childKeys()) {
        const QVariant v = s.value(key);
        // The name is tested first, so a key yields at most one message. A blank path under a
        // proper name is not reported.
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

bool SettingsStore::refuseWrite(const QString& key, const QString& why) {
    // The file is left as it is for the user to mend: writing would drop what could not be read.
    if (!m_writeFailing && m_writeFailed)
        m_writeFailed(QStringLiteral("the setting %1 was not saved: %2").arg(key, why));
    // Set even when no callback is installed, so one installed during a run of failures stays
    // silent until a write has succeeded and another fails.
    m_writeFailing = true;
    return false;
}

bool SettingsStore::noteWrite(bool ok, const QString& key) {
    if (ok) {
        // A success ends the run, so the next failure is reported again.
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
