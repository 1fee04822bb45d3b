/*
 * Emits mouseUp after the base class has handled a release, so a receiver reads the new state.
 */
#include "ui/mouse_check_box.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace ui {

MouseCheckBox::MouseCheckBox(QWidget* parent, const char* name, const QString& caption) : QCheckBox(caption, parent) {
    setObjectName(QString::fromLatin1(name));
}

void MouseCheckBox::mouseReleaseEvent(QMouseEvent* e) {
    QCheckBox::mouseReleaseEvent(e);
    if (rect().contains(e->position().toPoint())) emit mouseUp();
}

void MouseCheckBox::keyReleaseEvent(QKeyEvent* e) {
    // Space toggles the box on release, so the old state must be read before the base call.
    const bool before = isChecked();
    QCheckBox::keyReleaseEvent(e);
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat() && isChecked() != before) emit mouseUp();
}

} // namespace ui
