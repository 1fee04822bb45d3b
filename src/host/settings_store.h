#pragma once

#include <QSettings>
#include <QString>

#include <memory>
#include <optional>

// The utility's settings store: an INI file per user. Its root holds the three values the
// window keeps ("SaveFileNameU", "AutoSave", "ComPortItemIndex"); the group "Ports" maps
// "COM1" to "COM100" to device paths.
class SettingsStore {
public:
    enum class Read { Absent, Ok, WrongType };

    // The three values the window keeps.
    static inline const QString kSaveFileName = QStringLiteral("SaveFileNameU");        // log file path
    static inline const QString kAutoSave = QStringLiteral("AutoSave");                 // 1: log while reading
    static inline const QString kComPortItemIndex = QStringLiteral("ComPortItemIndex"); // port chosen

    // The default file: $XDG_CONFIG_HOME (or ~/.config) + /TORVAN/Quavi/QuaviUtility.ini.
    static QString defaultFile();

    explicit SettingsStore(QString file = defaultFile());

    const QString& file() const { return m_file; }

    // A value that cannot be read as its type (a list, a binary value, an integer that is no
    // number) gives WrongType and leaves *out alone.
    Read readString(const QString& key, QString* out) const;
    Read readInt(const QString& key, int* out) const;

    // Each writer opens the store, writes one value and closes it; false when the file could not
    // be written.
    bool writeString(const QString& key, const QString& value);
    bool writeInt(const QString& key, int value);

    // Port mapping (group "Ports").
    QString portDevice(int comNumber) const;
    bool setPortDevice(int comNumber, const QString& device);
    bool removePort(int comNumber);
    // COM numbers 1 to 100 that have a mapping.
    QList<int> mappedPorts() const;

    // Which running simulator registered a mapping (group "Simulators", "COMn" = "pid:start"),
    // so that a mapping it left behind when killed is known for what it is.
    struct Owner {
        qint64 pid = 0;
        quint64 startTime = 0; // the process's start time in clock ticks since boot
    };
    bool setSimulatorOwner(int comNumber, Owner owner);
    std::optional<Owner> simulatorOwner(int comNumber) const;
    bool removeSimulatorOwner(int comNumber);
    QList<int> simulatorPorts() const;

private:
    bool removeKey(const QString& key);

    QString m_file;
};
