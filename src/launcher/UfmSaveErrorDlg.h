// The save-conflict dialog a module shows through the launcher when a file
// cannot be created or written: retry (with another name), overwrite, skip
// or cancel the saving.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "controls/TwButton.h"
#include "modulecommon/QnModulesCommonPlugin.h"
#include "ui/StdCtrls.h"

namespace kestrune {

// "###,###,###,###,###,##0 bytes": the size with a comma between every
// three digits.
std::string FormatSizeInBytes(int64_t Size);

class TfmSaveErrorDlg : public TForm {
public:
    explicit TfmSaveErrorDlg(TComponent* AOwner);

    TLabel* lblText1;
    TLabel* lblPath;
    TEdit* edPath;  // read-only, borderless
    TLabel* lblName;
    TEdit* edName;
    TGroupBox* gbSizes;
    TLabel* lblSourceSize;
    TLabel* lblSourceSizeValue;
    TLabel* lblDestSize;
    TLabel* lblDestSizeValue;
    // In their row's order: Retry, Overwrite, Overwrite All, Skip, Skip All, Cancel.
    TTwButton *btnRetry, *btnOverwrite, *btnOverwriteAll, *btnSkip, *btnSkipAll, *btnCancel;
    std::array<TTwButton*, 6> Buttons() const {
        return {btnRetry, btnOverwrite, btnOverwriteAll, btnSkip, btnSkipAll, btnCancel};
    }

    // Fills the dialog and sizes it to what it then shows.
    void Prepare(const std::string& Caption, const std::string& Text1, const std::string& Text2,
                 const std::u16string& FileName, bool FileNameReadOnly, bool ShowSizes, int64_t SourceSize,
                 int64_t DestSize, TOnErrorActions Actions);
    // The answer of a modal result: a button's action, else eaAbort.
    static TOnErrorAction AnswerOf(TModalResult Result);

private:
    void Arrange(bool ShowSizes);
};

// Shows the dialog modally. FileName changes only on eaRetry, to the name in
// the dialog's field.
TOnErrorAction ShowSaveErrorDlg(const std::string& Caption, const std::string& Text1, const std::string& Text2,
                                std::u16string& FileName, bool FileNameReadOnly, bool ShowSizes, int64_t SourceSize,
                                int64_t DestSize, TOnErrorActions Actions);

}  // namespace kestrune
