#pragma once

#include <QComboBox>

namespace ui {

// A drop-down list that signals every closing of its list, changed or not.
class ComboBox : public QComboBox {
    Q_OBJECT
public:
    ComboBox(QWidget* parent, const char* name);
    void hidePopup() override;
    void showPopup() override;
signals:
    void closeUp();
    // The list is about to open.
    void dropDown();
};

} // namespace ui
