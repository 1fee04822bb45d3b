#include "app/frm_module.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quavi Utility V0211"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quavi Utility V0211"));
    try {
        TfrmModule frmModule;
        frmModule.show();
        app.exec();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QStringLiteral("Quavi Utility V0211"), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, QStringLiteral("Quavi Utility V0211"), QStringLiteral("Unexpected error"));
    }
    return 0;
}
