// The page a search or a cross-link search shows in a tab of the files page:
// the found folders and files in one flat list with their location, check
// marks on the same file tree as the files page, a summary line, and the
// commands to preview, locate in the main list and show properties. It
// keeps only references to tree items; everything it shows is read from the
// tree.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "controls/TwButton.h"
#include "diskmere/UfrBaseFrame.h"
#include "engine/base/QnUtils.h"
#include "ui/ExtCtrls.h"
#include "ui/HTMLLabel.h"
#include "ui/Menus.h"
#include "ui/VirtualTrees.h"

class TStaticLeaf;
class TST_Folder;
class TSL_File;

namespace diskmere {

struct TSearchResultRow {
    TStaticLeaf* Item = nullptr;
    int32_t ImageIndex = -1;  // the file's icon, -1 until looked up
};

// The order of two result rows by a column, Direction 1 ascending and -1
// descending (the list reverses the answer for a descending sort): by name
// with folders first both ways, by size, files count, the three times, or
// by full path.
int32_t SearchResultCompareItems(TStaticLeaf* A, TStaticLeaf* B, TColumnIndex Column, int32_t Direction);

class TfrSearchResult : public TfrBaseFrame {
public:
    explicit TfrSearchResult(TComponent* AOwner);
    ~TfrSearchResult() override;

    // ---- the form ----
    TPanel* Panel1 = nullptr;
    TTwButton* SynchronizeButton = nullptr;
    TTwButton* ColumnsButton = nullptr;
    TTwButton* SelectAllButton = nullptr;
    TTwButton* DeselectAllButton = nullptr;
    TBevel* Bevel1 = nullptr;
    THTMLLabel* FoundLabel = nullptr;
    TVirtualStringTree* FilesList = nullptr;
    TPopupMenu* ColumnsMenu = nullptr;
    TPopupMenu* FilesPopupMenu = nullptr;
    TMenuItem* MFilePreview = nullptr;
    TMenuItem* MLocate = nullptr;
    TMenuItem* MProperties = nullptr;

    // ---- what the files page wires ----
    TNotifyEvent OnSelectionChanged;
    std::function<void(TSL_File* File)> OnViewFile;
    std::function<void(TStaticLeaf* Item)> OnLocate;
    std::function<void(TStaticLeaf* Item)> OnProperties;

    // ---- filling ----
    void BeginFill(bool HiddenAreNormal);
    void AddItem(TStaticLeaf* Item);
    void EndFill();
    void UpdateFoundLabel();
    // Empties the list (the engine and its tree are going away).
    void ClearList();

    // ---- marks and filters ----
    void RefreshChecks();
    void ReapplyFilter();
    void SelectAllFiles();

    // The first visible row after the focused one (from the top when none,
    // then wrapping) whose name matches Masks: focused, selected and
    // answered; null when none matches.
    TStaticLeaf* FindNext(const TFilterMasks* Masks);
    // The focused row's item when it is a file, else null.
    TSL_File* GetFocusedFile();

    // ---- the list's events ----
    void FilesListGetText(TBaseVirtualTree* Sender, TVirtualNode* Node, TColumnIndex Column, TVSTTextType TextType,
                          std::string& CellText);
    void FilesListGetImageIndex(TBaseVirtualTree* Sender, TVirtualNode* Node, TVTImageKind Kind, TColumnIndex Column,
                                bool& Ghosted, int32_t& ImageIndex);
    void FilesListPaintText(TBaseVirtualTree* Sender, TCanvas* TargetCanvas, TVirtualNode* Node, TColumnIndex Column,
                            TVSTTextType TextType);
    void FilesListCompareNodes(TBaseVirtualTree* Sender, TVirtualNode* Node1, TVirtualNode* Node2, TColumnIndex Column,
                               int32_t& Result);
    void FilesListHeaderClick(TVTHeader* Sender, const TVTHeaderHitInfo& HitInfo);
    void FilesListIncrementalSearch(TBaseVirtualTree* Sender, TVirtualNode* Node, const std::string& SearchText,
                                    int32_t& Result);
    void FilesListChecked(TBaseVirtualTree* Sender, TVirtualNode* Node);
    void FilesListDblClick(TComponent* Sender);
    void FilesListKeyDown(TComponent* Sender, uint16_t& Key, uint32_t Shift);
    void ColumnsMenuPopup(TComponent* Sender);
    void Size1Click(TComponent* Sender);
    void FilesPopupMenuPopup(TComponent* Sender);
    void MFilePreviewClick(TComponent* Sender);
    void SynchronizeButtonClick(TComponent* Sender);
    void MPropertiesClick(TComponent* Sender);
    void SelectAllButtonClick(TComponent* Sender);

    // ---- what tests and the files page ask ----
    TSearchResultRow* Row(TVirtualNode* Node) const;
    TMenuItem* ColumnItem(int32_t Tag) const;
    int32_t GetFilesCount() const { return FFilesCount; }
    int32_t GetHiddenCount() const { return FHiddenCount; }

    int32_t FFilesCount = 0;
    int64_t FFilesSize = 0;
    int32_t FHiddenCount = 0;
    int64_t FHiddenSize = 0;
    bool FHiddenAreNormal = false;
    bool FChecksDirty = false;
    bool FFilterDirty = false;

private:
    // Runs Body with the list's OnChecked detached and inside an update.
    void Quietly(const std::function<void()>& Body);
    void SetRowCheckState(TVirtualNode* Node);
    // Whether Node's box differs from its item's selection.
    bool RowDiffers(TVirtualNode* Node) const;
    TStaticLeaf* FocusedItem() const;

    std::function<void(TBaseVirtualTree* Sender, TVirtualNode* Node)> FChecked;
};

}  // namespace diskmere
