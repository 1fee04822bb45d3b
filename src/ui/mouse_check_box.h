#pragma once

#include <QCheckBox>

namespace ui {

// A check box that signals every mouse-button release over it, after the box has changed its
// state; a change from the keyboard gives no such signal.
class MouseCheckBox : public QCheckBox {
    Q_OBJECT
public:
    MouseCheckBox(QWidget* parent, const char* name, const QString& caption);
signals:
    void mouseUp();

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
};

} // namespace ui
