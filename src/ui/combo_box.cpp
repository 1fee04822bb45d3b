#include "ui/combo_box.h"

#include <QAbstractItemView>

namespace ui {

ComboBox::ComboBox(QWidget* parent, const char* name) : QComboBox(parent) { setObjectName(QString::fromLatin1(name)); }

void ComboBox::hidePopup() {
    // Qt also calls this when the box is disabled; only a list that was open closes up.
    const bool wasOpen = view() && view()->window()->isVisible();
    QComboBox::hidePopup();
    if (wasOpen) emit closeUp();
}

void ComboBox::showPopup() {
    emit dropDown();
    QComboBox::showPopup();
}

} // namespace ui
