/*
 * Builds fonts and preset widgets in one look, and rewires a progress dialog's Cancel to set a
 * flag that the caller's loop must read.
 */
#include "ui/controls.h"

#include <QProgressDialog>

namespace ui {

QFont pixelFont(const QString& family, int pixelSize, bool bold) {
    QFont f(family);
    // Metric-compatible stand-ins where the classic faces are missing.
    f.setFamilies({family, QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("Nimbus Sans"),
                   QStringLiteral("DejaVu Sans")});
    f.setStyleHint(QFont::SansSerif);
    // Sized in pixels, so the text keeps to the design geometry whatever the screen's DPI.
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

Panel* makeValuePanel(QWidget* parent, const char* name, const QString& caption, int pixelSize) {
    auto* p = new Panel(parent, name, caption);
    p->setFrameStyle(QFrame::Box | QFrame::Plain);
    p->setFont(pixelFont(kValueFont, pixelSize));
    QPalette pal = p->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Highlight));
    pal.setColor(QPalette::WindowText, Qt::yellow);
    p->setPalette(pal);
    return p;
}

QScrollBar* makeScrollBar(QWidget* parent, const char* name, int min, int max, int position, int largeStep) {
    auto* sb = new QScrollBar(Qt::Horizontal, parent);
    sb->setObjectName(QString::fromLatin1(name));
    sb->setRange(min, max);
    sb->setValue(position);
    sb->setSingleStep(1);
    sb->setPageStep(largeStep);
    // Takes no focus by click or Tab, so the keyboard stays where it was.
    sb->setFocusPolicy(Qt::NoFocus);
    return sb;
}

void CancelAfterCurrentStep(QProgressDialog& progress, bool* cancelled, const QString& cancelling) {
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(0);
    // With auto-reset and auto-close on, reaching the maximum would reset and hide the dialog
    // while the caller still runs.
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    // The dialog connects its own cancel() by name; it is taken off the same way.
    QObject::disconnect(&progress, SIGNAL(canceled()), &progress, SLOT(cancel()));
    // As cancel() no longer runs, wasCanceled() stays false and the caller has to test *cancelled.
    // The lambda keeps that pointer, so the flag must live as long as the dialog can signal.
    QObject::connect(&progress, &QProgressDialog::canceled, &progress, [&progress, cancelled, cancelling] {
        *cancelled = true;
        progress.setLabelText(cancelling);
    });
}

} // namespace ui
