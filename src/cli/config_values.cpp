#include "cli/config_values.h"

#include "host/small_file.h"

#include <QStringList>

#include <unistd.h>

namespace cli {
namespace {
// The bound on a password file read whole.
constexpr qint64 kPasswordBytes = 4096;
} // namespace

QByteArray HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "localhost";
    return name;
}

std::optional<long long> WholeNumber(const QString& text, long long min, long long max) {
    bool ok = false;
    const long long v = text.toLongLong(&ok);
    if (!ok || v < min || v > max) return std::nullopt;
    return v;
}

QByteArray NameLevel(const QByteArray& text) {
    QByteArray out = text;
    for (char& c : out)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            c = '_';
    return out.isEmpty() ? QByteArray("_") : out;
}

QByteArray ReadPasswordFile(const QString& path, QString* error) {
    const std::optional<QByteArray> content = host::ReadSmallFile(path, kPasswordBytes, error);
    if (!content) return {};
    QByteArray password = content->left(content->indexOf('\n') + 1);
    if (!content->contains('\n')) password = *content;
    while (password.endsWith('\n') || password.endsWith('\r')) password.chop(1);
    if (password.isEmpty()) *error = QStringLiteral("%1 holds no password").arg(path);
    return password;
}

bool ParseKinds(const QString& text, reading::KindFilter* filter) {
    reading::KindFilter f{false, false, false, false};
    for (const QString& k : text.split(u',')) {
        const QString kind = k.trimmed();
        if (kind == QStringLiteral("standard"))
            f.standard = true;
        else if (kind == QStringLiteral("one"))
            f.oneTemperature = true;
        else if (kind == QStringLiteral("two"))
            f.twoTemperature = true;
        else if (kind == QStringLiteral("humidity"))
            f.humidity = true;
        else
            return false;
    }
    *filter = f;
    return true;
}

} // namespace cli
