#pragma once

#include <QObject>

class QWidget;

namespace ui {

// Keeps a small child widget in a corner of its parent (of the parent's viewport, for a table or
// another scroll area) as either is resized or shown: a control that stands over a view rather
// than beside it, so it takes no width from the window.
class CornerKeeper : public QObject {
public:
    CornerKeeper(QWidget* child, Qt::Corner corner, QObject* parent);
    bool eventFilter(QObject* watched, QEvent* e) override;
    void place();

private:
    QWidget* m_child;
    Qt::Corner m_corner;
};

} // namespace ui
