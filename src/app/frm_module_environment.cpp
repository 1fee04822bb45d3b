// The window's environment: what tests leave unset gets its production default (the ports
// discovered, the local time, the real dialogs and message boxes).
#include "app/frm_module.h"
#include "app/port_bar.h"

#include "app/application.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include <memory>

namespace app {

// Fills in only the members still unset, so whatever a caller put into the environment stays as
// given. Most defaults are lambdas that capture the window and read its members when called, not
// here: they must not be called after the window is gone. The blocking dialogs return their
// answer, while saveLater and notice return at once and leave an open dialog behind.
void TfrmModule::completeEnvironment() {
    if (!m_env.deviceNames)
        m_env.deviceNames = [this](bool* readable) {
            // The ports just described (listPorts asks for them first): the system is read once.
            *readable = true;
            // m_portBar is dereferenced only when the names are asked for, so the port bar must be
            // built before the first such call, not before this method runs.
            return m_portBar->describedNames();
        };
    if (!m_env.portEntries) m_env.portEntries = [this] { return SystemPorts(m_settings); };
    if (m_env.programFile.isEmpty()) m_env.programFile = QCoreApplication::applicationFilePath();
    if (m_env.homeDir.isEmpty()) m_env.homeDir = QDir::homePath();
    if (!m_env.now) m_env.now = [] { return QDateTime::currentDateTime(); };
    if (!m_env.saveDialog)
        m_env.saveDialog = [this](const QString& fileName, const QString& directory) {
            // Directory and name are joined without a separator, so the directory must end in one:
            // "D:/logs/" and "a.txt" give "D:/logs/a.txt". An absolute file name ignores the
            // directory.
            const QString start = QFileInfo(fileName).isAbsolute() ? fileName : directory + fileName;
            return QFileDialog::getSaveFileName(this, QString(), start, QStringLiteral("文字文件 (*.txt)"));
        };
    if (!m_env.profileDialog)
        m_env.profileDialog = [this](bool save, const QString& suggested) {
            const QString filter = QStringLiteral("Reader profile (*.ini)");
            const QString start = m_env.homeDir + u'/' + suggested;
            // Only saving uses the suggested name; opening just starts in the home folder.
            // Cancelling either gives an empty string.
            return save ? QFileDialog::getSaveFileName(this, QStringLiteral("Save profile"), start, filter)
                        : QFileDialog::getOpenFileName(this, QStringLiteral("Apply profile"), m_env.homeDir, filter);
        };
    if (!m_env.confirm)
        m_env.confirm = [this](const QString& question) {
            // No by default: Enter does not configure every selected tag unasked.
            return QMessageBox::question(this, kProgramTitle, question, QMessageBox::Yes | QMessageBox::No,
                                         QMessageBox::No) == QMessageBox::Yes;
        };
    if (!m_env.saveLater)
        m_env.saveLater = [this](const Environment::SaveRequest& r, std::function<void(const QString&)> done) {
            auto* dialog = new QFileDialog(this, r.title, r.suggested, r.filter);
            dialog->setObjectName(r.objectName);
            dialog->setAcceptMode(QFileDialog::AcceptSave);
            dialog->setDefaultSuffix(r.suffix);
            dialog->selectFile(r.suggested);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            // Not modal: the read loop, and Stop, go on while the technician chooses.
            dialog->setWindowModality(Qt::NonModal);
            // Both handlers run after this lambda has returned, so the flag lives on the heap and
            // they share it.
            auto answered = std::make_shared<bool>(false);
            connect(dialog, &QFileDialog::fileSelected, this, [done, answered](const QString& path) {
                *answered = true;
                done(path);
            });
            connect(dialog, &QDialog::finished, this, [done, answered] {
                // Finished also follows an accepted choice; the flag keeps done from running a
                // second time with an empty path, which here means cancelled.
                if (!*answered) done(QString());
            });
            dialog->show();
        };
    if (!m_env.notice)
        m_env.notice = [this](const QString& text) {
            auto* box = new QMessageBox(QMessageBox::Warning, kProgramTitle, text, QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::NonModal);
            box->show();
        };
    // Unlike notice, this blocks the caller until the box is dismissed.
    if (!m_env.messageBox)
        m_env.messageBox = [this](const QString& text) { QMessageBox::warning(this, kProgramTitle, text); };
}

} // namespace app
