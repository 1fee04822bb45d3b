#pragma once

#include <QTableView>

namespace ui {

// Keeps a table's first columns in view while it is scrolled sideways: a second view over the
// table's left edge that shows only those columns, sharing the table's model, selection and cell
// painter. It stands only while the table is scrolled away from its left edge, so an unscrolled
// table paints nothing twice.
class FrozenColumnsView : public QTableView {
    Q_OBJECT
public:
    FrozenColumnsView(QTableView* table, int columns);

    // Follows the table's column widths, row heights and size (called on their changes).
    void follow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void hideOtherColumns();

    QTableView* m_table;
    int m_columns;
};

} // namespace ui
