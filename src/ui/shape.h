/*
 * Holds one fill colour that paintEvent() draws with; the ellipse follows the widget's size, round
 * only when that is square.
 */
#pragma once

#include <QColor>
#include <QWidget>

namespace ui {

// A filled circle.
class Shape : public QWidget {
    Q_OBJECT
public:
    Shape(QWidget* parent, const char* name, QColor fill);
    QColor brushColor() const { return m_fill; }
    void setBrushColor(QColor c);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_fill;
};

} // namespace ui
