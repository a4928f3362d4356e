// The files page's thumbnail view: switching between it and the list, the
// three sizes, the view settings kept per client kind in the module's ini
// file, the items of the shown folder, the control's questions, and the
// pictures the extractor decodes into the page's cache.
#include <memory>

#include "diskmere/FileStateDisplay.h"
#include "diskmere/FilesListForm.h"
#include "diskmere/TwThumbsCache.h"
#include "diskmere/UThumbsExtractor.h"
#include "diskmere/UdmResources.h"
#include "diskmere/UfrFiles.h"
#include "diskmere/UfrPath.h"
#include "engine/QnEngine.h"
#include "engine/QnFilesProcessingRoot.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/files/QnFilesNodes.h"
#include "engine/files/QnFilesStreams.h"
#include "modulecommon/QnModulesCommon.h"
#include "platform/CodePages.h"
#include "ui/GraphicFormats.h"
#include "ui/WindowApi.h"

namespace diskmere {

namespace {

constexpr const char* SettingsSection = "UISETTINGS";
// The extractor draws into the box less this on each side's total.
constexpr int32_t ThumbInset = 4;

TStaticLeaf* Leaf(void* Item) { return static_cast<TStaticLeaf*>(Item); }

int32_t SideOfTag(intptr_t Tag) {
    switch (Tag) {
        case 1: return 82;
        case 2: return 130;
        case 3: return 220;
        default: return 0;
    }
}

}  // namespace

// ---- the control as the form sets it ----

void TfrFiles::SetUpThumbsView() {
    TTwThumbsListView* v = ThumbsListView;
    if (TdmResources* resources = dmResources()) {
        v->SetLargeImages(resources->TwSysImageListExtraLarge);
        v->SetSmallImages(resources->TwSysImageListSmall);
        v->SetStateImages(resources->ilQnFilesStates);
    }
    v->SetOptions(tlvoGhostedLargeIcons | tlvoCheckboxes | tlvoFramedThumbImage | tlvoDrawFocusRect |
                  tlvoTextHCenter);
    v->GetThumbnailSize()->SetMaxWidth(130);
    v->GetThumbnailSize()->SetMaxHeight(130);
    TTwThumbsListViewColors* c = v->GetColors();
    c->SetThumbSelectedBk(static_cast<TColor>(13222078));
    c->SetThumbFocusedBk(static_cast<TColor>(13222078));
    c->SetThumbInactiveBk(static_cast<TColor>(14999518));
    c->SetNoThumbBorder(static_cast<TColor>(11976896));
    c->SetNoThumbBk(clWhite);
    c->SetNoThumbSelectedBorder(static_cast<TColor>(5859432));
    c->SetNoThumbFocusedBorder(static_cast<TColor>(5859432));
    c->SetNoThumbSelectedBk(static_cast<TColor>(13612709));
    c->SetNoThumbFocusedBk(static_cast<TColor>(13612709));
    c->SetNoThumbInactiveBk(static_cast<TColor>(13553358));
    c->SetThumbImageFrame(static_cast<TColor>(6316128));

    v->OnGetItemCaption = [this](TComponent* S, int32_t I, void* Item, std::u16string& T) {
        ThumbsListViewGetItemCaption(S, I, Item, T);
    };
    v->OnGetItemCheckType = [this](TComponent* S, int32_t I, void* Item, TCheckType& T) {
        ThumbsListViewGetItemCheckType(S, I, Item, T);
    };
    v->OnGetItemCheckState = [this](TComponent* S, int32_t I, void* Item, TCheckState& T) {
        ThumbsListViewGetItemCheckState(S, I, Item, T);
    };
    v->OnGetItemLargeImage = [this](TComponent* S, int32_t I, void* Item, int32_t& Image, int32_t& Overlay) {
        ThumbsListViewGetItemLargeImage(S, I, Item, Image, Overlay);
    };
    v->OnGetItemSmallImage = [this](TComponent* S, int32_t I, void* Item, int32_t& Image, int32_t& Overlay) {
        ThumbsListViewGetItemSmallImage(S, I, Item, Image, Overlay);
    };
    v->OnGetItemStateImage = [this](TComponent* S, int32_t I, void* Item, int32_t& Image, int32_t& Overlay) {
        ThumbsListViewGetItemStateImage(S, I, Item, Image, Overlay);
    };
    v->OnGetItemThumbnail = [this](TComponent* S, int32_t I, void* Item, TBitmap*& Thumbnail) {
        ThumbsListViewGetItemThumbnail(S, I, Item, Thumbnail);
    };
    v->OnItemChecked = [this](TComponent* S, int32_t I, void* Item) { ThumbsListViewItemChecked(S, I, Item); };
    v->OnBeforePaintItemText = [this](TComponent* S, TCanvas* Canvas, const TRect& R, int32_t I, void* Item,
                                      const TTextPaintInfo& Info, bool& DefaultDraw) {
        ThumbsListViewBeforePaintItemText(S, Canvas, R, I, Item, Info, DefaultDraw);
    };
    v->OnDblClick = [this](TComponent* S) { ThumbsListViewDblClick(S); };
    v->OnKeyDown = [this](TComponent* S, uint16_t& Key, uint32_t Shift) { ThumbsListViewKeyDown(S, Key, Shift); };
}

// ---- the view settings ----

void TfrFiles::ReadViewSettings() {
    try {
        TSettingsIniFile ini(ModuleIniFileName());
        const std::string kind = std::to_string(FClientKind);
        SetThumbnailsView(ini.ReadBool(SettingsSection, "ThumbsView" + kind, true));
        switch (ini.ReadInteger(SettingsSection, "ThumbsSize" + kind, 0)) {
            case 0: mthSmallClick(MThumbsSmall); break;
            case 1: mthSmallClick(MThumbsMedium); break;
            case 2: mthSmallClick(MThumbsLarge); break;
            default: break;  // the form's size stays
        }
    } catch (...) {
        // Settings that cannot be read leave the page as it is.
    }
}

void TfrFiles::WriteViewSettings() {
    // A page no client was attached to has no kind to keep settings for.
    if (!FClient) return;
    try {
        TSettingsIniFile ini(ModuleIniFileName());
        const std::string kind = std::to_string(FClientKind);
        ini.WriteBool(SettingsSection, "ThumbsView" + kind, !FListMode);
        ini.WriteInteger(SettingsSection, "ThumbsSize" + kind,
                         MThumbsSmall->Checked ? 0 : MThumbsMedium->Checked ? 1 : 2);
    } catch (...) {
        // Settings that cannot be written are not kept.
    }
}

// ---- switching views and sizes ----

void TfrFiles::SetThumbnailsView(bool Value) {
    if (Value == !FListMode) return;
    TStaticLeaf* current = GetCurrentItem();
    (Value ? MThumbsMode : MListMode)->SetChecked(true);
    FListMode = !Value;
    FilesList->SetVisible(!Value);
    ThumbsListView->SetVisible(Value);
    if (Value) {
        Quietly(FilesList, [&] { FilesList->Clear(); });
    } else {
        ThumbsListView->BeginUpdate();
        ThumbsListView->Clear();
        FThumbImages.clear();
        ThumbsListView->EndUpdate();
    }
    ShowFolder(FCurrentNode);
    if (current) LocateItem(current);
}

void TfrFiles::Thumbnails1Click(TComponent*) { SetThumbnailsView(true); }

void TfrFiles::List1Click(TComponent*) { SetThumbnailsView(false); }

void TfrFiles::mthSmallClick(TComponent* Sender) {
    auto* item = dynamic_cast<TMenuItem*>(Sender);
    const int32_t side = item ? SideOfTag(item->Tag) : 0;
    if (side == 0 || item->Checked) return;
    ThumbsListView->BeginUpdate();
    try {
        item->SetChecked(true);
        ThumbsListView->GetThumbnailSize()->SetMaxWidth(side);
        ThumbsListView->GetThumbnailSize()->SetMaxHeight(side);
        if (FThumbsExtractor) FThumbsExtractor->SetThumbSize(side - ThumbInset, side - ThumbInset);
        // Every picture is decoded again at the new size.
        FThumbsCache->Clear();
    } catch (...) {
        ThumbsListView->EndUpdate();
        throw;
    }
    ThumbsListView->EndUpdate();
}

// ---- the disk and the extractor ----

void TfrFiles::StartThumbs() {
    TFiles* files = Files();
    TDrives* drives = FEngine ? FEngine->GetDrives() : nullptr;
    if (!files || !drives) return;
    const TItemID& disk = files->GetDiskId();
    const int32_t index = drives->GetItemIndexById(disk);
    if (index < 0 || !drives->IsDeviceAvailableForRead(disk)) return;
    FDiskStream = new TDiskStream(drives, index);
    FSectorSize = drives->GetSectorSize(index);
    // The picture classes the extractor's thread looks up by extension
    // are registered before it starts.
    RegisterPictureFormats();
    try {
        FThumbsExtractor = new TThumbsExtractor();
    } catch (const std::exception&) {
        // No hidden window for the results: the thumbnails show icons.
        FThumbsExtractor = nullptr;
        return;
    }
    FThumbsExtractor->OnThumbnail = [this](TThumbsExtractor* Sender, TThumbnailInfo& Info) {
        ThumbnailReady(Sender, Info);
    };
    FThumbsExtractor->SetThumbSize(ThumbsListView->GetThumbnailSize()->GetMaxWidth() - ThumbInset,
                                   ThumbsListView->GetThumbnailSize()->GetMaxHeight() - ThumbInset);
}

void TfrFiles::StopThumbs() {
    ThumbsListView->BeginUpdate();
    ThumbsListView->Clear();
    FThumbImages.clear();
    ThumbsListView->EndUpdate();
    if (FThumbsExtractor) {
        FThumbsExtractor->Stop();
        delete FThumbsExtractor;
        FThumbsExtractor = nullptr;
    }
    delete FDiskStream;
    FDiskStream = nullptr;
    // The cache is keyed by the items of the tree that goes now; a later
    // tree may hold other items at the same addresses.
    if (FThumbsCache) FThumbsCache->Clear();
}

// ---- the items of the shown folder ----

void TfrFiles::FillThumbs(TVirtualNode* Node, TST_Folder* Previous) {
    FActiveView = ThumbsListView;
    if (FThumbsExtractor) FThumbsExtractor->ClearRequests();
    int32_t remembered = -1;
    ThumbsListView->BeginUpdate();
    try {
        ThumbsListView->Clear();
        FThumbImages.clear();
        if (TST_Folder* folder = NodeFolder(Node))
            for (int32_t i = 0; i < folder->GetChildrensCount(); ++i) {
                TStaticLeaf* child = folder->GetChildren(i);
                bool visible = false;
                if (auto* sub = dynamic_cast<TST_Folder*>(child))
                    visible = sub->GetFilteredVisible();
                else if (auto* file = dynamic_cast<TSL_File*>(child))
                    visible = file->GetFilteredVisible();
                if (!visible) continue;
                const int32_t index = ThumbsListView->AddItem(child);
                if (child == Previous) remembered = index;
            }
    } catch (...) {
        ThumbsListView->EndUpdate();
        throw;
    }
    ThumbsListView->EndUpdate();
    ThumbsListView->SetSelectedIndex(remembered);
    ThumbsListView->SetFocusedIndex(remembered);
    if (remembered >= 0) ThumbsListView->ScrollIntoView(remembered);
}

// ---- the control's questions ----

void TfrFiles::ThumbsListViewGetItemCaption(TComponent*, int32_t, void* Item, std::u16string& Text) {
    Text = Utf8ToUtf16(ItemName(Leaf(Item)));
}

void TfrFiles::ThumbsListViewGetItemCheckType(TComponent*, int32_t, void* Item, TCheckType& CheckType) {
    CheckType = dynamic_cast<TST_Folder*>(Leaf(Item)) ? ctTriStateCheckBox : ctCheckBox;
}

void TfrFiles::ThumbsListViewGetItemCheckState(TComponent*, int32_t, void* Item, TCheckState& CheckState) {
    if (auto* folder = dynamic_cast<TST_Folder*>(Leaf(Item))) {
        CheckState = FolderCheckState(folder);
    } else if (auto* file = dynamic_cast<TSL_File*>(Leaf(Item))) {
        CheckState = file->GetSelected() ? csCheckedNormal : csUncheckedNormal;
    }
}

namespace {

// The icon of Item in Images and its file-state overlay (-1 for none);
// Cached keeps a file's icon between paints.
void ItemImage(TStaticLeaf* Item, TTwSysImageList* Images, int32_t& Cached, int32_t& ImageIndex,
               int32_t& OverlayIndex) {
    OverlayIndex = -1;
    if (!Images || !Item) return;
    ImageIndex = RowImageIndex(Item, *Images, Cached);
    if (const int32_t extra = OverlayAdditionalIndex(Item, true); extra >= 0) {
        Images->Overlay(Images->GetAdditionalImageIndex(extra), 0);
        OverlayIndex = 0;
    }
}

}  // namespace

void TfrFiles::ThumbsListViewGetItemLargeImage(TComponent*, int32_t, void* Item, int32_t& ImageIndex,
                                               int32_t& OverlayIndex) {
    TdmResources* resources = dmResources();
    ItemImage(Leaf(Item), resources ? resources->TwSysImageListExtraLarge : nullptr,
              FThumbImages.try_emplace(Leaf(Item), -1).first->second.Large, ImageIndex, OverlayIndex);
}

void TfrFiles::ThumbsListViewGetItemSmallImage(TComponent*, int32_t, void* Item, int32_t& ImageIndex,
                                               int32_t& OverlayIndex) {
    TdmResources* resources = dmResources();
    ItemImage(Leaf(Item), resources ? resources->TwSysImageListSmall : nullptr,
              FThumbImages.try_emplace(Leaf(Item), -1).first->second.Small, ImageIndex, OverlayIndex);
}

void TfrFiles::ThumbsListViewGetItemStateImage(TComponent*, int32_t, void* Item, int32_t& ImageIndex,
                                               int32_t& OverlayIndex) {
    OverlayIndex = -1;
    ImageIndex = -1;
    if (auto* file = dynamic_cast<TSL_File*>(Leaf(Item)))
        if (const int32_t state = StateIndex(file); state != 0) ImageIndex = state;
}

void TfrFiles::ThumbsListViewGetItemThumbnail(TComponent*, int32_t ItemIndex, void* Item, TBitmap*& Thumbnail) {
    Thumbnail = nullptr;
    TBitmap* cached = nullptr;
    if (FThumbsCache && FThumbsCache->Get(Item, cached)) {
        // An empty picture stands for a file without one: its icon shows.
        if (cached->GetWidth() >= 1 && cached->GetHeight() >= 1) Thumbnail = cached;
        return;
    }
    auto* file = dynamic_cast<TSL_File*>(Leaf(Item));
    if (!file || !FDiskStream || !FThumbsExtractor || !FActiveClient) return;
    // Each stream reads through a disk stream of its own: the extractor's
    // thread reads it while this thread opens the next one.
    std::unique_ptr<TQnFileStream> data =
        file->GetDataStream(DEFAULT_STREAM, new TDiskStream(FDiskStream->GetDrives(), FDiskStream->GetDiskIndex()),
                            true, 0, 1, FSectorSize > 0 ? static_cast<uint32_t>(FSectorSize) : 512u);
    if (!data) return;
    data->SetPosition(0);
    std::unique_ptr<TStream64> stream(data.release());
    WideString name;
    file->GetName(name);
    // A stream not queued (the item waits already) goes with this scope.
    FThumbsExtractor->AddRequest(Item, ItemIndex, stream, name);
}

void TfrFiles::ThumbsListViewItemChecked(TComponent*, int32_t ItemIndex, void* Item) {
    if (!FActiveClient || !ToggleItemMark(Leaf(Item))) return;
    ThumbsListView->InvalidateItem(ItemIndex);
    ItemMarkChanged(dynamic_cast<TST_Folder*>(Leaf(Item)) != nullptr);
}

void TfrFiles::ThumbsListViewBeforePaintItemText(TComponent*, TCanvas* TargetCanvas, const TRect&, int32_t ItemIndex,
                                                 void* Item, const TTextPaintInfo&, bool&) {
    if (ItemIndex == ThumbsListView->GetSelectedIndex() || ItemIndex == ThumbsListView->GetFocusedIndex()) return;
    const TColor colour = NameColor(Leaf(Item), false, false);
    if (colour != clWindowText) TargetCanvas->Font.Color = colour;
}

void TfrFiles::ThumbsListViewDblClick(TComponent*) {
    const int32_t index = ThumbsListView->GetSelectedIndex();
    if (index < 0 || index >= ThumbsListView->GetItemsCount()) return;
    TStaticLeaf* item = Leaf(ThumbsListView->GetItem(index));
    bool opened = false;
    OpenItem(item, opened);
    if (opened && dynamic_cast<TST_Folder*>(item) && ThumbsListView->GetItemsCount() > 0) {
        ThumbsListView->SetSelectedIndex(0);
        ThumbsListView->SetFocusedIndex(0);
    }
}

void TfrFiles::ThumbsListViewKeyDown(TComponent* Sender, uint16_t& Key, uint32_t Shift) {
    if (TakePlainEnter(Key, Shift)) ThumbsListViewDblClick(Sender);
}

// ---- the extractor's results ----

void TfrFiles::ThumbnailReady(TThumbsExtractor*, TThumbnailInfo& Info) {
    auto* file = dynamic_cast<TSL_File*>(Leaf(Info.Item));
    const bool shown = !FListMode && Info.UserValue >= 0 && Info.UserValue < ThumbsListView->GetItemsCount() &&
                       ThumbsListView->GetItem(Info.UserValue) == Info.Item;
    // Sectors that could not be read while the picture was decoded: the
    // file's data is damaged.
    if (Info.UnreadableSectors > 0 && file) {
        file->SetCorrupted();
        if (shown) ThumbsListView->InvalidateItem(Info.UserValue);
    }
    if (!Info.Bitmap || !FThumbsCache) return;
    const TBitmap* picture = Info.Bitmap.get();
    // A picture that could not be decoded shows so; an empty file holds
    // none to decode and keeps its icon.
    if (Info.PictureClassFound && !Info.ThumbnailMade && file && file->GetFileSize() > 0) {
        TdmResources* resources = dmResources();
        if (resources) picture = resources->JvPicClipNoPreview->GetPicture()->GetBitmap();
    }
    FThumbsCache->Add(Info.Item, picture);
    if (shown) ThumbsListView->InvalidateItem(Info.UserValue);
}

}  // namespace diskmere
