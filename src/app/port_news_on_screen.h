#pragma once

#include "app/frm_module.h"
#include "session/command_runner.h"

#include <QString>

namespace app {

// The port's news as the window shows it: the status line says the wait (and shows again what it
// showed before), its tooltip why the port does not open, the event list each change.
class TfrmModule::PortNewsOnScreen : public session::CommandRunner::PortNews {
public:
    explicit PortNewsOnScreen(TfrmModule& w) : m_w(w) {}
    void lost() override;
    void notReopened(const QString& reason) override;
    void waitEnded(bool back) override;

private:
    TfrmModule& m_w;
    QString m_before;
};

} // namespace app
