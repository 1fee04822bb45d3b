#include "app/application.h"

#include <QApplication>

void SetUpApplication(QApplication&) { QApplication::setApplicationName(kProgramTitle); }
