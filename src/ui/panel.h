#pragma once

#include <QLabel>
#include <QString>

namespace ui {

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

} // namespace ui
