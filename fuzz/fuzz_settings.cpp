// The settings reader with arbitrary file contents.
#include "app/settings_store.h"
#include "link/com_port_map.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fuzz.ini"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    SettingsStore store(path);
    QString s;
    int i = 0;
    (void)store.readString(QStringLiteral("SaveFileNameU"), &s);
    (void)store.readInt(QStringLiteral("AutoSave"), &i);
    (void)store.readInt(QStringLiteral("ComPortItemIndex"), &i);
    for (int n : store.mappedPorts()) (void)comports::deviceFor(n, store);
    return 0;
}
