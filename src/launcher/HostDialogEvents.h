// What the launcher's main frame does with the host methods a module calls
// for the connection window, save conflicts and proxy logins: it shows the
// host dialogs. The handlers go into a container's events, or into the
// events a module frame hands to its container.
#pragma once

#include "launcher/QnModuleContainer.h"

namespace kestrune {

// Sets OnPluginConnection, OnPluginShowConnectionProgress,
// OnPluginShowConnectionMsg, OnPluginCloseConnectionProgress,
// OnPluginConnectionError, OnPluginSaveError and OnPluginProxyLoginDlg;
// the other events stay as they are.
void SetHostDialogEvents(TQnModuleContainerEvents& Events);

}  // namespace kestrune
