// The settings reader with arbitrary file contents.
#include "host/settings_store.h"
#include "link/com_port_map.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // On a memory file system where there is one: the file is rewritten for every input.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/quavi-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/quavi-fuzz-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("fuzz.ini"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    host::SettingsStore store(path);
    QString s;
    int i = 0;
    (void)store.readString(QStringLiteral("SaveFileNameU"), &s);
    (void)store.readInt(QStringLiteral("AutoSave"), &i);
    (void)store.readInt(QStringLiteral("ComPortItemIndex"), &i);
    // A few mappings are enough to reach every path; each lookup parses the file again.
    const QList<int> mapped = store.mappedPorts();
    for (int i = 0; i < std::min<int>(3, int(mapped.size())); ++i) (void)comports::deviceFor(mapped[i], store);
    const QList<int> simulators = store.simulatorPorts();
    if (!simulators.isEmpty()) (void)store.simulatorOwner(simulators.first());
    return 0;
}
