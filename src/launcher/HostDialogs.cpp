/*
 * Holds the settings shared by the host dialogs and builds their buttons, labels and edits in one
 * uniform way. It also shortens text to a byte limit without splitting a character.
 */
#include "launcher/HostDialogs.h"

#include "launcher/LauncherModules.h"
#include "launcher/UdmResources.h"
#include "modulecommon/QnModulesCommon.h"

namespace kestrune {

THostDialogsSettings& HostDialogsSettings() {
    // Created on the first call and shared from then on: a change made through the returned
    // reference is seen by later callers.
    static THostDialogsSettings settings{{}, "support@quillonade.example", DefaultServerHost};
    return settings;
}

std::string HostDialogsIniFileName() {
    const std::string& name = HostDialogsSettings().IniFileName;
    // Looked up on each call, so a name set later takes effect at once.
    return name.empty() ? LauncherIniFileName() : name;
}

TTwButton* MakeDialogButton(TWinControl* Parent, const std::string& Caption, int32_t Left, int32_t Top,
                            int32_t Width, int32_t Height) {
    auto* button = new TTwButton(Parent);
    button->SetParent(Parent);
    button->SetBounds(Left, Top, Width, Height);
    button->SetCaption(Caption);
    button->SetTwStyle(dmResources()->ButtonStyle);
    return button;
}

TLabel* MakeDialogLabel(TWinControl* Parent, const std::string& Caption, int32_t Left, int32_t Top) {
    auto* label = new TLabel(Parent);
    label->SetParent(Parent);
    label->SetLeft(Left);
    label->SetTop(Top);
    label->SetCaption(Caption);
    return label;
}

TEdit* MakeDialogEdit(TWinControl* Parent, int32_t Left, int32_t Top, int32_t Width, int32_t MaxLength) {
    auto* edit = new TEdit(Parent);
    edit->SetParent(Parent);
    edit->SetBounds(Left, Top, Width, 21);
    edit->SetMaxLength(MaxLength);
    edit->TabStop = true;
    return edit;
}

std::string CutText(const std::string& Text, size_t MaxBytes) {
    if (Text.size() <= MaxBytes) return Text;
    // Text is longer than MaxBytes here, so Text[end] exists. For the bytes 61 C3 A9 and a limit
    // of 2, end steps back from A9 to C3 and only 61 is kept.
    size_t end = MaxBytes;
    // Back over continuation bytes to the start of the sequence that would be split.
    while (end > 0 && (static_cast<unsigned char>(Text[end]) & 0xC0) == 0x80) --end;
    return Text.substr(0, end);
}

}  // namespace kestrune
