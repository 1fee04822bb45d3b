#pragma once

#include <QStyledItemDelegate>

#include <functional>

namespace ui {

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

} // namespace ui
