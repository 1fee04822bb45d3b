/*
 * Turns a left press and release into one clicked() signal, with m_pressed carrying the press over
 * to the release and the frame sunken in between.
 */
#include "ui/click_panel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

namespace ui {

void ClickPanel::mousePressEvent(QMouseEvent* e) {
    m_pressed = e->button() == Qt::LeftButton;
    setFrameStyle(QFrame::Panel | (m_pressed ? QFrame::Sunken : QFrame::Raised));
}

void ClickPanel::mouseReleaseEvent(QMouseEvent* e) {
    // A release outside the panel, after dragging off it, drops the click.
    const bool fire = m_pressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    m_pressed = false;
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    if (fire && isEnabled()) emit clicked();
}

void ClickPanel::paintEvent(QPaintEvent* e) {
    // The panel paints first so that the focus frame lies on top.
    Panel::paintEvent(e);
    if (!hasFocus()) return;
    QPainter p(this);
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = contentsRect().adjusted(2, 2, -2, -2);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
}

} // namespace ui
