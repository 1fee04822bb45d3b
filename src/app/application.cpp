#include "app/application.h"

#include <QApplication>

void SetUpApplication(QApplication&) {
    QApplication::setApplicationName(QStringLiteral("Quavi Utility V0211"));
}
