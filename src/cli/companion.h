#pragma once

#include "cli/run_control.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <atomic>
#include <functional>

namespace host {
class SettingsStore;
}

// The command-line companion: ports, read, send and tag, on the window's own link, read cycle,
// log and tag exchange. Exit codes: 0 done, 1 reports lost (log, standard output or broker), 2
// usage, 3 the port did not open (or was away when a run ended), 4 no answer, 130 interrupted.
namespace cli {

// A command that a layer above the companion brings (the site gateway): run with its options
// ("--name value"; --help prints its usage) parsed as the companion's and the settings read.
struct MoreCommand {
    QString name;
    QSet<QString> options; // besides help
    QString usage;         // the line in the companion's usage
    std::function<QString()> help;
    std::function<int(const QHash<QString, QString>& values, const QStringList& operands, const host::SettingsStore&)>
        run;
};

// args: the arguments after the program name. settingsFile: the settings store to read the COM
// mappings from (empty: the user's).
int RunCompanion(const QStringList& args, const QString& settingsFile = {}, const QList<MoreCommand>& more = {});

QString UsageText(const QList<MoreCommand>& more = {});
} // namespace cli
