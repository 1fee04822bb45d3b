#include "ui/page_control.h"

namespace ui {

PageControl::PageControl(QWidget* parent, const char* name) : QTabWidget(parent), m_bar(new DrawnTabBar(this)) {
    setObjectName(QString::fromLatin1(name));
    setTabBar(m_bar);
    // The page tabs are one Tab stop (the arrows then choose the page); a click does not take
    // the focus to them.
    setFocusPolicy(Qt::TabFocus);
}

} // namespace ui
