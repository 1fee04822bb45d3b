/*
 * Paints an antialiased ellipse with a black outline that fills the widget, and repaints only when
 * the colour really changes.
 */
#include "ui/shape.h"

#include <QPainter>

namespace ui {

Shape::Shape(QWidget* parent, const char* name, QColor fill) : QWidget(parent), m_fill(fill) {
    setObjectName(QString::fromLatin1(name));
}

void Shape::setBrushColor(QColor c) {
    if (c == m_fill) return;
    m_fill = c;
    update();
}

void Shape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::black);
    p.setBrush(m_fill);
    // The inset keeps the outline from being cut at the widget's edges.
    p.drawEllipse(rect().adjusted(1, 1, -1, -1));
}

} // namespace ui
