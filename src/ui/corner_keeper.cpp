#include "ui/corner_keeper.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QWidget>

namespace ui {

CornerKeeper::CornerKeeper(QWidget* child, Qt::Corner corner, QObject* parent)
    : QObject(parent), m_child(child), m_corner(corner) {
    m_child->installEventFilter(this);
}

bool CornerKeeper::eventFilter(QObject*, QEvent* e) {
    if (e->type() == QEvent::Resize || e->type() == QEvent::Show || e->type() == QEvent::LayoutRequest) place();
    return false;
}

void CornerKeeper::place() {
    QWidget* host = m_child->parentWidget();
    if (!host) return;
    QRect area = host->rect();
    if (auto* scroll = qobject_cast<QAbstractScrollArea*>(host))
        area = QRect(scroll->viewport()->mapTo(host, QPoint(0, 0)), scroll->viewport()->size());
    const QSize size = m_child->sizeHint().expandedTo(m_child->minimumSizeHint());
    if (m_child->size() != size) m_child->resize(size);
    const int margin = 2;
    const bool right = m_corner == Qt::TopRightCorner || m_corner == Qt::BottomRightCorner;
    const bool bottom = m_corner == Qt::BottomLeftCorner || m_corner == Qt::BottomRightCorner;
    m_child->move(right ? area.right() + 1 - size.width() - margin : area.left() + margin,
                  bottom ? area.bottom() + 1 - size.height() - margin : area.top() + margin);
    m_child->raise();
}

} // namespace ui
