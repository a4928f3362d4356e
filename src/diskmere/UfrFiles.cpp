// The files page's form, its binding to the session and the engine, and the
// folder tree.
#include "diskmere/UfrFiles.h"
#include "diskmere/UfmSearchDlg.h"

#include "diskmere/FileStateDisplay.h"
#include "diskmere/FilesListForm.h"
#include "diskmere/ShippedPageControl.h"
#include "diskmere/TwThumbsCache.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UdmResources.h"
#include "diskmere/UfrSearchResult.h"
#include "engine/QnEngine.h"
#include "engine/QnFilesProcessingRoot.h"
#include "engine/files/QnFilesNodes.h"
#include "platform/CodePages.h"
#include "platform/Collation.h"
#include "session/QnClient.h"
#include "session/QnClientTypes.h"
#include "ui/WindowApi.h"

namespace diskmere {

namespace {

constexpr const char* PhotoHint =
    "The Volume Recover and Undelete Modules are also available and may yield different results. Feel free to try "
    "them at your leisure.";

// The kinds whose show filters the user sets; the others hide normal files
// and leave invisible items out of the lists altogether.
bool FiltersShown(int32_t Kind) { return Kind == CLIENT_TYPE_QN_CLIENT || Kind == CLIENT_TYPE_QN_MAC; }

// A null Style leaves the button with the style it was created with. The page's constructor relies
// on this when dmCommon gives it no data module to take styles from.
TTwButton* MakeButton(TWinControl* Parent, TComponent* Owner, const std::string& Caption, TTwButtonStyle* Style) {
    auto* b = new TTwButton(Owner);
    b->SetParent(Parent);
    b->SetCaption(Caption);
    if (Style) b->SetTwStyle(Style);
    return b;
}

// The action is owned by whatever owns the list, here the page. Key is the shortcut, and the
// caller still has to set OnExecute.
TAction* MakeAction(TActionList* List, const std::string& Caption, TShortCut Key) {
    auto* a = new TAction(List->GetOwner());
    a->SetActionList(List);
    a->SetCaption(Caption);
    a->ShortCut = Key;
    return a;
}

}  // namespace

// Used when code, not the user, changes boxes or nodes, so FoldersListChecked does not take the
// change for a click. Only OnChecked is detached: clearing a tree inside Body still runs
// OnFreeNode. Calls may nest, since the inner one saves and restores an empty handler and the
// outer one brings back the real one.
void TfrFiles::Quietly(TVirtualStringTree* Tree, const std::function<void()>& Body) {
    auto checked = std::move(Tree->OnChecked);
    Tree->OnChecked = nullptr;
    Tree->BeginUpdate();
    // The restore sits in a destructor so that it also runs when Body throws. The saved handler is
    // held by reference, which is valid because the local it refers to is declared earlier and so
    // is destroyed later.
    struct TRestore {
        TVirtualStringTree* T;
        decltype(checked)& C;
        ~TRestore() {
            // The update ends before the handler returns, so a check event raised by EndUpdate
            // still finds no handler.
            T->EndUpdate();
            T->OnChecked = std::move(C);
        }
    } restore{Tree, checked};
    Body();
}

// Builds the page in code and leaves it idle: Save Files and Back stay disabled until
// EngineAvailable. Both data modules may be null, in which case buttons get no style and the tree
// no images. Parts are created before anything that measures or refers to them, such as the menus
// before the buttons that drop them down.
TfrFiles::TfrFiles(TComponent* AOwner) : TfrBaseFrame(AOwner) {
    // The parts are placed to fit the page (WM_WINDOWPOSCHANGED): nothing
    // inside it scrolls, and bars shown for a moment while it shrinks would
    // take room from that placement.
    SetAutoScroll(false);
    // The size is set before any child exists because the panels are measured from it. With a
    // client area of the full 780 by 520, the right panel starts at 780 - 154 = 626 and the bottom
    // panel at 520 - 16 = 504.
    SetBounds(0, 0, 780, 520);
    TdmCommon* common = dmCommon();
    TdmResources* resources = dmResources();
    TTwButtonStyle* minor = common ? common->MinorButtonsStyle : nullptr;
    TTwButtonStyle* major = common ? common->ButtonStyle : nullptr;
    // Turns a member function into a notify handler bound to this page. The handler keeps the
    // page's address, so it must not be called once the page is gone.
    auto on = [this](void (TfrFiles::*Handler)(TComponent*)) {
        return [this, Handler](TComponent* Sender) { (this->*Handler)(Sender); };
    };

    // The right panel first: the page control's place is measured from it.
    RightPanel = new TPanel(this);
    RightPanel->SetParent(this);
    RightPanel->BevelOuter = bvNone;
    RightPanel->SetParentColor(true);
    RightPanel->SetBounds(GetClientWidth() - 154, 0, 154, GetClientHeight());
    TopHintLabel = new TLabel(this);
    TopHintLabel->SetParent(RightPanel);
    TopHintLabel->SetWordWrap(true);
    TopHintLabel->SetAlignment(taCenter);
    TopHintLabel->SetBounds(8, 12, 138, 30);
    TopHintLabel->SetCaption("Select files to recover");
    ProcessButton = MakeButton(RightPanel, this, "Save Files", common ? common->ButtonsBoldStyle : nullptr);
    ProcessButton->SetBounds(8, 44, 138, 34);
    ProcessButton->Hint = "Set check marks for files you want to recover and click \"Select files\" to save them.";
    ProcessButton->SetEnabled(false);
    ProcessButton->OnClick = on(&TfrFiles::ProcessButtonClick);
    FindFileButton = MakeButton(RightPanel, this, "Find File", major);
    FindFileButton->SetBounds(8, 86, 138, 30);
    SearchFilesButton = MakeButton(RightPanel, this, "Search Files", major);
    SearchFilesButton->SetBounds(8, 120, 138, 30);
    ViewFileButton = MakeButton(RightPanel, this, "File Preview", major);
    ViewFileButton->SetBounds(8, 154, 138, 30);
    FilterGroup = new TPanel(this);
    FilterGroup->SetParent(RightPanel);
    FilterGroup->SetParentColor(true);
    FilterGroup->BevelOuter = bvLowered;
    FilterGroup->SetBounds(8, 192, 138, 112);
    ShowNormalCB = new TCheckBox(this);
    ShowLostCB = new TCheckBox(this);
    ShowDelCB = new TCheckBox(this);
    const std::pair<TCheckBox*, const char*> boxes[] = {
        {ShowNormalCB, "Show normal files"}, {ShowLostCB, "Show lost files"}, {ShowDelCB, "Show deleted files"}};
    // The boxes land at tops 6, 28 and 50, each 20 high, so the last ends at 70 and leaves room
    // for the Apply Filter button at 76.
    for (int32_t i = 0; i < 3; ++i) {
        boxes[i].first->SetParent(FilterGroup);
        boxes[i].first->SetCaption(boxes[i].second);
        boxes[i].first->SetBounds(6, 6 + 22 * i, 128, 20);
    }
    ApplyFilterButton = MakeButton(FilterGroup, this, "Apply Filter", minor);
    ApplyFilterButton->SetBounds(6, 76, 126, 28);
    ApplyFilterButton->OnClick = on(&TfrFiles::ApplyFilterButtonClick);
    LegendButton = MakeButton(RightPanel, this, "Icons Legend", minor);
    LegendButton->SetBounds(8, 312, 138, 26);
    LegendButton->OnClick = on(&TfrFiles::LegendButtonClick);
    BackButton = MakeButton(RightPanel, this, "Back", major);
    BackButton->SetBounds(8, 346, 138, 30);
    BackButton->SetEnabled(false);
    BackButton->OnClick = on(&TfrFiles::BackButtonClick);
    PhotoHintLabel = new TLabel(this);
    PhotoHintLabel->SetParent(RightPanel);
    PhotoHintLabel->SetWordWrap(true);
    PhotoHintLabel->SetBounds(8, 384, 138, 90);
    PhotoHintLabel->SetVisible(false);

    SpacingBevel = new TBevel(this);
    SpacingBevel->SetParent(this);
    SpacingBevel->SetBounds(0, 0, 8, 8);
    SpacingBevel->SetVisible(false);

    BottomPanel = new TPanel(this);
    BottomPanel->SetParent(this);
    BottomPanel->BevelOuter = bvNone;
    BottomPanel->SetParentColor(true);
    BottomPanel->SetBounds(0, GetClientHeight() - 16, GetClientWidth() - 154, 16);
    TotalLabel = new THTMLLabel(this);
    TotalLabel->SetParent(BottomPanel);
    TotalLabel->SetBounds(8, 1, 300, 14);
    SelectedLabel = new THTMLLabel(this);
    SelectedLabel->SetParent(BottomPanel);
    SelectedLabel->SetBounds(316, 1, 300, 14);

    PageControl = new TTWStyledPageControl(this);
    PageControl->SetParent(this);
    ApplyShippedPageControl(PageControl, common, pcvFilesPage);
    FilesTabSheet = new TPvTabSheet(this);
    FilesTabSheet->SetPageControl(PageControl);
    FilesTabSheet->SetCaption("Files");
    PageControl->SetActivePage(FilesTabSheet);
    PageControl->OnActivePageChanged = on(&TfrFiles::PageControlActivePageChanged);

    // ---- the tree ----
    FoldersPopupMenu = new TPopupMenu(this);
    FoldersList = new TVirtualStringTree(this);
    FoldersList->SetParent(FilesTabSheet);
    FoldersList->SetAlign(alLeft);
    FoldersList->SetWidth(209);
    // A node stores only a pointer to a folder that belongs to the engine's tree. The nodes must
    // therefore be cleared before that tree goes, as EngineNotAvailable does.
    FoldersList->SetNodeDataType<TST_Folder*>();
    FoldersList->TreeOptions.MiscOptions = toCheckSupport;
    FoldersList->TreeOptions.PaintOptions = toShowTreeLines | toShowButtons | toShowRoot;
    FoldersList->Indent = 14;
    FoldersList->PopupMenu = FoldersPopupMenu;
    if (resources) FoldersList->Images = resources->TwSysImageListSmall;
    FoldersList->OnGetText = [this](TBaseVirtualTree* S, TVirtualNode* N, TColumnIndex C, TVSTTextType T,
                                    std::string& Text) { FoldersListGetText(S, N, C, T, Text); };
    FoldersList->OnGetImageIndex = [this](TBaseVirtualTree* S, TVirtualNode* N, TVTImageKind K, TColumnIndex C,
                                          bool& G, int32_t& I) { FoldersListGetImageIndex(S, N, K, C, G, I); };
    FoldersList->OnPaintText = [this](TBaseVirtualTree* S, TCanvas* Canvas, TVirtualNode* N, TColumnIndex C,
                                      TVSTTextType T) { FoldersListPaintText(S, Canvas, N, C, T); };
    FoldersList->OnCompareNodes = [this](TBaseVirtualTree* S, TVirtualNode* A, TVirtualNode* B, TColumnIndex C,
                                         int32_t& R) { FoldersListCompareNodes(S, A, B, C, R); };
    FoldersList->OnExpanding = [this](TBaseVirtualTree* S, TVirtualNode* N, bool& A) { FoldersListExpanding(S, N, A); };
    FoldersList->OnCollapsing = [this](TBaseVirtualTree* S, TVirtualNode* N, bool& A) {
        FoldersListCollapsing(S, N, A);
    };
    FoldersList->OnCollapsed = [this](TBaseVirtualTree* S, TVirtualNode* N) { FoldersListCollapsed(S, N); };
    FoldersList->OnFocusChanged = [this](TBaseVirtualTree* S, TVirtualNode* N, TColumnIndex C) {
        FoldersListFocusChanged(S, N, C);
    };
    FoldersList->OnFreeNode = [this](TBaseVirtualTree* S, TVirtualNode* N) { FoldersListFreeNode(S, N); };
    FoldersList->OnChecked = [this](TBaseVirtualTree* S, TVirtualNode* N) { FoldersListChecked(S, N); };
    FoldersList->OnMouseDown = [this](TComponent* S, TMouseButton B, uint32_t Sh, int32_t X, int32_t Y) {
        FoldersListMouseDown(S, B, Sh, X, Y);
    };
    FoldersList->OnMouseUp = [this](TComponent* S, TMouseButton B, uint32_t Sh, int32_t X, int32_t Y) {
        FoldersListMouseUp(S, B, Sh, X, Y);
    };
    Splitter1 = new TSplitter(this);
    Splitter1->SetParent(FilesTabSheet);
    Splitter1->SetAlign(alLeft);
    // The left edge equals the tree's width. Controls docked to the same side are ordered by
    // position, so this puts the splitter to the right of the tree and not before it.
    Splitter1->SetBounds(209, 0, 4, 100);

    // ---- the list side: tool bar and list ----
    ClientPanel = new TPanel(this);
    ClientPanel->SetParent(FilesTabSheet);
    ClientPanel->BevelOuter = bvNone;
    ClientPanel->SetAlign(alClient);
    ToolBarPanel = new TPanel(this);
    ToolBarPanel->SetParent(ClientPanel);
    ToolBarPanel->BevelOuter = bvNone;
    ToolBarPanel->SetParentColor(true);
    ToolBarPanel->SetAlign(alTop);
    ToolBarPanel->SetHeight(26);
    ToolBarPanel->OnResize = on(&TfrFiles::ToolBarPanelResize);
    BackPopupMenu = new TPopupMenu(this);
    ForwardPopupMenu = new TPopupMenu(this);
    TTwButtonStyle* dropDown = common ? common->MinorButtonStyleDropDown : nullptr;
    TTwButtonStyle* arrow = common ? common->MinorButtonStyleDropDownArrow : nullptr;
    BackDDButton = MakeButton(ToolBarPanel, this, "Back", dropDown);
    BackDropDownButton = MakeButton(ToolBarPanel, this, "", arrow);
    BackDropDownButton->SetDropDownMenu(BackPopupMenu);
    ForwardDDButton = MakeButton(ToolBarPanel, this, "Forward", dropDown);
    ForwardDropDownButton = MakeButton(ToolBarPanel, this, "", arrow);
    ForwardDropDownButton->SetDropDownMenu(ForwardPopupMenu);
    UpButton = MakeButton(ToolBarPanel, this, "Up", minor);
    ColumnsButton = MakeButton(ToolBarPanel, this, "", minor);
    ColumnsButton->Hint = "Specify files list columns to display.";
    SelectAllButton = MakeButton(ToolBarPanel, this, "", minor);
    SelectAllButton->Hint = "Select all items in the files list.";
    DeselectAllButton = MakeButton(ToolBarPanel, this, "", minor);
    DeselectAllButton->Hint = "Deselect all items in the files list.";
    int32_t x = 2;
    // An image of -1 means no picture. Back and Forward touch their drop-down arrows, and a gap of
    // 4 follows every other button: Back stands at 2, its arrow at 2 + 64 = 66, Forward at 66 + 12
    // + 4 = 82, and the last button at 286.
    for (auto [button, width, image] :
         {std::tuple{BackDDButton, 64, 3}, {BackDropDownButton, 12, -1}, {ForwardDDButton, 72, 4},
          {ForwardDropDownButton, 12, -1}, {UpButton, 48, -1}, {ColumnsButton, 28, 2}, {SelectAllButton, 28, 0},
          {DeselectAllButton, 28, 1}}) {
        button->SetBounds(x, 2, width, 22);
        button->SetImageIndex(image);
        button->SetHoldFocus(false);
        x += width + (button == BackDDButton || button == ForwardDDButton ? 0 : 4);
    }
    // Select and deselect share one handler, so the sender is what tells the two buttons apart.
    SelectAllButton->OnClick = on(&TfrFiles::SelectAllButtonClick);
    DeselectAllButton->OnClick = on(&TfrFiles::SelectAllButtonClick);

    FilesPopupMenu = new TPopupMenu(this);
    FilesList = new TVirtualStringTree(this);
    FilesList->SetParent(ClientPanel);
    FilesList->SetNodeDataType<TFilesListRow>();
    SetUpFilesList(FilesList, FilesPopupMenu, resources);
    ThumbsListView = new TTwThumbsListView(this);
    ThumbsListView->SetParent(ClientPanel);
    ThumbsListView->SetAlign(alClient);
    ThumbsListView->SetVisible(false);

    // ---- actions ----
    ActionList = new TActionList(this);
    AFindByName = MakeAction(ActionList, "Find file by name", ShortCut('F', ssCtrl));
    AViewFile = MakeAction(ActionList, "File Preview", ShortCut(VK_RETURN, ssCtrl));
    ASearchFiles = MakeAction(ActionList, "Search Files", ShortCut('F', ssCtrl | ssAlt));
    // The tool bar's list has no pictures for these three: their buttons show the captions.
    AMoveUp = MakeAction(ActionList, "Up", ShortCut(VK_BACK, 0));
    AMoveBack = MakeAction(ActionList, "Back", ShortCut(VK_LEFT, ssAlt));
    AMoveForward = MakeAction(ActionList, "Forward", ShortCut(VK_RIGHT, ssAlt));
    // Nothing has been visited yet (the history index starts at -1), so there is nowhere to go
    // back or forward to.
    AMoveBack->SetEnabled(false);
    AMoveForward->SetEnabled(false);
    AFindByName->OnExecute = on(&TfrFiles::AFindByNameExecute);
    AViewFile->OnExecute = on(&TfrFiles::AViewFileExecute);
    ASearchFiles->OnExecute = on(&TfrFiles::ASearchFilesExecute);
    AMoveUp->OnExecute = on(&TfrFiles::AMoveUpExecute);
    AMoveBack->OnExecute = on(&TfrFiles::AMoveBackExecute);
    AMoveForward->OnExecute = on(&TfrFiles::AMoveForwardExecute);
    FindFileButton->SetAction(AFindByName);
    SearchFilesButton->SetAction(ASearchFiles);
    ViewFileButton->SetAction(AViewFile);
    UpButton->SetAction(AMoveUp);
    BackDDButton->SetAction(AMoveBack);
    ForwardDDButton->SetAction(AMoveForward);
    // The arrow buttons carry no action of their own, so they are switched off by hand to match
    // the disabled Back and Forward actions.
    BackDropDownButton->SetEnabled(false);
    ForwardDropDownButton->SetEnabled(false);
    BackPopupMenu->OnPopup = on(&TfrFiles::BackPopupMenuPopup);
    ForwardPopupMenu->OnPopup = on(&TfrFiles::ForwardPopupMenuPopup);

    // ---- the columns menu, the header's popup and the columns button's ----
    ColumnsMenu = new TPopupMenu(this);
    ColumnsMenu->OnPopup = on(&TfrFiles::ColumnsMenuPopup);
    TMenuItem* root = ColumnsMenu->GetItems();
    TMenuItem* names = MakeMenuItem(this, root, "Files and Folders", 0);
    names->Checked = true;
    // The name column's item is checked and disabled, so the user cannot hide that column from
    // this menu.
    names->Enabled = false;
    // Each tag is the column's index in the columns array further down: Size is tag 1 and entry 1,
    // Last Access Time is tag 7 and entry 7. Keep both in the same order when adding or moving a
    // column.
    for (auto [caption, tag] : {std::pair{"Size", 1}, {"Files Count", 2}, {"Selected Size", 3},
                                {"Selected Files Count", 4}, {"Modification Time", 5}, {"Creation Time", 6},
                                {"Last Access Time", 7}})
        MakeMenuItem(this, root, caption, tag)->OnClick = on(&TfrFiles::FilesShowHideColumnsClick);
    MakeMenuItem(this, root, "-", 0);
    MListMode = MakeMenuItem(this, root, "List", 8);
    MThumbsMode = MakeMenuItem(this, root, "Thumbnails", 9);
    for (TMenuItem* item : {MListMode, MThumbsMode}) {
        item->RadioItem = true;
        // Radio items exclude each other only within a group. The view mode uses group 1 and the
        // thumbnail sizes group 2, so choosing a size leaves the mode's check mark alone.
        item->GroupIndex = 1;
    }
    MListMode->OnClick = on(&TfrFiles::List1Click);
    MThumbsMode->OnClick = on(&TfrFiles::Thumbnails1Click);
    MListMode->SetChecked(true);
    MakeMenuItem(this, root, "-", 0);
    MThumbsSize = MakeMenuItem(this, root, "Thumbnail Size", 0);
    MThumbsSmall = MakeMenuItem(this, MThumbsSize, "Small", 1);
    MThumbsMedium = MakeMenuItem(this, MThumbsSize, "Medium", 2);
    MThumbsLarge = MakeMenuItem(this, MThumbsSize, "Large", 3);
    for (TMenuItem* item : {MThumbsSmall, MThumbsMedium, MThumbsLarge}) {
        item->RadioItem = true;
        item->GroupIndex = 2;
        item->OnClick = on(&TfrFiles::mthSmallClick);
    }
    MThumbsMedium->SetChecked(true);
    ColumnsButton->SetDropDownMenu(ColumnsMenu);

    const TFilesListColumnForm columns[8] = {{"Files and Folders", 200, taLeftJustify, true},
                                            {"Size", 100, taRightJustify, true},
                                            {"Files Count", 80, taRightJustify, true},
                                            {"Selected Size", 100, taRightJustify, false},
                                            {"Selected Files Count", 80, taRightJustify, false},
                                            {"Modification Time", 100, taCenter, true},
                                            {"Creation Time", 100, taCenter, false},
                                            {"Last Access Time", 100, taCenter, false}};
    SetUpFilesListHeader(FilesList, columns, ColumnsMenu);
    // The header needs its columns before one of them can be named as the sort column. The list
    // starts ordered by name, ascending.
    FilesList->Header.SetSortColumn(0);
    FilesList->Header.SetSortDirection(sdAscending);
    WireFilesListEvents(this, FilesList);

    SetUpThumbsView();
    // The mode is set directly, without SetThumbnailsView, because the parts already agree with
    // it: the thumbnails were hidden when created and the List item is checked.
    FListMode = true;
    FActiveView = FilesList;
    PageControl->SetVisible(true);
    MakePropertiesMenus();
    // The cache is created without an owner, so the page itself must delete it, which the
    // destructor does.
    FThumbsCache = new TThumbnailsCache();
    FThumbsCache->SetCapacity(500);
    // Placement comes last because it works on the parts created above. The tool bar's resize
    // handler is then called by hand, so its first layout does not depend on a resize event
    // arriving.
    PlaceParts();
    ToolBarPanelResize(ToolBarPanel);
}

// The child controls are freed by the base class after this body has run, when the page's own
// members are already destroyed. The body therefore stops the work that uses the engine or the
// cache, and detaches handlers that could still call into the page.
TfrFiles::~TfrFiles() {
    // The viewers read the engine's tree: they go before anything else.
    FreeViewers();
    WriteViewSettings();
    // The extractor must be stopped before the cache is deleted, since a request that finished
    // later would be delivered to a page without one.
    StopThumbs();
    // A late repaint of the thumbnails would otherwise ask the page for a picture after its cache
    // has been deleted.
    ThumbsListView->OnGetItemThumbnail = nullptr;
    delete FThumbsCache;
    FThumbsCache = nullptr;
    // Tabs freed with the page change the active one: nothing to refresh.
    PageControl->OnActivePageChanged = nullptr;
    // The lists go with the page: their freed nodes must not reach a half-gone page.
    FActiveClient = nullptr;
    FoldersList->OnFreeNode = nullptr;
    FoldersList->OnFocusChanged = nullptr;
    FilesList->OnFocusChanged = nullptr;
    FCurrentNode = nullptr;
}

// Null unless both the active client and the engine are set, so callers must test the result.
// AttachClient alone is not enough: it sets FClient, and only EngineAvailable copies that to
// FActiveClient.
TFiles* TfrFiles::Files() const {
    return FActiveClient && FEngine ? FEngine->GetFiles() : nullptr;
}

// Returns null for a null node, for a node without data and for one whose folder was never stored.
// Event handlers can therefore pass whatever node they are given and test just the result.
TST_Folder* TfrFiles::NodeFolder(TVirtualNode* Node) const {
    if (!Node || !Node->Data) return nullptr;
    return *FoldersList->GetNodeData<TST_Folder*>(Node);
}

// ---- binding ----

void TfrFiles::AttachClient(TQnClient* Client) {
    // This must come before EngineAvailable, which takes the active client from FClient and
    // chooses the filters by FClientKind. A null client gives kind 0, which counts as a kind
    // without user filters.
    FClient = Client;
    FClientKind = Client ? Client->ClientType() : 0;
    const bool filters = FiltersShown(FClientKind);
    for (TControl* c : std::initializer_list<TControl*>{FilterGroup, ShowNormalCB, ShowLostCB, ShowDelCB,
                                                         ApplyFilterButton})
        c->SetVisible(filters);
    const bool photo = FClientKind == CLIENT_TYPE_QN_PHOTO;
    FindFileButton->SetVisible(!photo);
    SearchFilesButton->SetVisible(!photo);
    PhotoHintLabel->SetVisible(photo);
    if (photo) PhotoHintLabel->SetCaption(PhotoHint);
    ReadViewSettings();
}

void TfrFiles::EngineAvailable(int32_t, TEngine* Engine) {
    // Both members must be set before Files is called, because it answers null while either is
    // missing. When it does, the method returns early and the buttons stay as they were.
    FActiveClient = FClient;
    FEngine = Engine;
    TFiles* files = Files();
    if (!files) return;
    StartThumbs();
    if (FClientKind == CLIENT_TYPE_QN_UNDELETE) FilesTabSheet->SetCaption("Deleted and Lost Files");
    if (FiltersShown(FClientKind)) {
        // Deleted files are switched on first and the boxes then read back from the engine, so the
        // box for deleted files reflects this change while the others show the filters as they
        // were.
        files->SetFilterShowDeleted(true);
        ShowNormalCB->SetChecked(files->GetFilterShowNormal());
        ShowDelCB->SetChecked(files->GetFilterShowDeleted());
        // One box stands for two engine filters, unknown and raw. Either of them being on checks
        // it: unknown off with raw on still shows a checked box.
        ShowLostCB->SetChecked(files->GetFilterShowUnknown() || files->GetFilterShowRaw());
    } else {
        // These kinds have no visible filter controls, so the boxes and the engine's filters are
        // both set to the same fixed choice: normal files hidden, deleted and lost ones shown.
        ShowNormalCB->SetChecked(false);
        ShowDelCB->SetChecked(true);
        ShowLostCB->SetChecked(true);
        files->SetFilterShowNormal(false);
        files->SetFilterShowDeleted(true);
        files->SetFilterShowUnknown(true);
        files->SetFilterShowRaw(true);
    }
    ProcessButton->SetEnabled(true);
    BackButton->SetEnabled(true);
    // The image lists are reloaded before the tree is filled, because its rows take their image
    // indexes from them.
    if (TdmResources* resources = dmResources())
        for (TTwSysImageList* list : {resources->TwSysImageListSmall, resources->TwSysImageListLarge,
                                      resources->TwSysImageListExtraLarge})
            list->Reload();
    UpdateTotals();
    // Filling comes last: it focuses the first node, which shows that folder at once, and by then
    // the filters and image lists have to be in place.
    FillFoldersTree();
}

void TfrFiles::EngineNotAvailable() {
    // Must be called while the engine's tree is still alive. Everything on the page that holds
    // pointers into that tree, from viewers and result pages to history, nodes and rows, is
    // emptied first, and the engine pointer is dropped only at the end.
    ProcessButton->SetEnabled(false);
    BackButton->SetEnabled(false);
    // The viewers read through the tree's files: they go before the tree can.
    FreeViewers();
    for (TfrSearchResult* page : ResultPages()) page->ClearList();
    ClearHistory();
    FoldersList->Clear();
    FCurrentNode = nullptr;
    FilesList->Clear();
    StopThumbs();
    // From here Files returns null, and the handlers that test FActiveClient return at once or
    // refuse.
    FActiveClient = nullptr;
    FEngine = nullptr;
}

// ---- the folder tree ----

void TfrFiles::FillFoldersTree() {
    TFiles* files = Files();
    if (!files) return;
    // Setting the boxes of new nodes must not look like the user's clicks. The focus is set only
    // after this block, when the update has ended and the nodes are in their final order.
    Quietly(FoldersList, [&] {
        FoldersList->Clear();
        for (int32_t i = 0; i < files->GetChildrensCount(); ++i) {
            // Children that are not volumes get no node.
            auto* volume = dynamic_cast<TSR_Volume*>(files->GetChildren(i));
            if (!volume) continue;
            // A volume gives up to two top-level nodes, and either root may be null. One volume
            // with both roots and another with only the raw one make three nodes.
            for (TST_Folder* root : {volume->GetRootFolder(), volume->GetRawRoot()})
                if (root) AddFolderNode(FoldersList->AddChild(nullptr), root);
        }
        // Only top-level nodes exist at this point, so this orders the roots by name through
        // FoldersListCompareNodes. The node focused below is the first in that order, not the
        // first the engine listed.
        FoldersList->Sort(nullptr, 0, sdAscending);
    });
    if (TVirtualNode* first = FoldersList->GetFirst()) {
        // Moving the focus is what fills the right side, through FoldersListFocusChanged and
        // ShowFolder.
        FoldersList->SetFocusedNode(first);
        FoldersList->SetSelected(first, true);
        // A lone root is opened straight away. With two or more, all stay closed and their
        // children are not created yet.
        if (FoldersList->GetRootNodeCount() == 1) FoldersList->SetExpanded(first, true);
    }
}

void TfrFiles::AddFolderNode(TVirtualNode* Node, TST_Folder* Folder) {
    *FoldersList->GetNodeData<TST_Folder*>(Node) = Folder;
    // Only the expand button is promised here. The child nodes are made by FillFolderChildren when
    // the node is first opened, so large trees cost nothing until then.
    FoldersList->SetHasChildren(Node, Folder->GetHaveSubFolders());
    // A folder that the filter rejects still gets a node, only a hidden one.
    FoldersList->SetIsVisible(Node, Folder->GetFilteredVisible());
    FoldersList->SetCheckType(Node, ctTriStateCheckBox);
    FoldersList->SetCheckState(Node, FolderCheckState(Folder));
}

void TfrFiles::FillFolderChildren(TVirtualNode* Node) {
    TST_Folder* folder = NodeFolder(Node);
    // A node that already has children is left alone, so a repeated call does not add the same
    // folders twice.
    if (!folder || Node->ChildCount > 0) return;
    // Where the user can change the filters, rejected sub-folders get hidden nodes that can be
    // shown later. For the other kinds, whose filters are fixed, they get no node at all.
    const bool all = FiltersShown(FClientKind);
    Quietly(FoldersList, [&] {
        for (int32_t i = 0; i < folder->GetChildrensCount(); ++i) {
            // Files among the children fail the cast and are skipped. The sub-folders are added in
            // the order the folder stores them, without a sort here.
            auto* sub = dynamic_cast<TST_Folder*>(folder->GetChildren(i));
            if (!sub || (!all && !sub->GetFilteredVisible())) continue;
            AddFolderNode(FoldersList->AddChild(Node), sub);
        }
    });
}

void TfrFiles::FoldersListGetText(TBaseVirtualTree*, TVirtualNode* Node, TColumnIndex, TVSTTextType,
                                  std::string& CellText) {
    CellText = ItemName(NodeFolder(Node));
}

void TfrFiles::FoldersListGetImageIndex(TBaseVirtualTree*, TVirtualNode* Node, TVTImageKind Kind, TColumnIndex,
                                        bool&, int32_t& ImageIndex) {
    TdmResources* resources = dmResources();
    TST_Folder* folder = NodeFolder(Node);
    if (!resources || !folder) return;
    TTwSysImageList* images = resources->TwSysImageListSmall;
    switch (Kind) {
        case ikNormal:
        case ikSelected:
            // The arguments tell whether the folder is a top-level root and whether it is drawn
            // open. A selected image request counts as open even when the node is collapsed.
            ImageIndex = TreeImageIndex(folder, FoldersList->GetNodeLevel(Node) == 0,
                                        Kind == ikSelected || FoldersList->GetExpanded(Node), *images);
            break;
        case ikOverlay:
            // A negative value means no overlay, and ImageIndex is left as the tree passed it.
            // Otherwise overlay slot 0 is bound to the picture this folder needs and 0 is
            // returned, so folders with different overlays share one slot.
            if (const int32_t extra = OverlayAdditionalIndex(folder, true); extra >= 0) {
                images->Overlay(images->GetAdditionalImageIndex(extra), 0);
                ImageIndex = 0;
            }
            break;
        default: break;
    }
}

void TfrFiles::FoldersListPaintText(TBaseVirtualTree*, TCanvas* TargetCanvas, TVirtualNode* Node, TColumnIndex,
                                    TVSTTextType) {
    const TColor colour =
        NameColor(NodeFolder(Node), FoldersList->GetSelected(Node), FoldersList->Focused());
    // The default colour is not written, so the canvas keeps whatever colour the tree has chosen
    // for the text.
    if (colour != clWindowText) TargetCanvas->Font.Color = colour;
}

void TfrFiles::FoldersListCompareNodes(TBaseVirtualTree*, TVirtualNode* Node1, TVirtualNode* Node2, TColumnIndex,
                                       int32_t& Result) {
    // A node without a folder compares as an empty name.
    WideString a, b;
    if (TST_Folder* f = NodeFolder(Node1)) f->GetName(a);
    if (TST_Folder* f = NodeFolder(Node2)) f->GetName(b);
    CollateIgnoreCase(a, b, Result);
}

void TfrFiles::FoldersListExpanding(TBaseVirtualTree*, TVirtualNode* Node, bool& Allowed) {
    TST_Folder* folder = NodeFolder(Node);
    // Refusing here keeps the node closed when no engine is bound or the folder has no
    // sub-folders. When allowed, the children are created before the tree opens the node.
    Allowed = FActiveClient && folder && folder->GetHaveSubFolders();
    if (Allowed) FillFolderChildren(Node);
}

void TfrFiles::FoldersListCollapsing(TBaseVirtualTree*, TVirtualNode* Node, bool&) {
    if (!FActiveClient) return;
    // Collapsing deletes the nodes below, so if the current node is among them the focus first
    // moves up to the collapsing one. With C, A and B nested and B current, collapsing C focuses
    // C. The walk starts at the parent, so collapsing the current node itself changes nothing.
    for (TVirtualNode* n = FCurrentNode ? FCurrentNode->Parent : nullptr; n; n = n->Parent)
        if (n == Node) {
            FoldersList->SetFocusedNode(Node);
            FoldersList->SetSelected(Node, true);
            break;
        }
}

void TfrFiles::FoldersListCollapsed(TBaseVirtualTree*, TVirtualNode* Node) {
    // Children are rebuilt on the next expansion, from the folder as it is then.
    Quietly(FoldersList, [&] { FoldersList->DeleteChildren(Node); });
    // With its children deleted, the node would lose its expand button and could not be opened
    // again, so the flag is set anew from the folder.
    if (TST_Folder* folder = NodeFolder(Node)) FoldersList->SetHasChildren(Node, folder->GetHaveSubFolders());
}

// Focus drives the list: code that wants another folder shown moves the tree's focus and lets this
// call do the rest.
void TfrFiles::FoldersListFocusChanged(TBaseVirtualTree*, TVirtualNode* Node, TColumnIndex) { ShowFolder(Node); }

void TfrFiles::FoldersListFreeNode(TBaseVirtualTree*, TVirtualNode* Node) {
    // Nodes are freed by collapsing, refilling and clearing the tree. Without this the page would
    // keep a pointer to a freed node and read through it later.
    if (Node == FCurrentNode) FCurrentNode = nullptr;
}

void TfrFiles::FoldersListMouseDown(TComponent*, TMouseButton, uint32_t, int32_t, int32_t) {
    // Auto-expansion is on only between mouse down and mouse up, so a click can open the folder it
    // selects while moving through the tree with the keyboard does not.
    FoldersList->TreeOptions.AutoOptions |= toAutoExpand;
}

void TfrFiles::FoldersListMouseUp(TComponent*, TMouseButton, uint32_t, int32_t, int32_t) {
    FoldersList->TreeOptions.AutoOptions &= ~toAutoExpand;
}

// ---- what the search and the legend fill in ----

void TfrFiles::ASearchFilesExecute(TComponent*) {
    if (!FActiveClient) return;
    // The sheet is made first because the dialog call needs it for the result page. It is not
    // attached to the page control here, so when no page comes back it can be deleted without a
    // tab having been added.
    auto* sheet = new TPvTabSheet(this);
    std::string caption;
    TfrSearchResult* page = ShowSearchDialog(FActiveClient, Files(), NodeFolder(FCurrentNode), sheet, caption);
    if (!page) {
        delete sheet;
        return;
    }
    // The caption filled in by the dialog goes in brackets: "report" gives the tab "Search Result
    // (report)".
    SetUpResultTab(sheet, page, "Search Result (" + caption + ")");
}

}  // namespace diskmere
