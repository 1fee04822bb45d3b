#pragma once

#include "ui/drawn_tab_bar.h"

#include <QTabWidget>

namespace ui {

// A page control whose tabs the window draws.
class PageControl : public QTabWidget {
    Q_OBJECT
public:
    PageControl(QWidget* parent, const char* name);
    DrawnTabBar* drawnTabBar() const { return m_bar; }

private:
    DrawnTabBar* m_bar;
};

} // namespace ui
