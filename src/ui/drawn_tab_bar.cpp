#include "ui/drawn_tab_bar.h"

#include <QPainter>
#include <QPen>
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
    // Where the keyboard is: a dotted frame inside the page shown, in the colour of its caption
    // (the current tab is drawn filled, with the window's light colour on it).
    if (hasFocus() && currentIndex() >= 0) {
        p.setPen(QPen(palette().color(QPalette::Base), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(tabRect(currentIndex()).adjusted(3, 3, -4, -4));
    }
}

} // namespace ui
