// The files page's thumbnail view over a FAT32 volume that mkfs.fat and
// mtools make at test time, filled with pictures ImageMagick makes: the
// thumbnails the real engine's streams give against those of the host's
// files, the sizes, the view settings, switching views, the items of every
// client kind, and the page without a readable disk or losing its engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "../ui/UITestSupport.h"
#include "FilesPageFixture.h"
#include "PageGrabs.h"
#include "diskmere/FileStateDisplay.h"
#include "diskmere/TwThumbsCache.h"
#include "diskmere/UThumbsExtractor.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UdmResources.h"
#include "diskmere/UfrFiles.h"
#include "diskmere/UfrPath.h"
#include "engine/files/QnFilesNodes.h"
#include "engine/recovery/RecoverySupport.h"
#include "engine/startup/QnEngineStartup.h"
#include "platform/IniFiles.h"
#include "session/QnClient.h"
#include "session/QnClientTypes.h"
#include "ui/Grab.h"

using namespace diskmere;
using namespace recovery;

namespace {

// The pictures of the volume's root: name, host file, whether a picture is made.
const char* const PictureNames[] = {"photo.jpg", "alpha.png", "tall.tif", "tiny.gif"};

class TKindClient : public TQnClient {
public:
    explicit TKindClient(int32_t Kind) : FKind(Kind) {}
    int32_t ClientType() const override { return FKind; }

private:
    int32_t FKind;
};

// Records the cells asked to repaint.
class TRecordingView : public TTwThumbsListView {
public:
    using TTwThumbsListView::TTwThumbsListView;
    void InvalidateRect(const TRect& R) override {
        Rects.push_back(R);
        TTwThumbsListView::InvalidateRect(R);
    }
    bool Painted(const TRect& Cell) const {
        for (const TRect& r : Rects)
            if (r.Left < Cell.Right && Cell.Left < r.Right && r.Top < Cell.Bottom && Cell.Top < r.Bottom) return true;
        return false;
    }
    std::vector<TRect> Rects;
};

class FilesThumbsTest : public diskmeretest::FilesPageFixture {
public:
    void SetUp() override {
        qntest::Settle();
        std::filesystem::remove_all(ModuleIniFileName());
        for (const char* tool : {"convert", "mkfs.fat", "mcopy", "mmd", "mdel", "sfdisk"}) QN_REQUIRE_TOOL(tool);
        MakeDisk();
    }
    void TearDown() override {
        Form.reset();
        Session.reset();
        std::filesystem::remove_all(ModuleIniFileName());
        qntest::Settle();
    }

    // A 40 MB disk with one FAT32 partition holding the pictures, a damaged
    // JPEG, an empty one, a text file, a deleted picture and a sub-folder
    // with seven text files.
    void MakeDisk() {
        const std::string pics = Dir.File("pics");
        std::filesystem::create_directories(pics);
        qntest::RunOrFail("set -e; cd " + qntest::ShellQuote(pics) +
                          "; convert -size 1600x1200 gradient:red-blue -quality 85 photo.jpg;"
                          " convert -size 640x480 xc:none -fill 'rgba(0,128,255,0.5)' -draw 'circle 320,240 320,60'"
                          " PNG32:alpha.png;"
                          " convert -size 300x900 gradient:lime-navy -compress LZW TIFF:tall.tif;"
                          " convert -size 16x16 xc:orange tiny.gif;"
                          " convert -size 400x300 gradient:white-black -quality 85 damaged.jpg;"
                          " : > empty.jpg; echo 'not a picture' > readme.txt; echo hidden > inner.txt");
        // Everything after the JPEG's first segment is noise.
        {
            std::fstream f(pics + "/damaged.jpg", std::ios::in | std::ios::out | std::ios::binary);
            f.seekg(0, std::ios::end);
            const int64_t size = f.tellg();
            std::mt19937 random(7);
            std::string noise(static_cast<size_t>(size - 20), '\0');
            for (char& c : noise) c = static_cast<char>(random());
            f.seekp(20);
            f.write(noise.data(), static_cast<std::streamsize>(noise.size()));
        }
        qntest::RunOrFail("set -e; cd " + qntest::ShellQuote(Dir.Path()) +
                          "; export MTOOLS_SKIP_CHECK=1; truncate -s 40M disk.img;"
                          " printf 'label: dos\\nstart=2048, type=c\\n' | sfdisk -q disk.img;"
                          " mkfs.fat -F 32 -s 1 -C fat.img 38000 >/dev/null;"
                          " for f in photo.jpg alpha.png tall.tif tiny.gif damaged.jpg empty.jpg readme.txt; do"
                          "   mcopy -i fat.img pics/$f ::/$f; done;"
                          " mmd -i fat.img ::/Sub; for n in inner a b c d e f; do"
                          "   mcopy -i fat.img pics/inner.txt ::/Sub/$n.txt; done;"
                          " mcopy -i fat.img pics/tiny.gif ::/gone.gif; mdel -i fat.img ::/gone.gif;"
                          " dd if=fat.img of=disk.img bs=512 seek=2048 conv=notrunc status=none");
    }

    // The volume recovered and shown by a page of client Kind (made when
    // there is none), at the medium size unless Medium is false.
    void Show(int32_t Kind = CLIENT_TYPE_QN_CLIENT, bool Medium = true, const std::string& Extra = "") {
        Session.reset();  // one device map at a time
        Session = std::make_unique<TSession>(
            Dir, std::vector<std::string>{"drive 0 " + Dir.File("disk.img") + " model=M serial=S" + Extra});
        int32_t item = -1;
        for (int32_t i = 0; i < Session->Drives().GetCount(); ++i)
            if (dynamic_cast<TSL_SimpleVolume*>(Session->Drives().GetItem(i))) item = i;
        ASSERT_GE(item, 0);
        ASSERT_NO_FATAL_FAILURE(Session->QuickRecover(item));
        MakePage(Kind);
        if (Medium) Page->mthSmallClick(Page->MThumbsMedium);
        Page->EngineAvailable(15, Session->Engine.get());
        qntest::Settle();
        ASSERT_NE(Page->FoldersList->GetFirst(), nullptr);
    }
    void MakePage(int32_t Kind) {
        FilesPageFixture::MakePage();
        Client = std::make_unique<TKindClient>(Kind);
        Page->AttachClient(Client.get());
        qntest::Settle();
    }
    // The page gone, its settings written.
    void ClosePage() {
        Form.reset();
        Page = nullptr;
    }

    // The index of the item named Name in the thumbnails, -1 when none.
    int32_t IndexOf(const std::string& Name) const {
        for (int32_t i = 0; i < Page->ThumbsListView->GetItemsCount(); ++i)
            if (ItemName(static_cast<TStaticLeaf*>(Page->ThumbsListView->GetItem(i))) == Name) return i;
        return -1;
    }
    TStaticLeaf* ItemOf(const std::string& Name) const {
        const int32_t i = IndexOf(Name);
        return i < 0 ? nullptr : static_cast<TStaticLeaf*>(Page->ThumbsListView->GetItem(i));
    }
    // Paints the view (which asks for the thumbnails of the cells it shows)
    // and pumps the results until every file shown has its cache entry.
    bool PaintUntilCached() {
        std::string missing;
        for (int round = 0; round < 4000; ++round) {  // a bound, generous for a loaded machine
            GrabControl(Page->ThumbsListView);
            missing.clear();
            TTwThumbsListView* view = Page->ThumbsListView;
            for (int32_t i = 0; i < view->GetItemsCount(); ++i) {
                const TRect cell = view->GetItemRect(i, KThumbPartImage);
                if (cell.Bottom <= 0 || cell.Top >= view->GetClientHeight()) continue;  // not shown
                void* item = view->GetItem(i);
                TBitmap* cached = nullptr;
                if (dynamic_cast<TSL_File*>(static_cast<TStaticLeaf*>(item)) &&
                    !Page->GetThumbsCache()->Get(item, cached))
                    missing += " " + ItemName(static_cast<TStaticLeaf*>(item));
            }
            if (missing.empty()) return true;
            for (int pump = 0; pump < 10; ++pump) {
                Application()->ProcessMessages();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        ADD_FAILURE() << "no picture for" << missing;
        return false;
    }
    TBitmap* Cached(const std::string& Name) const {
        TBitmap* cached = nullptr;
        TStaticLeaf* item = ItemOf(Name);
        return item && Page->GetThumbsCache()->Get(item, cached) ? cached : nullptr;
    }
    // MakeThumbnail of the host's copy of Name in the box of Side.
    std::unique_ptr<TBitmap> HostThumbnail(const std::string& Name, int32_t Side) const {
        std::ifstream in(Dir.File("pics/" + Name), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        TMemoryStream64 stream(bytes);
        auto bitmap = std::make_unique<TBitmap>();
        bool found = false;
        int32_t h = 0, w = 0;
        EXPECT_TRUE(MakeThumbnail(Utf8ToUtf16(Name), stream, bitmap.get(), found, h, w, true, false, clNone, false,
                                  Side - 4, Side - 4))
            << Name;
        return bitmap;
    }
    static bool SamePixels(TBitmap& A, TBitmap& B) {
        if (A.GetWidth() != B.GetWidth() || A.GetHeight() != B.GetHeight()) return false;
        for (int32_t y = 0; y < A.GetHeight(); ++y)
            for (int32_t x = 0; x < A.GetWidth(); ++x)
                if (A.GetCanvas()->GetPixel(x, y) != B.GetCanvas()->GetPixel(x, y)) return false;
        return true;
    }
    std::string IniText() const {
        std::ifstream in(ModuleIniFileName());
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    qntest::TempDir Dir;
    std::unique_ptr<TSession> Session;
    std::unique_ptr<TKindClient> Client;
};

// The pictures through the engine's streams equal those of the host's
// files; the damaged JPEG shows the no-preview picture, the empty JPEG and
// the text file keep their icons, the folder is a folder; then the sizes.
TEST_F(FilesThumbsTest, PicturesOfTheVolumeAtEverySize) {
    ASSERT_NO_FATAL_FAILURE(Show());
    ASSERT_FALSE(Page->GetListMode());
    ASSERT_NE(Page->GetThumbsExtractor(), nullptr);
    EXPECT_TRUE(Page->ThumbsListView->GetVisible());
    EXPECT_FALSE(Page->FilesList->GetVisible());
    EXPECT_EQ(Page->GetThumbsCache()->GetCapacity(), 500);
    EXPECT_EQ(Page->ThumbsListView->GetThumbnailSize()->GetMaxWidth(), 130);
    for (const char* name : {"photo.jpg", "alpha.png", "tall.tif", "tiny.gif", "damaged.jpg", "empty.jpg",
                             "readme.txt", "Sub"})
        EXPECT_GE(IndexOf(name), 0) << name;
    ASSERT_TRUE(PaintUntilCached());

    for (const char* name : PictureNames) {
        SCOPED_TRACE(name);
        TBitmap* cached = Cached(name);
        ASSERT_NE(cached, nullptr);
        EXPECT_TRUE(SamePixels(*cached, *HostThumbnail(name, 130)));
        std::u16string caption;
        Page->ThumbsListViewGetItemCaption(nullptr, IndexOf(name), ItemOf(name), caption);
        EXPECT_EQ(Utf16ToUtf8(caption), name);
    }
    TBitmap* noPreview = Resources->JvPicClipNoPreview->GetPicture()->GetBitmap();
    ASSERT_NE(Cached("damaged.jpg"), nullptr);
    EXPECT_TRUE(SamePixels(*Cached("damaged.jpg"), *noPreview));
    for (const char* name : {"empty.jpg", "readme.txt"}) {
        ASSERT_NE(Cached(name), nullptr) << name;
        EXPECT_TRUE(Cached(name)->Empty()) << name;
        TBitmap* thumbnail = reinterpret_cast<TBitmap*>(1);
        Page->ThumbsListViewGetItemThumbnail(nullptr, IndexOf(name), ItemOf(name), thumbnail);
        EXPECT_EQ(thumbnail, nullptr) << name;
    }
    int32_t image = -2, overlay = -2;
    Page->ThumbsListViewGetItemLargeImage(nullptr, IndexOf("Sub"), ItemOf("Sub"), image, overlay);
    EXPECT_EQ(image, Resources->TwSysImageListExtraLarge->GetStandardImageIndex(1));
    EXPECT_EQ(overlay, -1);
    TCheckType type = ctNone;
    Page->ThumbsListViewGetItemCheckType(nullptr, IndexOf("Sub"), ItemOf("Sub"), type);
    EXPECT_EQ(type, ctTriStateCheckBox);

    // The window shows the pictures: the middle of the photo's box is the
    // photo's own middle, no white of an empty box.
    diskmeretest::SaveGrab(Form.get(), "files-thumbs-medium");
    const TGrabbedImage grab = GrabControl(Page->ThumbsListView);
    const TRect box = Page->ThumbsListView->GetItemRect(IndexOf("photo.jpg"), KThumbPartImage);
    const uint32_t middle = grab.Pixel((box.Left + box.Right) / 2, (box.Top + box.Bottom) / 2) & 0xFFFFFF;
    TBitmap* photo = Cached("photo.jpg");
    const TColor expected = photo->GetCanvas()->GetPixel(photo->GetWidth() / 2, photo->GetHeight() / 2);
    const uint32_t rgb = ((expected & 0xFF) << 16) | (expected & 0xFF00) | ((expected >> 16) & 0xFF);
    EXPECT_NEAR(static_cast<int>(middle >> 16), static_cast<int>(rgb >> 16), 24);
    EXPECT_NEAR(static_cast<int>(middle & 0xFF), static_cast<int>(rgb & 0xFF), 24);

    // Large clears the cache: the pictures come back in the 216-pixel box.
    Page->mthSmallClick(Page->MThumbsLarge);
    EXPECT_TRUE(Page->MThumbsLarge->Checked);
    EXPECT_EQ(Page->GetThumbsCache()->GetCount(), 0);
    EXPECT_EQ(Page->ThumbsListView->GetThumbnailSize()->GetMaxHeight(), 220);
    ASSERT_TRUE(PaintUntilCached());
    ASSERT_NE(Cached("photo.jpg"), nullptr);
    EXPECT_EQ(Cached("photo.jpg")->GetWidth(), 216);
    EXPECT_EQ(Cached("photo.jpg")->GetHeight(), 162);
    diskmeretest::SaveGrab(Form.get(), "files-thumbs-large");
    Page->ThumbsListView->ScrollIntoView(IndexOf("tall.tif"));
    ASSERT_TRUE(PaintUntilCached());
    ASSERT_NE(Cached("tall.tif"), nullptr);
    EXPECT_TRUE(SamePixels(*Cached("tall.tif"), *HostThumbnail("tall.tif", 220)));
    Page->mthSmallClick(Page->MThumbsSmall);
    Page->ThumbsListView->ScrollIntoView(0);
    ASSERT_TRUE(PaintUntilCached());
    ASSERT_TRUE(Cached("photo.jpg") && Cached("tall.tif"));
    EXPECT_EQ(Cached("photo.jpg")->GetWidth(), 78);
    EXPECT_EQ(Cached("tall.tif")->GetHeight(), 78);
}

// Without an ini file: the thumbnails at the small size, though the form
// checks Medium; a stored size of 1 gives Medium; every kind keeps its own
// keys; the list chosen is written back; a folder in the file's place
// changes nothing and raises nothing.
TEST_F(FilesThumbsTest, ViewSettingsPerClientKind) {
    MakePage(CLIENT_TYPE_QN_CLIENT);
    EXPECT_FALSE(Page->GetListMode());
    EXPECT_TRUE(Page->MThumbsMode->Checked);
    EXPECT_TRUE(Page->MThumbsSmall->Checked);
    EXPECT_FALSE(Page->MThumbsMedium->Checked);
    EXPECT_EQ(Page->ThumbsListView->GetThumbnailSize()->GetMaxWidth(), 82);
    Page->List1Click(Page->MListMode);
    ClosePage();
    {
        TMemIniFile ini(ModuleIniFileName());
        EXPECT_EQ(ini.ReadString("UISETTINGS", "ThumbsView1", ""), "0");
        EXPECT_EQ(ini.ReadString("UISETTINGS", "ThumbsSize1", ""), "0");
    }
    // The file is the owner's alone.
    EXPECT_EQ(std::filesystem::status(ModuleIniFileName()).permissions() &
                  (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);

    std::ofstream(ModuleIniFileName(), std::ios::trunc)
        << "[UISETTINGS]\nThumbsView1=0\nThumbsSize1=1\nThumbsView8=1\nThumbsSize8=2\n";
    MakePage(CLIENT_TYPE_QN_CLIENT);
    EXPECT_TRUE(Page->GetListMode());
    EXPECT_TRUE(Page->MThumbsMedium->Checked);
    EXPECT_EQ(Page->ThumbsListView->GetThumbnailSize()->GetMaxWidth(), 130);
    ClosePage();
    MakePage(CLIENT_TYPE_QN_UNDELETE);
    EXPECT_FALSE(Page->GetListMode());
    EXPECT_TRUE(Page->MThumbsLarge->Checked);
    EXPECT_EQ(Page->ThumbsListView->GetThumbnailSize()->GetMaxWidth(), 220);
    ClosePage();
    const std::string text = IniText();
    EXPECT_NE(text.find("ThumbsView1=0"), std::string::npos) << text;
    EXPECT_NE(text.find("ThumbsSize1=1"), std::string::npos) << text;
    EXPECT_NE(text.find("ThumbsView8=1"), std::string::npos) << text;
    EXPECT_NE(text.find("ThumbsSize8=2"), std::string::npos) << text;

    std::filesystem::remove(ModuleIniFileName());
    std::filesystem::create_directories(ModuleIniFileName());
    EXPECT_NO_THROW(MakePage(CLIENT_TYPE_QN_CLIENT));
    EXPECT_NO_THROW(ClosePage());
    EXPECT_TRUE(std::filesystem::is_directory(ModuleIniFileName()));
}

// The current item stays selected both ways; a hidden file is never a
// thumbnail, for every kind.
TEST_F(FilesThumbsTest, SwitchingViewsKeepsTheItemAndHiddenFilesAreNoItems) {
    ASSERT_NO_FATAL_FAILURE(Show());
    const int32_t tiny = IndexOf("tiny.gif");
    ASSERT_GE(tiny, 0);
    Page->ThumbsListView->SetSelectedIndex(tiny);
    Page->ThumbsListView->SetFocusedIndex(tiny);
    TStaticLeaf* item = Page->GetCurrentItem();
    ASSERT_EQ(ItemName(item), "tiny.gif");
    Page->List1Click(Page->MListMode);
    EXPECT_TRUE(Page->GetListMode());
    EXPECT_TRUE(Page->FilesList->GetVisible());
    EXPECT_FALSE(Page->ThumbsListView->GetVisible());
    EXPECT_EQ(Page->ThumbsListView->GetItemsCount(), 0);
    EXPECT_EQ(Page->GetCurrentItem(), item);
    EXPECT_TRUE(Page->FilesList->GetSelected(Page->FilesList->GetFocusedNode()));
    Page->Thumbnails1Click(Page->MThumbsMode);
    EXPECT_FALSE(Page->GetListMode());
    EXPECT_EQ(Page->FilesList->GetRootNodeCount(), 0u);
    EXPECT_EQ(Page->GetCurrentItem(), item);
    EXPECT_EQ(Page->ThumbsListView->GetSelectedIndex(), Page->ThumbsListView->GetFocusedIndex());

    // Double click on the folder opens it and selects its first item.
    Page->ThumbsListView->SetSelectedIndex(IndexOf("Sub"));
    Page->ThumbsListViewDblClick(Page->ThumbsListView);
    EXPECT_EQ(ItemName(Page->NodeFolder(Page->GetCurrentNode())), "Sub");
    EXPECT_EQ(Page->ThumbsListView->GetSelectedIndex(), 0);
    EXPECT_EQ(Page->ThumbsListView->GetFocusedIndex(), 0);
    // Back up: the folder left is the one selected.
    Page->AMoveUp->Execute();
    EXPECT_EQ(Page->ThumbsListView->GetSelectedIndex(), IndexOf("Sub"));
    ClosePage();

    // With normal files hidden (kinds 8 and 9 hide them, kinds 1 and 12 by
    // their filter) no normal file is an item.
    for (int32_t kind : {CLIENT_TYPE_QN_CLIENT, CLIENT_TYPE_QN_UNDELETE, CLIENT_TYPE_QN_PHOTO, CLIENT_TYPE_QN_MAC}) {
        SCOPED_TRACE(kind);
        ASSERT_NO_FATAL_FAILURE(Show(kind));
        if (kind == CLIENT_TYPE_QN_CLIENT || kind == CLIENT_TYPE_QN_MAC) Page->ApplyFilter(false, true, true);
        Page->FoldersList->SetFocusedNode(Page->FoldersList->GetFirst());
        int32_t deleted = 0;
        for (int32_t i = 0; i < Page->ThumbsListView->GetItemsCount(); ++i) {
            auto* leaf = static_cast<TStaticLeaf*>(Page->ThumbsListView->GetItem(i));
            auto* file = dynamic_cast<TSL_File*>(leaf);
            ASSERT_NE(file, nullptr) << ItemName(leaf);  // "Sub" holds a normal file only
            EXPECT_TRUE(file->GetDeleted() && file->GetFilteredVisible()) << ItemName(leaf);
            ++deleted;
        }
        EXPECT_EQ(deleted, 1);
        EXPECT_LT(IndexOf("photo.jpg"), 0);
        ClosePage();
        Session.reset();
    }
}

// A drive that has left the device map: no extractor, every cell its icon,
// nothing queued.
TEST_F(FilesThumbsTest, NoReadableDiskShowsIconsOnly) {
    Session = std::make_unique<TSession>(
        Dir, std::vector<std::string>{"drive 0 " + Dir.File("disk.img") + " model=M serial=S"});
    int32_t item = -1;
    for (int32_t i = 0; i < Session->Drives().GetCount(); ++i)
        if (dynamic_cast<TSL_SimpleVolume*>(Session->Drives().GetItem(i))) item = i;
    ASSERT_GE(item, 0);
    ASSERT_NO_FATAL_FAILURE(Session->QuickRecover(item));
    { std::ofstream(Dir.File("devices.map"), std::ios::trunc); }
    Session->Engine->EnumerateDrives(nullptr);
    MakePage(CLIENT_TYPE_QN_CLIENT);
    Page->EngineAvailable(15, Session->Engine.get());
    qntest::Settle();
    EXPECT_EQ(Page->GetThumbsExtractor(), nullptr);
    ASSERT_GE(IndexOf("photo.jpg"), 0);
    for (int round = 0; round < 20; ++round) {
        GrabControl(Page->ThumbsListView);
        Application()->ProcessMessages();
    }
    EXPECT_EQ(Page->GetThumbsCache()->GetCount(), 0);
    TBitmap* thumbnail = reinterpret_cast<TBitmap*>(1);
    Page->ThumbsListViewGetItemThumbnail(nullptr, IndexOf("photo.jpg"), ItemOf("photo.jpg"), thumbnail);
    EXPECT_EQ(thumbnail, nullptr);
}

// The engine taken back while pictures wait: nothing arrives afterwards,
// and the engine goes at once.
TEST_F(FilesThumbsTest, EngineNotAvailableWithRequestsPending) {
    ASSERT_NO_FATAL_FAILURE(Show());
    GrabControl(Page->ThumbsListView);  // queues every picture
    Page->EngineNotAvailable();
    EXPECT_EQ(Page->GetThumbsExtractor(), nullptr);
    EXPECT_EQ(Page->ThumbsListView->GetItemsCount(), 0);
    Session.reset();
    for (int round = 0; round < 50; ++round) {
        Application()->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(Page->GetThumbsCache()->GetCount(), 0);
}

// A result whose cell now holds another item is not painted there; the
// same result while the item is still in its cell is.
TEST_F(FilesThumbsTest, AResultIsPaintedOnlyWhereItsItemStillIs) {
    ASSERT_NO_FATAL_FAILURE(Show());
    // The page's control, with a recorder of its repaints in its place.
    TTwThumbsListView* old = Page->ThumbsListView;
    auto* view = new TRecordingView(Page);
    view->SetParent(old->GetParent());
    view->SetAlign(alClient);
    view->GetThumbnailSize()->SetMaxWidth(130);
    view->GetThumbnailSize()->SetMaxHeight(130);
    view->OnGetItemCaption = old->OnGetItemCaption;
    view->OnGetItemThumbnail = old->OnGetItemThumbnail;
    old->SetVisible(false);
    Page->ThumbsListView = view;
    TVirtualNode* root = Page->FoldersList->GetFirst();
    TVirtualNode* sub = Page->FoldersList->GetFirstChild(root);
    ASSERT_EQ(ItemName(Page->NodeFolder(sub)), "Sub");
    Page->FoldersList->SetFocusedNode(sub);
    Page->FoldersList->SetFocusedNode(root);
    const int32_t index = IndexOf("photo.jpg");
    ASSERT_GE(index, 0);
    TStaticLeaf* photo = ItemOf("photo.jpg");
    auto result = [&] {
        TThumbnailInfo info;
        info.Item = photo;
        info.UserValue = index;
        info.ThumbnailMade = info.PictureClassFound = true;
        info.Bitmap = std::make_unique<TBitmap>(20, 20);
        return info;
    };
    const TRect cell = view->GetItemRect(index, KThumbPartCell);

    // Between request and result another folder is shown: the cell now
    // holds one of its files.
    Page->FoldersList->SetFocusedNode(sub);
    ASSERT_GT(view->GetItemsCount(), index);
    ASSERT_NE(view->GetItem(index), static_cast<void*>(photo));
    view->Rects.clear();
    TThumbnailInfo moved = result();
    Page->ThumbnailReady(nullptr, moved);
    EXPECT_FALSE(view->Painted(cell));
    TBitmap* cached = nullptr;
    EXPECT_TRUE(Page->GetThumbsCache()->Get(photo, cached));  // kept for when it shows again

    Page->FoldersList->SetFocusedNode(root);
    ASSERT_EQ(view->GetItem(index), static_cast<void*>(photo));
    view->Rects.clear();
    TThumbnailInfo here = result();
    Page->ThumbnailReady(nullptr, here);
    EXPECT_TRUE(view->Painted(cell));
}

// The drive fails the reads of the photo's clusters and the read errors are
// ignored: its thumbnail's result marks the file corrupted on the window
// thread, and its cell shows the corrupted state picture.
TEST_F(FilesThumbsTest, UnreadableSectorsMarkTheFileCorrupted) {
    for (const char* tool : {"fls", "istat"}) QN_REQUIRE_TOOL(tool);
    const std::string image = qntest::ShellQuote(Dir.File("disk.img"));
    std::string address;
    {
        std::istringstream lines(qntest::RunOrFail("fls -o 2048 " + image));
        for (std::string line; std::getline(lines, line);)
            if (line.size() > 10 && line.substr(line.size() - 10) == "\tphoto.jpg") {
                std::istringstream head(line.substr(line.find(' ') + 1));
                head >> address;
                if (!address.empty() && address.back() == ':') address.pop_back();
            }
    }
    ASSERT_FALSE(address.empty());
    std::vector<int64_t> sectors;
    {
        std::istringstream text(qntest::RunOrFail("istat -o 2048 " + image + " " + address));
        bool in = false;
        for (std::string word; text >> word;) {
            if (word == "Sectors:") in = true;
            else if (in && std::all_of(word.begin(), word.end(), ::isdigit)) sectors.push_back(std::stoll(word));
        }
    }
    ASSERT_GT(sectors.size(), 4u);
    // The middle of the file: its header still reads.
    const int64_t first = 2048 + sectors[sectors.size() / 2], last = 2048 + sectors.back();
    ASSERT_NO_FATAL_FAILURE(
        Show(CLIENT_TYPE_QN_CLIENT, true, " bad=" + std::to_string(first) + "-" + std::to_string(last)));
    auto* file = dynamic_cast<TSL_File*>(ItemOf("photo.jpg"));
    ASSERT_NE(file, nullptr);
    ASSERT_FALSE(file->GetCorrupted());
    const std::thread::id window = std::this_thread::get_id();
    bool onWindowThread = false;
    auto ready = Page->GetThumbsExtractor()->OnThumbnail;
    Page->GetThumbsExtractor()->OnThumbnail = [&](TThumbsExtractor* Sender, TThumbnailInfo& Info) {
        if (Info.Item == file) onWindowThread = std::this_thread::get_id() == window && Info.UnreadableSectors > 0;
        ready(Sender, Info);
    };
    ASSERT_TRUE(PaintUntilCached());
    EXPECT_TRUE(onWindowThread);
    EXPECT_TRUE(file->GetCorrupted());
    int32_t state = -2, overlay = -2;
    Page->ThumbsListViewGetItemStateImage(nullptr, IndexOf("photo.jpg"), file, state, overlay);
    EXPECT_EQ(state, 4);
    Page->ThumbsListViewGetItemStateImage(nullptr, IndexOf("tall.tif"), ItemOf("tall.tif"), state, overlay);
    EXPECT_EQ(state, -1);  // no state picture
}

// A box clicked in the thumbnails marks as in the list: the totals follow.
TEST_F(FilesThumbsTest, ABoxInTheThumbnailsMarksTheFile) {
    ASSERT_NO_FATAL_FAILURE(Show());
    auto* file = dynamic_cast<TSL_File*>(ItemOf("photo.jpg"));
    ASSERT_NE(file, nullptr);
    Page->ThumbsListViewItemChecked(Page->ThumbsListView, IndexOf("photo.jpg"), file);
    EXPECT_TRUE(file->GetSelected());
    TCheckState state = csUncheckedNormal;
    Page->ThumbsListViewGetItemCheckState(nullptr, IndexOf("photo.jpg"), file, state);
    EXPECT_EQ(state, csCheckedNormal);
    EXPECT_EQ(Page->FoldersList->GetCheckState(Page->FoldersList->GetFirst()), csMixedNormal);
    EXPECT_NE(Page->SelectedLabel->GetCaption().find("in <b>1</b> files."), std::string::npos);
    EXPECT_FALSE(Page->GetChecksDirty());
}

}  // namespace
