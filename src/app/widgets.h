#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>

#include <functional>

// Small widgets that stand in for the classic panel, shape, mouse-release check box and
// owner-drawn tab and grid controls the window is laid out with.

// A panel with a centred caption. "&" in a caption underlines the next letter; "&&" shows "&".
class Panel : public QLabel {
    Q_OBJECT
public:
    explicit Panel(QWidget* parent, const char* name, const QString& caption = {});
    const QString& caption() const { return m_caption; }
    void setCaption(const QString& c);
    // The accelerator letter of the caption, or a null character.
    QChar accelerator() const;

private:
    QString m_caption;
};

// A drop-down list that signals every closing of its list, changed or not.
class ComboBox : public QComboBox {
    Q_OBJECT
public:
    ComboBox(QWidget* parent, const char* name);
    void hidePopup() override;
signals:
    void closeUp();
};

// A value panel: yellow bold text on the highlight colour, single border.
Panel* makeValuePanel(QWidget* parent, const char* name, const QString& caption, int pixelSize = 24);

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

private:
    bool m_pressed = false;
};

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

// A horizontal scroll bar with a range, a position and a large step.
QScrollBar* makeScrollBar(QWidget* parent, const char* name, int min, int max, int position, int largeStep);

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

class PageControl : public QTabWidget {
    Q_OBJECT
public:
    PageControl(QWidget* parent, const char* name);
    DrawnTabBar* drawnTabBar() const { return m_bar; }

private:
    DrawnTabBar* m_bar;
};

// A grid cell painter. The callback paints over a cell and returns true, or returns false and the
// cell is painted in the usual way; a cell it paints over whole is not painted twice.
class CellPainterDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using DrawCell = std::function<bool(QPainter*, const QStyleOptionViewItem&, const QModelIndex&)>;
    // fixedColumn: a column drawn in the button colour, as a grid's fixed cells are (-1: none).
    CellPainterDelegate(QObject* parent, DrawCell f, int fixedColumn = -1)
        : QStyledItemDelegate(parent), m_draw(std::move(f)), m_fixedColumn(fixedColumn) {}
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    DrawCell m_draw;
    int m_fixedColumn;
};

// Creates a named child with a geometry.
template <typename W, typename... Args>
W* place(QWidget* parent, const char* name, int x, int y, int w, int h, Args&&... args) {
    auto* widget = new W(std::forward<Args>(args)..., parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

QFont pixelFont(const QString& family, int pixelSize, bool bold = true);
