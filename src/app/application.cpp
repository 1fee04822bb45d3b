#include "app/application.h"

#include <QApplication>

namespace app {

void SetUpApplication(QApplication&) { QApplication::setApplicationName(kProgramTitle); }

} // namespace app
