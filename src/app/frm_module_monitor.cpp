// The frame monitor and the event list of the window.
#include "app/frm_module.h"
#include "app/frm_monitor.h"
#include "app/table_tools.h"

#include "session/frame_log.h"
#include "session/reader_session.h"

#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

namespace app {

namespace {
// Tells the window when the monitor is shown and hidden: frames are kept only while it is open.
class VisibilityWatch : public QObject {
public:
    VisibilityWatch(QObject* parent, std::function<void(bool)> changed)
        : QObject(parent), m_changed(std::move(changed)) {}
    bool eventFilter(QObject* watched, QEvent* e) override {
        // Minimized and restored (the window system's own hide and show) is not closed: frames
        // go on being kept.
        if (e->spontaneous()) return QObject::eventFilter(watched, e);
        if (e->type() == QEvent::Show) m_changed(true);
        if (e->type() == QEvent::Hide) m_changed(false);
        return QObject::eventFilter(watched, e);
    }

private:
    std::function<void(bool)> m_changed;
};
} // namespace

session::FrameLog& TfrmModule::frameLog() {
    if (!m_frames) m_frames = std::make_unique<session::FrameLog>(m_env.now);
    return *m_frames;
}

void TfrmModule::btnMonitorClick() {
    if (!frmMonitor) {
        const auto saveFrames = [this](std::function<void(const QString&)> done) {
            const QString suggested = QDir(m_env.homeDir)
                                          .filePath(QStringLiteral("QuaviFrames-%1.txt")
                                                        .arg(m_env.now().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
            m_env.saveLater({QStringLiteral("Save the frames"), suggested, QStringLiteral("Text (*.txt)"),
                             QStringLiteral("txt"), QStringLiteral("dlgMonitorSave")},
                            std::move(done));
        };
        frmMonitor = new TfrmMonitor(
            frameLog(), m_eventList.log(), saveFrames, [this] { m_eventList.showCount(); }, this);
        m_monitorWatch = new VisibilityWatch(frmMonitor, [this](bool shown) { monitorShown(shown); });
        frmMonitor->installEventFilter(m_monitorWatch);
        placeMonitor();
    }
    frmMonitor->show();
    frmMonitor->raise();
    frmMonitor->activateWindow();
}

void TfrmModule::placeMonitor() {
    // Whole on the screen, frame included: beside the window where there is room, else over its
    // right part, never out of the screen's free area.
    QScreen* screen = this->screen();
    if (!screen) return;
    const QRect avail = screen->availableGeometry();
    const QMargins frame = frameOf(this);
    const QSize size(std::min(frmMonitor->width(), avail.width() - frame.left() - frame.right()),
                     std::min(frmMonitor->height(), avail.height() - frame.top() - frame.bottom()));
    frmMonitor->resize(size);
    const QSize whole(size.width() + frame.left() + frame.right(), size.height() + frame.top() + frame.bottom());
    const QRect main = frameGeometry();
    QPoint at(main.right() + 1, main.top());
    if (at.x() + whole.width() > avail.right() + 1) at.setX(avail.right() + 1 - whole.width());
    at.setX(std::max(at.x(), avail.left()));
    at.setY(std::clamp(at.y(), avail.top(), std::max(avail.top(), avail.bottom() + 1 - whole.height())));
    frmMonitor->move(at);
}

void TfrmModule::monitorShown(bool shown) {
    // Closed, the link has no observer and nothing is kept; where that left a stretch without
    // frames, the list says so when the monitor opens again.
    m_reader->setObserver(shown ? m_frames.get() : nullptr);
    if (!shown) {
        m_monitorClosedAt = m_env.now();
    } else if (m_monitorClosedAt.isValid()) {
        frameLog().noteGap(std::exchange(m_monitorClosedAt, QDateTime()), QStringLiteral("the monitor was closed"));
    }
}

} // namespace app
