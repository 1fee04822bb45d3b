/*
 * Builds a window environment whose settings and port list come from the given folder and a fixed
 * name, not from the machine.
 */
#include "testing/one_port.h"

#include "host/settings_store.h"
#include "testing/quiet_platform.h"

#include <QDir>

namespace testing {

app::TfrmModule::Environment OnePortEnvironment(const QString& folder, const QString& device) {
    QuietPlatformNoise();
    app::TfrmModule::Environment env;
    env.settingsFile = QDir(folder).filePath(QStringLiteral("settings.ini"));
    // The 90 must match the COM90 listed below, or the device would be mapped to another port.
    host::SettingsStore(env.settingsFile).setPortDevice(90, device);
    env.deviceNames = [](bool* readable) {
        *readable = true;
        return QStringList{QStringLiteral("COM90")};
    };
    env.homeDir = folder;
    return env;
}

} // namespace testing
