// The small window that explains the icons, the state pictures and the name
// colours of the lists of found files.
#pragma once

#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

namespace diskmere {

class TfmLegend : public TForm {
public:
    explicit TfmLegend(TComponent* AOwner);

    TLabel* IconsLabel = nullptr;
    TLabel* StateLabel = nullptr;
    TLabel* ColorsLabel = nullptr;
    TPaintBox* OverlaysBox = nullptr;  // the three overlay pictures
    TPaintBox* StatesBox = nullptr;    // the four state pictures
    TLabel* LostFolderLabel = nullptr;
    TLabel* DeletedLabel = nullptr;
    TLabel* LostFileLabel = nullptr;
    TLabel* XNormalLabel = nullptr;
    TLabel* XLostLabel = nullptr;
    TLabel* XDeletedLabel = nullptr;
    TLabel* CorruptedLabel = nullptr;
    TLabel* CompressedLabel = nullptr;
    TLabel* EncryptedLabel = nullptr;
    TLabel* DeletedColorLabel = nullptr;

protected:
    // The window stays above the others.
    void CreateWnd() override;

private:
    void OverlaysBoxPaint(TComponent* Sender);
    void StatesBoxPaint(TComponent* Sender);
};

// Shows Owner's legend window, making it on the first call (Legend holds it
// from then on); not modal.
void ShowLegend(TComponent* Owner, TfmLegend*& Legend);

}  // namespace diskmere
