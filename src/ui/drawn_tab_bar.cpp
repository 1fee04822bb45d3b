#include "ui/drawn_tab_bar.h"

#include <QPainter>
#include <QStyleOptionTab>

namespace ui {

void DrawnTabBar::paintEvent(QPaintEvent* e) {
    if (!m_draw) {
        QTabBar::paintEvent(e);
        return;
    }
    QPainter p(this);
    for (int i = 0; i < count(); ++i) {
        QStyleOptionTab opt;
        initStyleOption(&opt, i);
        opt.text.clear();
        style()->drawControl(QStyle::CE_TabBarTabShape, &opt, &p, this);
        m_draw(p, i, tabRect(i), i == currentIndex());
    }
}

} // namespace ui
