/*
 * Shows a caption with its ampersand marks resolved: plain text when it has none, otherwise
 * escaped rich text with the marked letter underlined.
 */
#include "ui/panel.h"

namespace ui {

Panel::Panel(QWidget* parent, const char* name, const QString& caption) : QLabel(parent) {
    setObjectName(QString::fromLatin1(name));
    setAlignment(Qt::AlignCenter);
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setAutoFillBackground(true);
    setCaption(caption);
}

void Panel::setCaption(const QString& c) {
    // An equal caption is set again if the label's text is empty.
    if (c == m_caption && !text().isEmpty()) return;
    m_caption = c;
    if (!c.contains(u'&')) {
        setTextFormat(Qt::PlainText);
        setText(c);
        return;
    }
    QString html;
    for (qsizetype i = 0; i < c.size(); ++i) {
        // "R&&D &Go" shows as "R&D Go" with the G underlined; a lone "&" at the end stays as it
        // is.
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
    for (qsizetype i = 0; i + 1 < m_caption.size(); ++i) {
        if (m_caption[i] != u'&') continue;
        if (m_caption[i + 1] != u'&') return m_caption[i + 1];
        // Skips the second half of "&&", which would otherwise mark the letter after it.
        ++i;
    }
    return {};
}

} // namespace ui
