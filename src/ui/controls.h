#pragma once

#include "ui/panel.h"

#include <QFont>
#include <QScrollBar>
#include <QString>
#include <QWidget>

class QProgressDialog;

namespace ui {

// Helpers that lay out the window's controls with their design geometry and look.

// Creates a named child with a geometry.
template <typename W, typename... Args>
W* place(QWidget* parent, const char* name, int x, int y, int w, int h, Args&&... args) {
    auto* widget = new W(std::forward<Args>(args)..., parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

// The window's faces: its default, and the one of value panels and large captions. Where they are
// missing (on Linux), metric-compatible stand-ins take their place.
inline const QString kWindowFont = QStringLiteral("MS Sans Serif");
inline const QString kValueFont = QStringLiteral("Arial");

QFont pixelFont(const QString& family, int pixelSize, bool bold = true);

// A value panel: yellow bold text on the highlight colour, single border.
Panel* makeValuePanel(QWidget* parent, const char* name, const QString& caption, int pixelSize = 24);

// A horizontal scroll bar with a range, a position and a large step.
QScrollBar* makeScrollBar(QWidget* parent, const char* name, int min, int max, int position, int largeStep);

// A progress dialog for steps that each disable the window: made without a parent (given none) and
// application-modal, so its Cancel stays live throughout; a click is taken at once (*cancelled set,
// the label says `cancelling`) and the dialog stays until the caller's loop stops after the
// current step.
void CancelAfterCurrentStep(QProgressDialog& progress, bool* cancelled, const QString& cancelling);

} // namespace ui
