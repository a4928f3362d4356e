// The disk-image wizard's pages of opening an image (mode 0) and of
// correcting one the engine could not open (mode 2), but the slices page:
// welcome, the image file, and done.
#pragma once

#include <string>

#include "controls/TwButton.h"
#include "diskmere/UfrImgBase.h"
#include "ui/FileDialogs.h"

namespace diskmere {

// The filters of the image open dialog: the system's own images, plain
// sector dumps (opened through the raw reader), any file.
constexpr const char* DiskImageOpenFilter =
    "Quillonade Disk Image (*.qni)|*.qni|Raw disk dump (*.img;*.dd;*.raw;*.bin)|*.img;*.dd;*.raw;*.bin|"
    "All files (*)|*";
constexpr const char* DiskImageExt = "qni";

// A page of texts only: the title and first line in the header, a text
// under it and a last line at the bottom (none when empty).
class TfrImgTextPage : public TfrImgBase {
public:
    TLabel* BodyLabel;
    TLabel* LastLabel;

protected:
    TfrImgTextPage(TComponent* AOwner, const std::string& Title, const std::string& SubTitle,
                   const std::string& Body, const std::string& Last);
};

// Mode 0, page 0.
class TfriwosWelcome : public TfrImgTextPage {
public:
    explicit TfriwosWelcome(TComponent* AOwner);
};

// A page with the image's file name, typed or chosen in the open dialog.
class TfrImgFileSelect : public TfrImgBase {
public:
    explicit TfrImgFileSelect(TComponent* AOwner);

    TLabel* FileNameLabel;
    TEdit* FileNameEdit;
    TTwButton* SelectFileButton;  // "..."
    TOpenDialog* OpenDialog;

    // The dialog starts from the edit's name; a chosen file goes into the edit.
    void SelectFileButtonClick(TComponent* Sender);

protected:
    // Places the label, the edit and the button from Left, Top.
    void PlaceFileControls(int32_t Left, int32_t Top);
};

// Mode 0, page 1.
class TfriwSelectFile : public TfrImgFileSelect {
public:
    explicit TfriwSelectFile(TComponent* AOwner);
    TLabel* HintLabel;
};

// Mode 0, page 3.
class TfriwosDone : public TfrImgTextPage {
public:
    explicit TfriwosDone(TComponent* AOwner);
};

// Mode 2, page 0.
class TfriwcrsWelcome : public TfrImgTextPage {
public:
    explicit TfriwcrsWelcome(TComponent* AOwner);
};

// Mode 2, page 1: open the image again, from the name given, or remove it.
class TfriwcrsSelectFile : public TfrImgFileSelect {
public:
    explicit TfriwcrsSelectFile(TComponent* AOwner);
    TLabel* HintLabel;
    TRadioButton* OpenRB;
    TRadioButton* RemoveRB;

    // The file name controls serve only the open.
    void ActionClick(TComponent* Sender);
};

// Mode 2, page 3.
class TfriwcrsDone : public TfrImgTextPage {
public:
    explicit TfriwcrsDone(TComponent* AOwner);
    // The image was removed rather than opened.
    void SetRemoved(bool Removed);
};

}  // namespace diskmere
