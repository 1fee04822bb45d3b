/*
 * Turns a comma-separated list of kind words into a filter, built in a local copy so that a bad
 * word leaves the caller's filter untouched.
 */
#include "cli/config_values.h"

#include <QStringList>

namespace cli {
bool ParseKinds(const QString& text, reading::KindFilter* filter) {
    reading::KindFilter f{false, false, false, false};
    // An empty text still yields one empty word and is refused, as is "standard,,one".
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
