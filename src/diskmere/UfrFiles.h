// The files page: the volumes and folders the engine rebuilt in a tree on
// the left, the current folder's contents in a list with columns on the
// right, the tool bar above the list and the buttons of the right panel. The
// page reads the engine's trees only between EngineAvailable and
// EngineNotAvailable; every operation does nothing outside that time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "controls/TWStyledPageControl.h"
#include "controls/TwButton.h"
#include "controls/TwThumbnailList.h"
#include "diskmere/UfrBaseFrame.h"
#include "ui/ActnList.h"
#include "ui/ExtCtrls.h"
#include "ui/HTMLLabel.h"
#include "ui/Menus.h"
#include "ui/Splitter.h"
#include "ui/StdCtrls.h"
#include "ui/VirtualTrees.h"

class TQnClient;
class TEngine;
class TFiles;
class TStaticLeaf;
class TST_Folder;
class TSL_File;
class TDiskStream;
class TThumbnailsCache;
class TThumbsExtractor;
struct TThumbnailInfo;
struct TFilterMasks;

namespace diskmere {

class TfmSearchByNameDlg;
class TfmLegend;
class TfrSearchResult;

// A row of the file list. OrderKey keeps the stored order of the folder's
// children: i - n for the sub-folder at position i of n children, i + 1 for
// a file, so that folders come first.
struct TFilesListRow {
    int32_t OrderKey = 0;
    int32_t ImageIndex = -1;  // the file's icon, -1 until looked up
    TStaticLeaf* Item = nullptr;
};

// OrderKey of the child at Position of a folder with Count children.
constexpr int32_t FilesListOrderKey(bool Folder, int32_t Position, int32_t Count) {
    return Folder ? Position - Count : Position + 1;
}

// The text of a file-list cell: the columns 0..7 of the page.
std::string FilesListCellText(TStaticLeaf* Item, TColumnIndex Column);
// The order of two rows by a column, Direction 1 ascending and -1
// descending; folders stay before files both ways.
int32_t FilesListCompareRows(const TFilesListRow& A, const TFilesListRow& B, TColumnIndex Column, int32_t Direction);
// Whether the typed Text equals the start of Name, case ignored.
bool FilesListNameMatches(const std::string& Name, const std::string& Text);

class TfrFiles : public TfrBaseFrame {
public:
    explicit TfrFiles(TComponent* AOwner);
    ~TfrFiles() override;

    // ---- the form ----
    TTWStyledPageControl* PageControl = nullptr;
    TPvTabSheet* FilesTabSheet = nullptr;
    TVirtualStringTree* FoldersList = nullptr;
    TPopupMenu* FoldersPopupMenu = nullptr;
    TSplitter* Splitter1 = nullptr;
    TPanel* ClientPanel = nullptr;  // the list side of the tab: tool bar and list
    TPanel* ToolBarPanel = nullptr;
    TTwButton* BackDDButton = nullptr;
    TTwButton* BackDropDownButton = nullptr;
    TTwButton* ForwardDDButton = nullptr;
    TTwButton* ForwardDropDownButton = nullptr;
    TTwButton* UpButton = nullptr;
    TTwButton* ColumnsButton = nullptr;
    TTwButton* SelectAllButton = nullptr;
    TTwButton* DeselectAllButton = nullptr;
    TPopupMenu* BackPopupMenu = nullptr;
    TPopupMenu* ForwardPopupMenu = nullptr;
    TVirtualStringTree* FilesList = nullptr;
    TPopupMenu* FilesPopupMenu = nullptr;
    TTwThumbsListView* ThumbsListView = nullptr;
    TPanel* RightPanel = nullptr;
    TLabel* TopHintLabel = nullptr;
    TTwButton* ProcessButton = nullptr;
    TTwButton* FindFileButton = nullptr;
    TTwButton* SearchFilesButton = nullptr;
    TTwButton* ViewFileButton = nullptr;
    TPanel* FilterGroup = nullptr;
    TCheckBox* ShowNormalCB = nullptr;
    TCheckBox* ShowLostCB = nullptr;
    TCheckBox* ShowDelCB = nullptr;
    TTwButton* ApplyFilterButton = nullptr;
    TTwButton* LegendButton = nullptr;
    TTwButton* BackButton = nullptr;
    TLabel* PhotoHintLabel = nullptr;
    TBevel* SpacingBevel = nullptr;
    TPanel* BottomPanel = nullptr;
    THTMLLabel* TotalLabel = nullptr;
    THTMLLabel* SelectedLabel = nullptr;
    TActionList* ActionList = nullptr;
    TAction* AFindByName = nullptr;
    TAction* AViewFile = nullptr;
    TAction* ASearchFiles = nullptr;
    TAction* AMoveUp = nullptr;
    TAction* AMoveBack = nullptr;
    TAction* AMoveForward = nullptr;
    TPopupMenu* ColumnsMenu = nullptr;
    TMenuItem* MListMode = nullptr;
    TMenuItem* MThumbsMode = nullptr;
    TMenuItem* MThumbsSize = nullptr;
    TMenuItem* MFilePreview = nullptr;       // files popup
    TMenuItem* MProperties = nullptr;        // files popup
    TMenuItem* MFolderProperties = nullptr;  // tree popup
    TMenuItem* MThumbsSmall = nullptr;   // tag 1, 82 pixels
    TMenuItem* MThumbsMedium = nullptr;  // tag 2, 130 pixels
    TMenuItem* MThumbsLarge = nullptr;   // tag 3, 220 pixels

    // The user asks to save the marked files; set by the main window.
    TNotifyEvent OnProcess;

    // ---- binding ----
    void AttachClient(TQnClient* Client);
    void EngineAvailable(int32_t JobPosition, TEngine* Engine) override;
    void EngineNotAvailable() override;

    // ---- the tree and the list ----
    void FillFoldersTree();
    void AddFolderNode(TVirtualNode* Node, TST_Folder* Folder);
    void ShowFolder(TVirtualNode* Node);
    TStaticLeaf* GetCurrentItem();
    void OpenItem(TStaticLeaf* Item, bool& Opened);

    // ---- the list's and tree's events ----
    void FoldersListGetText(TBaseVirtualTree* Sender, TVirtualNode* Node, TColumnIndex Column, TVSTTextType TextType,
                            std::string& CellText);
    void FoldersListGetImageIndex(TBaseVirtualTree* Sender, TVirtualNode* Node, TVTImageKind Kind, TColumnIndex Column,
                                  bool& Ghosted, int32_t& ImageIndex);
    void FoldersListPaintText(TBaseVirtualTree* Sender, TCanvas* TargetCanvas, TVirtualNode* Node, TColumnIndex Column,
                              TVSTTextType TextType);
    void FoldersListCompareNodes(TBaseVirtualTree* Sender, TVirtualNode* Node1, TVirtualNode* Node2,
                                 TColumnIndex Column, int32_t& Result);
    void FoldersListExpanding(TBaseVirtualTree* Sender, TVirtualNode* Node, bool& Allowed);
    void FoldersListCollapsing(TBaseVirtualTree* Sender, TVirtualNode* Node, bool& Allowed);
    void FoldersListCollapsed(TBaseVirtualTree* Sender, TVirtualNode* Node);
    void FoldersListFocusChanged(TBaseVirtualTree* Sender, TVirtualNode* Node, TColumnIndex Column);
    void FoldersListFreeNode(TBaseVirtualTree* Sender, TVirtualNode* Node);
    void FoldersListChecked(TBaseVirtualTree* Sender, TVirtualNode* Node);
    void FoldersListMouseDown(TComponent* Sender, TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y);
    void FoldersListMouseUp(TComponent* Sender, TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y);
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
    void FilesShowHideColumnsClick(TComponent* Sender);
    void ToolBarPanelResize(TComponent* Sender);

    // ---- handlers of the marks, navigation, preview and thumbnails ----
    void SelectAllButtonClick(TComponent* Sender);
    void ApplyFilterButtonClick(TComponent* Sender);
    void ProcessButtonClick(TComponent* Sender);
    void BackButtonClick(TComponent* Sender);
    void LegendButtonClick(TComponent* Sender);
    void AFindByNameExecute(TComponent* Sender);
    // "Find Next" of the find dialog: the next match on the active tab.
    void FindDialog1Find(TComponent* Sender);
    // The next visible file after Row (list view) or ThumbIndex (thumbnail
    // view) of Node's folder whose name matches Masks, opened and focused;
    // null Node and Row with index -1 start from the first volume.
    TStaticLeaf* FindNextFile(const TFilterMasks* Masks, TVirtualNode* Node, int32_t ThumbIndex, TVirtualNode* Row);
    TfmSearchByNameDlg* GetFindDialog() const { return FFindDialog; }
    void AViewFileExecute(TComponent* Sender);
    void ASearchFilesExecute(TComponent* Sender);
    void AMoveUpExecute(TComponent* Sender);
    void AMoveBackExecute(TComponent* Sender);
    void AMoveForwardExecute(TComponent* Sender);
    void BackPopupMenuPopup(TComponent* Sender);
    void ForwardPopupMenuPopup(TComponent* Sender);

    // ---- the thumbnail view ----
    // True shows the thumbnails, false the list; the current item stays selected.
    void SetThumbnailsView(bool Value);
    void Thumbnails1Click(TComponent* Sender);
    void List1Click(TComponent* Sender);
    // The three size items: 82, 130 or 220 pixels by the item's tag 1, 2, 3.
    void mthSmallClick(TComponent* Sender);
    void ThumbsListViewGetItemCaption(TComponent* Sender, int32_t ItemIndex, void* Item, std::u16string& Text);
    void ThumbsListViewGetItemCheckType(TComponent* Sender, int32_t ItemIndex, void* Item, TCheckType& CheckType);
    void ThumbsListViewGetItemCheckState(TComponent* Sender, int32_t ItemIndex, void* Item, TCheckState& CheckState);
    void ThumbsListViewGetItemLargeImage(TComponent* Sender, int32_t ItemIndex, void* Item, int32_t& ImageIndex,
                                         int32_t& OverlayIndex);
    void ThumbsListViewGetItemSmallImage(TComponent* Sender, int32_t ItemIndex, void* Item, int32_t& ImageIndex,
                                         int32_t& OverlayIndex);
    void ThumbsListViewGetItemStateImage(TComponent* Sender, int32_t ItemIndex, void* Item, int32_t& ImageIndex,
                                         int32_t& OverlayIndex);
    void ThumbsListViewGetItemThumbnail(TComponent* Sender, int32_t ItemIndex, void* Item, TBitmap*& Thumbnail);
    void ThumbsListViewItemChecked(TComponent* Sender, int32_t ItemIndex, void* Item);
    void ThumbsListViewBeforePaintItemText(TComponent* Sender, TCanvas* TargetCanvas, const TRect& R,
                                           int32_t ItemIndex, void* Item, const TTextPaintInfo& TextPaintInfo,
                                           bool& DefaultDraw);
    void ThumbsListViewDblClick(TComponent* Sender);
    void ThumbsListViewKeyDown(TComponent* Sender, uint16_t& Key, uint32_t Shift);
    // A finished request of the extractor, on the window thread.
    void ThumbnailReady(TThumbsExtractor* Extractor, TThumbnailInfo& Info);

    // ---- properties ----
    void MPropertiesClick(TComponent* Sender);
    void MFolderPropertiesClick(TComponent* Sender);
    void FilesPopupMenuPopup(TComponent* Sender);
    void FoldersPopupMenuPopup(TComponent* Sender);
    // The properties dialog of an item of a result page.
    void ShowItemProperties(TStaticLeaf* Item);
    // The cross-link search the properties dialog runs; Found set when it
    // opened a result tab.
    void FindCrosslinks(TForm* Dialog, TSL_File* File, bool& Found);

    // ---- result tabs ----
    // Puts a filled result page on Sheet as a tab of the page control, wires
    // its events and makes it the active tab with Caption.
    void SetUpResultTab(TPvTabSheet* Sheet, TfrSearchResult* Page, const std::string& Caption);
    void SearchResultTabSheetCloseQuery(TComponent* Sender, bool& CanClose);
    void PageControlActivePageChanged(TComponent* Sender);
    // The result page of a tab; null for the files tab.
    TfrSearchResult* ResultPage(TPvTabSheet* Sheet) const;
    std::vector<TfrSearchResult*> ResultPages() const;

    // ---- marks, totals, filters and navigation ----
    // Sets Node's box (of either tree) from its folder's or file's selection.
    void SetNodeCheckState(TVirtualStringTree* Tree, TVirtualNode* Node);
    // Re-reads the boxes of Node's subtree (unless PathOnly; the whole tree
    // for a null Node) and of Node's path up to the top; answers whether the
    // current node was among them.
    bool RefreshFolderChecks(TVirtualNode* Node, bool PathOnly);
    void RefreshListChecks();
    void MarkChecksDirty();
    void SelectionChanged(TComponent* Sender);
    void UpdateTotals();
    void ApplyFilter(bool ShowNormal, bool ShowDeleted, bool ShowLost);
    void ReapplyFilter();
    void ClearHistory();
    void OpenFolder(TST_Folder* Folder);
    void LocateItem(TStaticLeaf* Item);
    void ViewFile(TSL_File* File);

    // ---- what tests ask ----
    const std::vector<std::pair<std::string, TST_Folder*>>& GetHistory() const { return FHistory; }
    int32_t GetHistoryIndex() const { return FHistoryIndex; }
    bool GetChecksDirty() const { return FChecksDirty; }
    bool GetFilterDirty() const { return FFilterDirty; }
    bool GetListMode() const { return FListMode; }
    TThumbnailsCache* GetThumbsCache() const { return FThumbsCache; }
    TThumbsExtractor* GetThumbsExtractor() const { return FThumbsExtractor; }
    // The viewer windows the page opened that are still open.
    const std::vector<TForm*>& GetViewers() const { return FViewers; }
    TQnClient* GetActiveClient() const { return FActiveClient; }
    TVirtualNode* GetCurrentNode() const { return FCurrentNode; }
    TST_Folder* NodeFolder(TVirtualNode* Node) const;
    // The row's data, or null for a node that is not a row of the list.
    TFilesListRow* Row(TVirtualNode* Node) const;
    // The column item of ColumnsMenu with the tag, or null.
    TMenuItem* ColumnItem(int32_t Tag) const;

    void Dispatch(TMessage& Message) override;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    TFiles* Files() const;
    // Runs Body with the tree's (or list's) OnChecked detached and inside an
    // update; both come back on every path.
    void Quietly(TVirtualStringTree* Tree, const std::function<void()>& Body);
    void FillFolderChildren(TVirtualNode* Node);
    void FillList(TVirtualNode* Node);
    void SortList();
    void PlaceParts();
    // The history after the shown folder changed from Previous to Shown.
    void UpdateHistory(TST_Folder* Previous, TST_Folder* Shown);
    void UpdateHistoryActions();
    // Menu's items: one per history entry of Entries, in that order, tagged
    // with it; a click sets the index to the entry + Shift and executes Action.
    void FillHistoryMenu(TPopupMenu* Menu, const std::vector<int32_t>& Entries, int32_t Shift, TAction* Action);
    // Whether the files tab is the active one (navigation works only there).
    bool FilesTabActive() const;
    // The node of Folder among the children of Parent (the top level for null).
    TVirtualNode* ChildNodeOf(TVirtualNode* Parent, TST_Folder* Folder) const;
    void FreeViewers();
    // The items of the files and tree popups.
    void MakePropertiesMenus();
    // The marks after a click on Item's box in the list or the thumbnails:
    // a folder's visible files, or the file; false for any other item.
    bool ToggleItemMark(TStaticLeaf* Item);
    // The check marks, the totals and the flags after a click on a box of
    // the shown folder (Folder: a folder's box).
    void ItemMarkChanged(bool Folder);
    // The form's settings of the thumbnail control, and its events.
    void SetUpThumbsView();
    // The disk stream and the extractor when the scanned disk is readable.
    void StartThumbs();
    // The thumbnails emptied, the extractor stopped and freed, the disk stream freed.
    void StopThumbs();
    // Node's folder in the thumbnails, Previous selected when it is among them.
    void FillThumbs(TVirtualNode* Node, TST_Folder* Previous);
    void ReadViewSettings();
    // The walk of FindNextFile: Folder's first visible sub-folder, down to
    // one without any; and the folder after Folder (Folder itself: go up).
    TST_Folder* FirstLeaf(TST_Folder* Folder) const;
    TST_Folder* NextFolder(TST_Folder* Folder);
    // Focuses the first visible file of the shown view matching Masks,
    // starting after Row (list) or after index From (thumbnails).
    TStaticLeaf* FocusMatchInView(const TFilterMasks* Masks, TVirtualNode* Row, int32_t From);
    // The positions of the sub-folders of the folders one walk looked into,
    // so that a folder with many sub-folders is read once, not once for each.
    std::unordered_map<const TStaticLeaf*, int32_t> FFindPositions;
    // The icons of the thumbnail view's files in the large and small image
    // lists, found once per fill (-1: not asked yet).
    struct TThumbImages {
        explicit TThumbImages(int32_t None) : Large(None), Small(None) {}
        int32_t Large, Small;
    };
    std::unordered_map<const TStaticLeaf*, TThumbImages> FThumbImages;
    void WriteViewSettings();

    TQnClient* FClient = nullptr;
    TQnClient* FActiveClient = nullptr;
    int32_t FClientKind = 0;
    TWinControl* FActiveView = nullptr;
    TVirtualNode* FCurrentNode = nullptr;
    TfmSearchByNameDlg* FFindDialog = nullptr;
    bool FChecksDirty = false;
    bool FFilterDirty = false;
    TfmLegend* FLegend = nullptr;
    std::vector<std::pair<std::string, TST_Folder*>> FHistory;
    int32_t FHistoryIndex = -1;
    std::string FLastFindText;
    TStaticLeaf* FFirstFound = nullptr;
    bool FListMode = true;
    TThumbnailsCache* FThumbsCache = nullptr;
    TThumbsExtractor* FThumbsExtractor = nullptr;
    TDiskStream* FDiskStream = nullptr;
    int32_t FSectorSize = 0;
    TEngine* FEngine = nullptr;
    std::vector<TForm*> FViewers;
};

}  // namespace diskmere
