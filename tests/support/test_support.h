#pragma once

#include "app/frm_module.h"
#include "support/line_support.h"
#include "ui/click_panel.h"
#include "ui/combo_box.h"
#include "ui/controls.h"
#include "ui/mouse_check_box.h"
#include "ui/page_control.h"
#include "ui/panel.h"
#include "ui/shape.h"

#include "host/virtual_host.h"
#include "link/serial_link.h"
#include "session/command_runner.h"
#include "sim/sim_reader.h"
#include "testing/fake_serial_port.h"
#include "testing/find_control.h"

#include <QApplication>
#include <QByteArrayList>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The window's controls are found by name, as a user finds them: control<QPushButton>(w, "btnExit").
using testing::control;

// A left click in the middle of a control, as the technician makes it.
void click(QWidget* control);
// A click on a row of the tag table (its ID cell), as the technician picks a tag; the row is
// scrolled into view first.
void clickRow(app::TfrmModule& window, int row);

// Every caption of the window that its control cannot show whole: buttons, check boxes, radio
// buttons, labels and panels on every page, the page tabs and the tag table's column titles, as
// "name: text (needs N px, has M px)". Empty when everything shows whole.
QStringList cutCaptions(app::TfrmModule& window);

// The window on the virtual clock, wired to a simulated reader through the fake port, with its
// settings, home folder and dialogs in a temporary folder.
struct WindowFixture {
    QTemporaryDir dir;
    host::VirtualHost host;
    sim::SimReader sim;
    testing::FakeSerialPort port{host, &sim};
    QStringList deviceNames{QStringLiteral("COM1"), QStringLiteral("COM3")};
    bool deviceListReadable = true;
    QDateTime now = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 45));
    QString nextSaveChoice;    // what the save dialog returns
    QString nextProfileChoice; // what the profile's dialogs return
    // The save dialogs that do not wait in place (Export…, the monitor's Save…): held open (the
    // answer given later through pendingExport) when set; suggestedExport is the name suggested.
    bool holdExportDialog = false;
    std::function<void(const QString&)> pendingExport;
    QString suggestedExport;
    QStringList messages;       // message boxes shown
    QStringList questions;      // yes/no questions asked
    bool answer = true;         // and their answer
    bool realQuestions = false; // the window's own yes/no box instead of the recorded answer
    std::unique_ptr<app::TfrmModule> window;

    WindowFixture();
    QString settingsFile() const { return dir.filePath(QStringLiteral("settings.ini")); }
    QString home() const { return dir.filePath(QStringLiteral("home")); }
    // Creates (and shows) the window; settings written before this are read by its start-up.
    app::TfrmModule& open(bool show = true);
    app::TfrmModule& w() { return *window; }
    QByteArrayList sent() const { return commandTexts(port.written()); }
    template <typename T>
    T* find(const char* name) const {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
};

// A Qt Test main for widget tests: the offscreen platform unless another one is asked for.
#define QUAVI_WIDGET_TEST_MAIN(TestObject)                                                                             \
    int main(int argc, char** argv) {                                                                                  \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", QUAVI_OFFSCREEN_PLATFORM);      \
        QApplication app(argc, argv);                                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }

// Reads for the given virtual time: Read clicked, then Stop (nested in the loop, as a user would).
void readFor(WindowFixture& f, std::uint64_t ms);
