#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace host {

// The utility's settings store: an INI file per user. Its root holds the values the window keeps
// ("SaveFileNameU", "AutoSave", "ComPortItemIndex" and the tag tools' own); the group "Ports" maps
// "COM1" to "COM100" to device paths.
class SettingsStore {
public:
    enum class Read { Absent, Ok, WrongType };

    // What the window has always kept (the log file, Auto Save, the port chosen), then what the
    // additions keep.
    static inline const QString kSaveFileName = QStringLiteral("SaveFileNameU");        // log file path
    static inline const QString kAutoSave = QStringLiteral("AutoSave");                 // 1: log while reading
    static inline const QString kComPortItemIndex = QStringLiteral("ComPortItemIndex"); // port chosen
    // The chosen port's name ("COM56"), written with its place: it chooses the port when the list
    // has changed since.
    static inline const QString kComPortName = QStringLiteral("ComPortName");
    // The tag tools: statistics columns and chart shown (1), the quiet time in seconds.
    static inline const QString kStatistics = QStringLiteral("Statistics");
    static inline const QString kQuietSeconds = QStringLiteral("QuietSeconds");
    // The window's place and size (Qt's saveGeometry, base64), written when it moves or resizes.
    static inline const QString kWindowGeometry = QStringLiteral("WindowGeometry");
    // The tag table's columns the technician hid (their titles, comma-separated).
    static inline const QString kHiddenColumns = QStringLiteral("HiddenColumns");

    // The default file: $XDG_CONFIG_HOME (or ~/.config) + /TORVAN/Quavi/QuaviUtility.ini.
    static QString defaultFile();

    explicit SettingsStore(QString file = defaultFile());

    const QString& file() const { return m_file; }

    // Why the file cannot be trusted now, or an empty text: it exists but cannot be read, is not
    // a regular file, is larger than a settings file grows, or holds what no settings file holds
    // (bytes that are not text, what the INI reader rejects). While it is so, nothing is read from
    // it (every value reads as absent), nothing is written to it (the file stays as it is, for the
    // user to mend), and no COM number leads to a device (it might be mapped there).
    QString problem() const;
    static constexpr qint64 kMaxFileBytes = 4 << 20;

    // A value that cannot be read as its type (a list, a binary value, an integer that is no
    // number) gives WrongType and leaves *out alone.
    Read readString(const QString& key, QString* out) const;
    Read readInt(const QString& key, int* out) const;

    // Each writer opens the store, writes one value and closes it; false when the file could not
    // be written. The first failure after a success (or at the first write) is told to the
    // handler set by onWriteFailure, once: a read-only folder or a full disk fails every write.
    bool writeString(const QString& key, const QString& value);
    bool writeInt(const QString& key, int value);

    // Port mapping (group "Ports").
    QString portDevice(int comNumber) const;
    bool setPortDevice(int comNumber, const QString& device);
    bool removePort(int comNumber);
    // COM numbers 1 to 100 that have a mapping. Only keys written exactly "COM1" to "COM100" with
    // a path as their value count.
    QList<int> mappedPorts() const;
    // The hand-written entries of [Ports] that are ignored, and why ("com35" is not a port name; a
    // path with a comma reads as a list): one text each, for standard error.
    QStringList mappingProblems() const;

    void onWriteFailure(std::function<void(const QString& reason)> handler) { m_writeFailed = std::move(handler); }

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
    bool noteWrite(bool ok, const QString& key);
    bool refuseWrite(const QString& key, const QString& why);

    QString m_file;
    std::function<void(const QString&)> m_writeFailed;
    bool m_writeFailing = false;
};

} // namespace host
