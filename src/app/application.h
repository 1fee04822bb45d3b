#pragma once

#include <QString>

class QApplication;

namespace app {

// The program's title: the application name, and the window's caption before its date.
inline const QString kProgramTitle = QStringLiteral("Quavi Utility V0211");

// The application object as the utility runs it. Only the application name is set: a display
// name would be appended by the X11 and Wayland platforms to every window title, and the title
// bar must show the window's caption exactly, ending at "]".
void SetUpApplication(QApplication& app);

} // namespace app
