// The configuration file reader the gateway and the site share, and the site's users file, with
// arbitrary contents: each is taken or refused with a reason, never a crash.
#include "gateway/gateway_config.h"
#include "site/api.h"
#include "site/site_config.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/quavi-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/quavi-fuzz-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("fuzz.conf"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    QString why;
    if (!site::LoadSiteConfig(path, &why) && why.isEmpty()) std::abort();
    why.clear();
    if (!gateway::LoadGatewayConfig(path, &why) && why.isEmpty()) std::abort();
    // The users file: hashes with a costly setting are skipped here (an administrator's choice,
    // not outside input), the parsing is what is fuzzed.
    if (!QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).contains("$y$")) {
        site::Users users;
        why.clear();
        if (!users.load(path, &why) && why.isEmpty()) std::abort();
    }
    return 0;
}
