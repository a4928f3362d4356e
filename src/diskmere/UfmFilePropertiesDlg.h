// The file properties dialog: what the file tree knows about one found
// file, folder or volume root. The "Properties" tab shows the name, type,
// place, size, times and state boxes; the "Advanced" tab an inspector of
// every field, the file's data streams with their cluster layout and the
// volume's recovery parameters, with the preview of one data stream and the
// search for files sharing clusters with this one. Nothing in it writes to
// the tree.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "controls/TWStyledPageControl.h"
#include "controls/TwButton.h"
#include "modulecommon/template/UfmBaseDlg.h"
#include "ui/ExtCtrls.h"
#include "ui/PropertyGrid.h"
#include "ui/StdCtrls.h"

class TQnClient;
class TEngine;
class TStaticLeaf;
class TSL_File;
class TST_Folder;
class TSR_Volume;

namespace diskmere {

// The cross-link search of the files page: Found set when it opened a
// result tab (the dialog then closes).
using TFindCrosslinksEvent = std::function<void(TForm* Dialog, TSL_File* File, bool& Found)>;

class TfmFilePropertiesDlg : public TfmBaseDlg {
public:
    explicit TfmFilePropertiesDlg(TComponent* AOwner);
    ~TfmFilePropertiesDlg() override;

    TTWStyledPageControl* PvPageControl1 = nullptr;
    TPvTabSheet* PropTabSheet = nullptr;
    TPvTabSheet* AdvTabSheet = nullptr;
    TTwButton* OkButton = nullptr;
    TTwButton* CancelButton = nullptr;

    TImage* Image1 = nullptr;
    TEdit* FileNameEdit = nullptr;
    TLabel* TypeTitleLabel = nullptr;
    TLabel* FileTypeLabel = nullptr;
    TLabel* LocationTitleLabel = nullptr;
    TEdit* LocationEdit = nullptr;
    TLabel* SizeTitleLabel = nullptr;
    TLabel* SizeLabel = nullptr;
    TLabel* ContainsTitleLabel = nullptr;
    TLabel* ContainsLabel = nullptr;
    TLabel* ContainsDelLabel = nullptr;
    TLabel* ContainsLostLabel = nullptr;
    TLabel* CreatedTitleLabel = nullptr;
    TLabel* CreatedAtLabel = nullptr;
    TLabel* ModifiedTitleLabel = nullptr;
    TLabel* ModifiedAtLabel = nullptr;
    TLabel* AccessedTitleLabel = nullptr;
    TLabel* AccessedAtLabel = nullptr;
    TLabel* AttributesTitleLabel = nullptr;
    TCheckBox* cbDeleted = nullptr;
    TCheckBox* cbLost = nullptr;
    TCheckBox* cbEncrypted = nullptr;
    TCheckBox* cbCompressed = nullptr;
    TLabel* FileStateTitleLabel = nullptr;
    TCheckBox* cbCorrupted = nullptr;
    TCheckBox* cbCrosslinked = nullptr;
    TCheckBox* cbCrosslinkedDel = nullptr;
    TCheckBox* cbCrosslinkedLost = nullptr;
    TBevel* Bevel1 = nullptr;
    TBevel* Bevel2 = nullptr;
    TBevel* Bevel3 = nullptr;

    TJvInspector* JvInspector = nullptr;
    TTwButton* FindCrosslinksButton = nullptr;
    TTwButton* ShowDataStreamButton = nullptr;

    TFindCrosslinksEvent OnFindCrosslinks;

    // Stores the three, fills the Properties tab and shows the dialog
    // modally. Engine: the engine whose trees Item belongs to.
    TModalResult Execute(TQnClient* Client, TEngine* Engine, TStaticLeaf* Item,
                         const TFindCrosslinksEvent& FindCrosslinks);
    // The Properties tab of the stored item.
    void FillProperties();
    // The inspector of the stored item, inside one update.
    void FillInspector();

    void FormResize(TComponent* Sender);
    void PropTabSheetResize(TComponent* Sender);
    void AdvTabSheetResize(TComponent* Sender);
    void cbDeletedClick(TComponent* Sender);
    void PvPageControl1ActivePageChanged(TComponent* Sender);
    void JvInspectorItemSelected(TComponent* Sender);
    void ShowDataStreamButtonClick(TComponent* Sender);
    void FindCrosslinksButtonClick(TComponent* Sender);

    // ---- what tests ask ----
    TStaticLeaf* GetItem() const { return FItem; }
    // The viewer windows the dialog opened that are still open.
    const std::vector<TForm*>& GetViewers() const { return FViewers; }
    // Stores the three without showing the dialog.
    void Assign(TQnClient* Client, TEngine* Engine, TStaticLeaf* Item, const TFindCrosslinksEvent& FindCrosslinks);

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void FillFileProperties(TSL_File* File);
    void FillFolderProperties(TST_Folder* Folder);
    // The box value of a state tag (1..8) for the stored item.
    bool TagValue(intptr_t Tag) const;
    void AddFileCategory(TSL_File* File);
    void AddFolderCategory(TST_Folder* Folder);
    void AddVolumeCategory(TSR_Volume* Volume);
    void AddSourceDisk(TJvInspectorCustomCategoryItem* Category);
    // The sector size of the scanned disk, 512 when it is not found.
    uint32_t DiskSectorSize() const;

    TQnClient* FClient = nullptr;
    TEngine* FEngine = nullptr;
    TStaticLeaf* FItem = nullptr;
    // The "Data Streams" sub-category of a file, null until filled.
    TJvCustomInspectorItem* FStreamsCategory = nullptr;
    std::vector<TForm*> FViewers;
};

// Creates the dialog (owned by the application) at the screen's density,
// runs Execute and frees it afterwards.
TModalResult ShowFileProperties(TQnClient* Client, TEngine* Engine, TStaticLeaf* Item,
                                const TFindCrosslinksEvent& OnFindCrosslinks);

// A volume root: a folder right below its volume that is not its raw-files root.
bool IsVolumeRootFolder(TST_Folder* Folder);

}  // namespace diskmere
