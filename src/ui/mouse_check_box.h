#pragma once

#include <QCheckBox>

namespace ui {

// A check box that signals every mouse-button release over it, after the box has changed its
// state, and a change by the keyboard (Space) as the same: a box a keyboard user ticks acts as
// one ticked with the mouse, never showing a state that was not sent or stored.
class MouseCheckBox : public QCheckBox {
    Q_OBJECT
public:
    MouseCheckBox(QWidget* parent, const char* name, const QString& caption);
signals:
    void mouseUp();

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
};

} // namespace ui
