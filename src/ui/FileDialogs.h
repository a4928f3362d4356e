// Open and save dialogs. Every dialog goes through one service: the real
// one shows the layer's own file dialog (the same on every desktop), and
// tests queue the answers and read back what was asked.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/Components.h"

enum TOpenOption : uint32_t {
    ofOverwritePrompt = 0x01,
    ofHideReadOnly = 0x02,
    ofPathMustExist = 0x04,
    ofFileMustExist = 0x08,
    ofEnableSizing = 0x10,
};
using TOpenOptions = uint32_t;

enum TFileDialogKind { fdOpen, fdSave };

// One dialog as it is shown.
struct TFileDialogRequest {
    TFileDialogKind Kind = fdOpen;
    std::string Title;
    std::string Filter;      // "text|pattern|text|pattern"
    int32_t FilterIndex = 1;  // from 1
    std::string InitialDir;
    std::string FileName;    // the name the dialog starts with
    std::string DefaultExt;
    TOpenOptions Options = 0;
};

// The user's choice: the file name (as typed or picked, before the default
// extension) and the filter chosen.
struct TFileDialogAnswer {
    std::string FileName;
    int32_t FilterIndex = 1;
};

class TFileDialogService {
public:
    virtual ~TFileDialogService() = default;
    // Nothing when the dialog was cancelled.
    virtual std::optional<TFileDialogAnswer> Show(const TFileDialogRequest& Request) = 0;
};

// Answers from a queue (a cancel once it is empty, or for an empty name)
// and keeps every request.
class TScriptedFileDialogs : public TFileDialogService {
public:
    std::optional<TFileDialogAnswer> Show(const TFileDialogRequest& Request) override;
    std::deque<std::string> Answers;
    std::vector<TFileDialogRequest> Shown;
};

TFileDialogService& FileDialogService();
// Null restores the service that shows real dialogs.
void SetFileDialogService(std::shared_ptr<TFileDialogService> Service);

class TOpenDialog : public TComponent {
public:
    explicit TOpenDialog(TComponent* AOwner);

    std::string Title;
    std::string Filter;
    int32_t FilterIndex = 1;
    // Added, after a dot, to a chosen name without an extension.
    std::string DefaultExt;
    std::string FileName;
    std::string InitialDir;
    TOpenOptions Options = ofHideReadOnly | ofEnableSizing;

    // Shows the dialog; True with FileName (and FilterIndex) set when a
    // file was chosen. A file or folder that must exist and does not, and a
    // save over an existing file that the user does not confirm, answer False.
    virtual bool Execute();

protected:
    TFileDialogKind FKind = fdOpen;
};

// With ofOverwritePrompt an existing file is replaced only after a Yes in a
// message box.
class TSaveDialog : public TOpenDialog {
public:
    explicit TSaveDialog(TComponent* AOwner);
};
