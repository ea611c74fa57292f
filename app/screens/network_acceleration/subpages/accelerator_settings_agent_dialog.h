#pragma once
// The help dialog of the local control interface: two ready-to-copy commands
// that start and stop the proxy through it.
#include <QtGlobal>

class SimpleDialog;

namespace AcceleratorSettingsAgentDialog {

// Opens the dialog for the control interface's port and returns at once.
SimpleDialog *show(qint64 validPort);

} // namespace AcceleratorSettingsAgentDialog
