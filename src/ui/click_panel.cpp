#include "ui/click_panel.h"

#include <QMouseEvent>

namespace ui {

void ClickPanel::mousePressEvent(QMouseEvent* e) {
    m_pressed = e->button() == Qt::LeftButton;
    setFrameStyle(QFrame::Panel | (m_pressed ? QFrame::Sunken : QFrame::Raised));
}

void ClickPanel::mouseReleaseEvent(QMouseEvent* e) {
    const bool fire = m_pressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    m_pressed = false;
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    if (fire && isEnabled()) emit clicked();
}

} // namespace ui
