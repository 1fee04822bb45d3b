#pragma once

#include <QTabBar>

#include <functional>

namespace ui {

// A tab bar whose tabs are drawn by a callback.
class DrawnTabBar : public QTabBar {
    Q_OBJECT
public:
    using DrawTab = std::function<void(QPainter&, int index, const QRect&, bool active)>;
    explicit DrawnTabBar(QWidget* parent) : QTabBar(parent) {}
    void setDrawTab(DrawTab f) { m_draw = std::move(f); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    DrawTab m_draw;
};

} // namespace ui
