// Runs the real window reading with Auto Save into a log, against the device given, and prints
// the number of reports entered (each already written to the log) every 20 ms, until killed.
//   kill_helper DEVICE LOGFILE FOLDER (the folder holds the settings)
#include "app/frm_module.h"
#include "testing/find_control.h"
#include "testing/one_port.h"
#include "ui/mouse_check_box.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>

using testing::control;

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const app::TfrmModule::Environment env =
        testing::OnePortEnvironment(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[1]));
    app::TfrmModule w(env);
    w.show();
    control<ui::MouseCheckBox>(w, "cbxAutoSave")->setChecked(true);
    control<QLineEdit>(w, "edFile")->setText(QString::fromLocal8Bit(argv[2]));
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, [&] {
        std::printf("%llu\n", (unsigned long long)w.reportsEntered());
        std::fflush(stdout);
    });
    report.start(20);
    w.btnReadClick();
    return 0;
}
