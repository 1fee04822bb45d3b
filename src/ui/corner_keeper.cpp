/*
 * Watches both widgets through an event filter and, when either changes geometry or is shown,
 * sizes the small one to its hint and puts it back in its corner.
 */
#include "ui/corner_keeper.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QWidget>

namespace ui {

CornerKeeper* CornerKeeper::keep(QWidget* child, Qt::Corner corner, QWidget* over) {
    return new CornerKeeper(child, corner, over);
}

// Owned by the child, so it goes when the child goes and m_child stays valid; the view may die
// earlier, hence the QPointer.
CornerKeeper::CornerKeeper(QWidget* child, Qt::Corner corner, QWidget* over)
    : QObject(child), m_child(child), m_corner(corner), m_over(over) {
    m_child->installEventFilter(this);
    m_over->installEventFilter(this);
    // A scroll area lays out its viewport after its own resize event has passed the filters: the
    // viewport's resize is the one that tells where the corner now is.
    if (auto* scroll = qobject_cast<QAbstractScrollArea*>(over)) scroll->viewport()->installEventFilter(this);
}

bool CornerKeeper::eventFilter(QObject*, QEvent* e) {
    switch (e->type()) {
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::LayoutRequest: place(); break;
    default: break;
    }
    return false;
}

void CornerKeeper::place() {
    QWidget* host = m_child->parentWidget();
    if (!host || !m_over) return;
    QWidget* area = m_over;
    if (auto* scroll = qobject_cast<QAbstractScrollArea*>(m_over.data())) area = scroll->viewport();
    const QRect r(area == host ? QPoint(0, 0) : area->mapTo(host, QPoint(0, 0)), area->size());
    const QSize size = m_child->sizeHint().expandedTo(m_child->minimumSizeHint());
    // Resizing and moving the child send events back to this filter; acting only on a difference
    // ends that loop.
    if (m_child->size() != size) m_child->resize(size);
    const int margin = 2;
    const bool right = m_corner == Qt::TopRightCorner || m_corner == Qt::BottomRightCorner;
    const bool bottom = m_corner == Qt::BottomLeftCorner || m_corner == Qt::BottomRightCorner;
    // QRect's right() is left + width - 1, hence the + 1: with left 10, width 200 and a child 30
    // wide, x is 209 + 1 - 30 - 2 = 178, which leaves 2 pixels free.
    const QPoint at(right ? r.right() + 1 - size.width() - margin : r.left() + margin,
                    bottom ? r.bottom() + 1 - size.height() - margin : r.top() + margin);
    if (m_child->pos() != at) m_child->move(at);
    m_child->raise();
}

} // namespace ui
