/*
 * Sets up the window's small controls on top of Qt widgets and turns their mouse, popup and paint
 * events into signals or custom drawing. Panel keeps the raw caption beside the text it displays,
 * so the accelerator is found by scanning that caption again with the same "&" rules. The tab bar
 * and the cell delegate let a callback draw first; the standard tab drawing or a plain cell
 * follows when there is no callback, or when the cell callback declines.
 */
#include "app/widgets.h"

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionTab>

QFont pixelFont(const QString& family, int pixelSize, bool bold) {
    QFont f(family);
    // Metric-compatible stand-ins where the classic faces are missing.
    f.setFamilies({family, QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("Nimbus Sans"),
                   QStringLiteral("DejaVu Sans")});
    f.setStyleHint(QFont::SansSerif);
    // Pixels, not points, so the text height does not vary with the screen's logical DPI.
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

Panel::Panel(QWidget* parent, const char* name, const QString& caption) : QLabel(parent) {
    setObjectName(QString::fromLatin1(name));
    setAlignment(Qt::AlignCenter);
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setAutoFillBackground(true);
    setCaption(caption);
}

void Panel::setCaption(const QString& c) {
    // An unchanged caption is skipped, except while the label shows no text.
    if (c == m_caption && !text().isEmpty()) return;
    m_caption = c;
    // The format is set explicitly because QLabel would otherwise guess, and a caption such as
    // "<b>" could be taken as markup.
    if (!c.contains(u'&')) {
        setTextFormat(Qt::PlainText);
        setText(c);
        return;
    }
    QString html;
    // "&Save && go" becomes "<u>S</u>ave &amp; go". A single "&" at the very end has no letter to
    // underline and is shown as itself.
    for (qsizetype i = 0; i < c.size(); ++i) {
        if (c[i] == u'&' && i + 1 < c.size()) {
            ++i;
            const QString ch = QString(c[i]).toHtmlEscaped();
            html += c[i] == u'&' ? ch : QStringLiteral("<u>") + ch + QStringLiteral("</u>");
        } else {
            html += QString(c[i]).toHtmlEscaped();
        }
    }
    setTextFormat(Qt::RichText);
    setText(html);
}

QChar Panel::accelerator() const {
    // Both characters of a "&&" pair are skipped: "A&&B&C" gives C, where stepping by one would
    // pair the second "&" with B.
    for (qsizetype i = 0; i + 1 < m_caption.size(); ++i) {
        if (m_caption[i] != u'&') continue;
        if (m_caption[i + 1] != u'&') return m_caption[i + 1];
        ++i;
    }
    return {};
}

ComboBox::ComboBox(QWidget* parent, const char* name) : QComboBox(parent) {
    setObjectName(QString::fromLatin1(name));
}

void ComboBox::hidePopup() {
    // Qt also calls this when the box is disabled; only a list that was open closes up.
    const bool wasOpen = view() && view()->window()->isVisible();
    // This call hides the list, so its visibility has to be read beforehand.
    QComboBox::hidePopup();
    if (wasOpen) emit closeUp();
}

Panel* makeValuePanel(QWidget* parent, const char* name, const QString& caption, int pixelSize) {
    auto* p = new Panel(parent, name, caption);
    p->setFrameStyle(QFrame::Box | QFrame::Plain);
    p->setFont(pixelFont(QStringLiteral("Arial"), pixelSize));
    QPalette pal = p->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Highlight));
    pal.setColor(QPalette::WindowText, Qt::yellow);
    p->setPalette(pal);
    return p;
}

void ClickPanel::mousePressEvent(QMouseEvent* e) {
    // Pressing another button while the left one is held clears the flag, so that left release no
    // longer clicks.
    m_pressed = e->button() == Qt::LeftButton;
    setFrameStyle(QFrame::Panel | (m_pressed ? QFrame::Sunken : QFrame::Raised));
}

void ClickPanel::mouseReleaseEvent(QMouseEvent* e) {
    // The release arrives here even after the pointer was dragged off the panel, hence the
    // position test: dragging out cancels the click.
    const bool fire = m_pressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    m_pressed = false;
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    if (fire && isEnabled()) emit clicked();
}

Shape::Shape(QWidget* parent, const char* name, QColor fill) : QWidget(parent), m_fill(fill) {
    setObjectName(QString::fromLatin1(name));
}

void Shape::setBrushColor(QColor c) {
    if (c == m_fill) return;
    m_fill = c;
    update();
}

void Shape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::black);
    p.setBrush(m_fill);
    // Inset by one pixel to keep the outline inside the widget: a 20 by 20 widget gets an 18 by 18
    // circle.
    p.drawEllipse(rect().adjusted(1, 1, -1, -1));
}

MouseCheckBox::MouseCheckBox(QWidget* parent, const char* name, const QString& caption) : QCheckBox(caption, parent) {
    setObjectName(QString::fromLatin1(name));
}

void MouseCheckBox::mouseReleaseEvent(QMouseEvent* e) {
    QCheckBox::mouseReleaseEvent(e);
    if (rect().contains(e->position().toPoint())) emit mouseUp();
}

QScrollBar* makeScrollBar(QWidget* parent, const char* name, int min, int max, int position, int largeStep) {
    auto* sb = new QScrollBar(Qt::Horizontal, parent);
    sb->setObjectName(QString::fromLatin1(name));
    // The range goes before the value, because setValue clamps to the current range: with the
    // default 0 to 99, a position of 150 would end as 99.
    sb->setRange(min, max);
    sb->setValue(position);
    sb->setSingleStep(1);
    sb->setPageStep(largeStep);
    sb->setFocusPolicy(Qt::NoFocus);
    return sb;
}

void DrawnTabBar::paintEvent(QPaintEvent* e) {
    if (!m_draw) {
        QTabBar::paintEvent(e);
        return;
    }
    QPainter p(this);
    for (int i = 0; i < count(); ++i) {
        QStyleOptionTab opt;
        initStyleOption(&opt, i);
        opt.text.clear();
        style()->drawControl(QStyle::CE_TabBarTabShape, &opt, &p, this);
        m_draw(p, i, tabRect(i), i == currentIndex());
    }
}

PageControl::PageControl(QWidget* parent, const char* name) : QTabWidget(parent), m_bar(new DrawnTabBar(this)) {
    setObjectName(QString::fromLatin1(name));
    // QTabWidget requires its bar to be replaced before any tab is added, so it is done in the
    // constructor.
    setTabBar(m_bar);
    setFocusPolicy(Qt::NoFocus);
}

void CellPainterDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The callback runs outside the save and restore below, so it must put back any pen, font or
    // clip it changes, even when it returns false.
    if (m_draw && m_draw(p, option, index)) return;
    // The usual look of a grid cell, drawn directly: a full repaint after a scroll paints a few
    // hundred cells, and the style's item painting costs ten times as much per cell.
    const QPalette& pal = option.palette;
    const bool selected = option.state & QStyle::State_Selected;
    const bool fixed = m_fixedColumn >= 0 && index.column() == m_fixedColumn;
    p->save();
    // Selection wins over the fixed column's colour.
    p->fillRect(option.rect, selected ? pal.brush(QPalette::Highlight) : fixed ? pal.brush(QPalette::Button) : pal.brush(QPalette::Base));
    p->setPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
    p->setFont(option.font);
    p->setClipRect(option.rect);
    const QFontMetrics fm(option.font);
    // drawText takes the baseline, not the top: a cell at y 40 with an ascent of 11 draws at 53.
    // Long text is cut by the clip, without an ellipsis.
    p->drawText(QPoint(option.rect.left() + 2, option.rect.top() + 2 + fm.ascent()), index.data(Qt::DisplayRole).toString());
    p->restore();
}
