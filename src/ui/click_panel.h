#pragma once

#include "ui/panel.h"

namespace ui {

// A panel that acts as a button: emits clicked() on a left-button release over it.
class ClickPanel : public Panel {
    Q_OBJECT
public:
    using Panel::Panel;
signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    // Reached by Tab, it shows the focus as a button does; clicked with the mouse, it takes none.
    void paintEvent(QPaintEvent* e) override;

private:
    bool m_pressed = false;
};

} // namespace ui
