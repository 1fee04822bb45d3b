#include "ui/mouse_check_box.h"

#include <QMouseEvent>

MouseCheckBox::MouseCheckBox(QWidget* parent, const char* name, const QString& caption) : QCheckBox(caption, parent) {
    setObjectName(QString::fromLatin1(name));
}

void MouseCheckBox::mouseReleaseEvent(QMouseEvent* e) {
    QCheckBox::mouseReleaseEvent(e);
    if (rect().contains(e->position().toPoint())) emit mouseUp();
}
