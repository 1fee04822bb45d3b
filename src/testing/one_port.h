#pragma once

#include "app/frm_module.h"

namespace testing {

// The environment of a window with one port, COM90, mapped to the device in the settings store
// of the folder (settings.ini; the folder is also the home folder). For tests and benchmarks
// against a simulated reader.
app::TfrmModule::Environment OnePortEnvironment(const QString& folder, const QString& device);

} // namespace testing
