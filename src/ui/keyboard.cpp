#include "ui/keyboard.h"

#include "ui/click_panel.h"
#include "ui/panel.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

namespace ui {

namespace {
// Return and Enter on a focused button click it; on a click panel, Space does too.
class ButtonKeys : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(e);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const bool space = key->key() == Qt::Key_Space;
        if (key->modifiers() & ~Qt::KeypadModifier) return false;
        if (auto* b = qobject_cast<QAbstractButton*>(watched); b && enter && b->isEnabled()) {
            b->animateClick();
            return true;
        }
        if (auto* p = qobject_cast<ClickPanel*>(watched); p && (enter || space) && p->isEnabled()) {
            emit p->clicked();
            return true;
        }
        return false;
    }
};

// A tab widget's pages by Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+PgDn and Ctrl+PgUp from anywhere in it.
class PageKeys : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(e);
        if (!(key->modifiers() & Qt::ControlModifier)) return false;
        int step = 0;
        if (key->key() == Qt::Key_PageDown || (key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier)))
            step = 1;
        else if (key->key() == Qt::Key_PageUp || key->key() == Qt::Key_Backtab ||
                 (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier)))
            step = -1;
        if (step == 0) return false;
        auto* tabs = qobject_cast<QTabWidget*>(watched);
        if (!tabs || !tabs->isEnabled() || tabs->count() == 0) return false;
        int i = tabs->currentIndex();
        for (int n = 0; n < tabs->count(); ++n) {
            i = (i + step + tabs->count()) % tabs->count();
            if (tabs->isTabEnabled(i)) break;
        }
        tabs->setCurrentIndex(i);
        return true;
    }
};
} // namespace

void MakeKeyboardReachable(QWidget* root) {
    auto* buttons = new ButtonKeys(root);
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // A scroll area's own bars are worked by its keys, not reached by Tab.
        const bool ownBar = qobject_cast<QAbstractSlider*>(w) &&
                            (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")));
        if (ownBar) continue;
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<ClickPanel*>(w) || qobject_cast<QAbstractSlider*>(w)) {
            if (w->focusPolicy() == Qt::NoFocus || w->focusPolicy() == Qt::ClickFocus) w->setFocusPolicy(Qt::TabFocus);
            if (!qobject_cast<QAbstractSlider*>(w)) w->installEventFilter(buttons);
        }
    }
    auto* pages = new PageKeys(root);
    for (QTabWidget* t : root->findChildren<QTabWidget*>()) {
        t->installEventFilter(pages);
        for (QWidget* w : t->findChildren<QWidget*>()) w->installEventFilter(pages);
    }
}

QString ReadableName(const QString& objectName) {
    static const QRegularExpression prefix(QStringLiteral("^(btn|but|sb|pnl|pn|cmb|ed|chk|cbx|rbtn|ts|grd|tmr|lbl|sh|"
                                                          "dlg|gb|spn|Shape)(?=[A-Z0-9])"));
    QString rest = objectName;
    rest.remove(prefix);
    // Words at each capital that follows a small letter, and before a run of digits.
    static const QRegularExpression boundary(QStringLiteral("(?<=[a-z])(?=[A-Z0-9])|(?<=[A-Z])(?=[A-Z][a-z])"));
    return rest.split(boundary, Qt::SkipEmptyParts).join(u' ');
}

QString SpokenName(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    if (!a) return {};
    QStringList said;
    for (const auto& [label, relation] : a->relations(QAccessible::Label))
        if (label && label->object() != w) said << label->text(QAccessible::Name);
    said << a->text(QAccessible::Name);
    said.removeAll(QString());
    return said.join(QStringLiteral(", "));
}

namespace {
// A panel that acts as a button is said as a button (its role), by its caption as it stands, and
// can be pressed by a screen reader.
class ClickPanelAccessible : public QAccessibleWidget {
public:
    explicit ClickPanelAccessible(ClickPanel* panel) : QAccessibleWidget(panel, QAccessible::Button) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return QString(static_cast<ClickPanel*>(widget())->caption()).remove(u'&');
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction()) emit static_cast<ClickPanel*>(widget())->clicked();
    }
};

// What a list is called, for a screen reader. Qt on Linux says a list by its choice and leaves
// what the list chooses to a label beside it ("Reader baud rate", then "115200,n,8,1"), which the
// window's lists do not have: two lists of line settings were both heard "115200,n,8,1". The name
// given to a list is its label, related to it as a label beside it would be; nothing is drawn.
class ListLabel : public QObject {
public:
    explicit ListLabel(QComboBox* box) : QObject(box) {}
    QComboBox* box() const { return static_cast<QComboBox*>(parent()); }
};

class ListLabelAccessible : public QAccessibleObject {
public:
    explicit ListLabelAccessible(ListLabel* label) : QAccessibleObject(label) {}
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? label()->box()->accessibleName() : QString();
    }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(label()->box()); }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QVector<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override {
        if (!(match & QAccessible::Labelled)) return {};
        return {{QAccessible::queryAccessibleInterface(label()->box()), QAccessible::Labelled}};
    }

private:
    ListLabel* label() const { return static_cast<ListLabel*>(object()); }
};

// A list as Qt says it (its choice as its name and value, its list of choices and an editable
// list's field as its children), with the label it was given.
class ComboBoxAccessible : public QAccessibleWidget {
public:
    explicit ComboBoxAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name && t != QAccessible::Value) return QAccessibleWidget::text(t);
        const QString choice =
            box()->isEditable() && box()->lineEdit() ? box()->lineEdit()->text() : box()->currentText();
        return choice.isEmpty() ? QAccessibleWidget::text(t) : choice;
    }
    QVector<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override {
        auto found = QAccessibleWidget::relations(match);
        if ((match & QAccessible::Label) && !box()->accessibleName().isEmpty()) {
            ListLabel* label = nullptr;
            for (QObject* child : box()->children())
                if (!label) label = dynamic_cast<ListLabel*>(child);
            if (!label) label = new ListLabel(box());
            found.append({QAccessible::queryAccessibleInterface(label), QAccessible::Label});
        }
        return found;
    }
    int childCount() const override { return box()->isEditable() && box()->lineEdit() ? 2 : 1; }
    QAccessibleInterface* child(int index) const override {
        if (index == 0) return QAccessible::queryAccessibleInterface(box()->view());
        if (index == 1 && childCount() == 2) return QAccessible::queryAccessibleInterface(box()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* c) const override {
        if (!c) return -1;
        if (c->object() == box()->view()) return 0;
        if (childCount() == 2 && c->object() == box()->lineEdit()) return 1;
        return -1;
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = box()->view()->isVisible();
        s.editable = box()->isEditable();
        return s;
    }
    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& name) override {
        if (name != showMenuAction() && name != pressAction()) return;
        if (box()->view()->isVisible())
            box()->hidePopup();
        else
            box()->showPopup();
    }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* ControlsFactory(const QString&, QObject* object) {
    if (auto* panel = qobject_cast<ClickPanel*>(object)) return new ClickPanelAccessible(panel);
    if (auto* box = qobject_cast<QComboBox*>(object)) return new ComboBoxAccessible(box);
    if (auto* label = dynamic_cast<ListLabel*>(object)) return new ListLabelAccessible(label);
    return nullptr;
}
} // namespace

void SpeakControlsAsTheyAre() {
    static const bool factory = [] {
        QAccessible::installFactory(ControlsFactory);
        return true;
    }();
    (void)factory;
}

void NameForScreenReaders(QWidget* root) {
    SpeakControlsAsTheyAre();
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // A control whose interface Qt made before ours was known (a screen reader already
        // listening when it was built) gets ours.
        if (qobject_cast<ClickPanel*>(w) || qobject_cast<QComboBox*>(w)) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            if (a && !dynamic_cast<ClickPanelAccessible*>(a) && !dynamic_cast<ComboBoxAccessible*>(a))
                QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(a));
        }
        if (qobject_cast<ClickPanel*>(w) && w->accessibleDescription().isEmpty())
            w->setAccessibleDescription(QStringLiteral("button: Space or Enter runs it"));
        // A bar is named by what it sets, not by the group around it (nine bars of the NW/NL page
        // were all "Anti-Tamper" or "Temperature Alarm") nor by the button beside it.
        if (qobject_cast<QAbstractSlider*>(w) && !w->objectName().isEmpty() && w->accessibleName().isEmpty()) {
            w->setAccessibleName(ReadableName(w->objectName()));
            continue;
        }
        // A list is named by what it chooses, not by the choice it shows (two lists of line
        // settings were both said "115200,n,8,1"); its choice is its value.
        if (qobject_cast<QComboBox*>(w) && !w->objectName().isEmpty() && w->accessibleName().isEmpty()) {
            w->setAccessibleName(ReadableName(w->objectName()));
            continue;
        }
        // Labels say their text, an empty one nothing; the plain boxes that only group controls
        // are passed by (a name such as "Panel 6" says nothing to the listener).
        if (qobject_cast<QLabel*>(w) || w->metaObject() == &QWidget::staticMetaObject ||
            qobject_cast<QStackedWidget*>(w))
            continue;
        // Buttons and captions are said by their text as it stands (Qt follows a caption that
        // changes, "Read TAG" to "Stop Read"); only controls that say nothing get a name.
        if (!w->objectName().isEmpty() && SpokenName(w).isEmpty()) {
            QString name;
            if (auto* e = qobject_cast<QLineEdit*>(w)) name = e->placeholderText();
            if (name.isEmpty()) name = w->toolTip();
            if (name.isEmpty()) name = ReadableName(w->objectName());
            w->setAccessibleName(name);
        }
        // A field's clear button says which field it clears.
        if (auto* e = qobject_cast<QLineEdit*>(w); e && e->isClearButtonEnabled()) {
            for (QToolButton* clear : e->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
                if (clear->accessibleName().isEmpty())
                    clear->setAccessibleName(QStringLiteral("Clear %1").arg(SpokenName(e)));
        }
    }
}

} // namespace ui
