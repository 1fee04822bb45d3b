#include "ui/cell_painter_delegate.h"

#include <QPainter>

namespace ui {

void CellPainterDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (m_draw && m_draw(p, option, index)) return;
    // The usual look of a grid cell, drawn directly: a full repaint after a scroll paints a few
    // hundred cells, and the style's item painting costs ten times as much per cell.
    const QPalette& pal = option.palette;
    const bool selected = option.state & QStyle::State_Selected;
    const bool fixed = m_fixedColumn >= 0 && index.column() == m_fixedColumn;
    p->save();
    p->fillRect(option.rect, selected ? pal.brush(QPalette::Highlight)
                             : fixed  ? pal.brush(QPalette::Button)
                                      : pal.brush(QPalette::Base));
    p->setPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
    p->setFont(option.font);
    p->setClipRect(option.rect);
    const QFontMetrics fm(option.font);
    p->drawText(QPoint(option.rect.left() + 2, option.rect.top() + 2 + fm.ascent()),
                index.data(Qt::DisplayRole).toString());
    p->restore();
}

} // namespace ui
