#include "ui/page_control.h"

namespace ui {

PageControl::PageControl(QWidget* parent, const char* name) : QTabWidget(parent), m_bar(new DrawnTabBar(this)) {
    setObjectName(QString::fromLatin1(name));
    setTabBar(m_bar);
    setFocusPolicy(Qt::NoFocus);
}

} // namespace ui
