/*
 * Gives the application its name, then calls SpeakControlsAsTheyAre for its controls.
 */
#include "app/application.h"

#include "ui/keyboard.h"

#include <QApplication>

namespace app {

void SetUpApplication(QApplication&) {
    QApplication::setApplicationName(kProgramTitle);
    ui::SpeakControlsAsTheyAre();
}

} // namespace app
