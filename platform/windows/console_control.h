// The console control handler StopSignals installs on Windows, open to tests:
// a console event cannot be raised where no console exists.
#pragma once

namespace qv::win {

/// Handles one console control event (CTRL_C_EVENT and the others) as the
/// system would deliver it; true when a StopSignals took it.
bool OnConsoleControl(unsigned long event);

}  // namespace qv::win
