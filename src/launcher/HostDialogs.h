// What the dialogs the launcher shows on a module's behalf share: their
// settings and the way they make their controls.
#pragma once

#include <cstdint>
#include <string>

#include "controls/TwButton.h"
#include "ui/StdCtrls.h"

namespace kestrune {

struct THostDialogsSettings {
    // The launcher's ini file, where the modules leave the connection log;
    // empty: the one next to the launcher program.
    std::string IniFileName;
    // Where "Email..." of the connection log addresses its message.
    std::string SupportMailAddress = "support@quillonade.example";
    // What "Default" of the network settings puts into the server host.
    std::string DefaultServerHost;
};
THostDialogsSettings& HostDialogsSettings();
// HostDialogsSettings().IniFileName, or the launcher's own.
std::string HostDialogsIniFileName();

// A styled button of Parent with the data module's button style.
TTwButton* MakeDialogButton(TWinControl* Parent, const std::string& Caption, int32_t Left, int32_t Top,
                            int32_t Width = 75, int32_t Height = 25);
// An auto-sized label of Parent.
TLabel* MakeDialogLabel(TWinControl* Parent, const std::string& Caption, int32_t Left, int32_t Top);
// An edit of Parent.
TEdit* MakeDialogEdit(TWinControl* Parent, int32_t Left, int32_t Top, int32_t Width, int32_t MaxLength = 0);
// Text of at most MaxBytes bytes, cut before a UTF-8 sequence rather than
// inside one.
std::string CutText(const std::string& Text, size_t MaxBytes);

}  // namespace kestrune
