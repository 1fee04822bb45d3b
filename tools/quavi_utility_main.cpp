#include "app/application.h"
#include "app/frm_module.h"
#include "host/console_log.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // Answered before the application needs a display.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("quavi-utility %s\n", QUAVI_VERSION);
            return 0;
        }
    QApplication app(argc, argv);
    app::SetUpApplication(app);
    host::SetProgramName(QStringLiteral("quavi-utility"));
    host::InstallLogHandler();
    try {
        app::TfrmModule frmModule;
        frmModule.show();
        return app.exec();
    } catch (const std::exception& e) {
        host::SayError(QString::fromLocal8Bit(e.what()));
        QMessageBox::critical(nullptr, app::kProgramTitle, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        host::SayError(QStringLiteral("unexpected error"));
        QMessageBox::critical(nullptr, app::kProgramTitle, QStringLiteral("Unexpected error"));
    }
    // An error that escaped start-up or the message loop has been shown; the program ends as
    // after Exit.
    return 0;
}
