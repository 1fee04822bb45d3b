#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace ui {

// Keeps a small widget in a corner of another (of its viewport, for a table or another scroll
// area) as either is resized, moved or shown: a control that stands over a view rather than
// beside it, so it takes no width from the window. The small widget is a sibling of the view (or
// a child of one of the view's parents), not its child: a screen reader finds it where it finds
// the view, where a scroll area's own children are hidden from it.
class CornerKeeper : public QObject {
public:
    static CornerKeeper* keep(QWidget* child, Qt::Corner corner, QWidget* over);
    bool eventFilter(QObject* watched, QEvent* e) override;
    void place();

private:
    CornerKeeper(QWidget* child, Qt::Corner corner, QWidget* over);

    QWidget* m_child;
    Qt::Corner m_corner;
    QPointer<QWidget> m_over;
};

} // namespace ui
