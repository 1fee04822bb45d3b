/*
 * Lays a second view of a table's leading columns over its left edge and keeps the two in step.
 * The constructor copies the table's settings and wires the signals; sideways scrolling, or a
 * resize of the table or of a frozen column, leads to follow(), which decides visibility and
 * geometry. The table must have its model before construction, as the model is used at once.
 */
#include "ui/frozen_columns_view.h"

#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>

namespace ui {

FrozenColumnsView::FrozenColumnsView(QTableView* table, int columns)
    : QTableView(table), m_table(table), m_columns(columns) {
    setModel(table->model());
    // setModel() gives the view a selection model of its own, so the table's can replace it only
    // afterwards.
    setSelectionModel(table->selectionModel());
    setItemDelegate(table->itemDelegate());
    setFont(table->font());
    horizontalHeader()->setFont(table->horizontalHeader()->font());
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(table->verticalHeader()->defaultSectionSize());
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setSelectionBehavior(table->selectionBehavior());
    setSelectionMode(table->selectionMode());
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(table->showGrid());
    setFocusPolicy(Qt::NoFocus);
    setFrameStyle(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(table->verticalScrollMode());
    hide();

    connect(table->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
        if (logical < m_columns) {
            setColumnWidth(logical, size);
            follow();
        }
    });
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, verticalScrollBar(), &QScrollBar::setValue);
    // Linked both ways, either view scrolls the other; valueChanged comes only on a real change,
    // which ends the loop.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, table->verticalScrollBar(), &QScrollBar::setValue);
    connect(table->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { follow(); });
    connect(model(), &QAbstractItemModel::columnsInserted, this, [this] { hideOtherColumns(); });
    connect(model(), &QAbstractItemModel::modelReset, this, [this] { hideOtherColumns(); });
    table->installEventFilter(this);
    hideOtherColumns();
}

void FrozenColumnsView::hideOtherColumns() {
    // Runs again after a reset or an insertion, where new columns would otherwise show.
    for (int c = 0; c < model()->columnCount(); ++c) setColumnHidden(c, c >= m_columns);
    for (int c = 0; c < m_columns && c < model()->columnCount(); ++c) setColumnWidth(c, m_table->columnWidth(c));
}

void FrozenColumnsView::follow() {
    const bool scrolled = m_table->horizontalScrollBar()->value() > 0;
    if (!scrolled) {
        hide();
        return;
    }
    int width = 0;
    for (int c = 0; c < m_columns && c < model()->columnCount(); ++c) width += m_table->columnWidth(c);
    const int frame = m_table->frameWidth();
    // Starts past the frame and row header: with frame 1, row header 30 and columns of 80 and 120,
    // x is 31 and the width 200. The height adds the column header because this view shows its
    // own.
    setGeometry(frame + m_table->verticalHeader()->width(), frame, width,
                m_table->viewport()->height() + m_table->horizontalHeader()->height());
    verticalScrollBar()->setValue(m_table->verticalScrollBar()->value());
    show();
    raise();
}

bool FrozenColumnsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_table && event->type() == QEvent::Resize) follow();
    return QTableView::eventFilter(watched, event);
}

} // namespace ui
