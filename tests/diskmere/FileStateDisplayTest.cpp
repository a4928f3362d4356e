// How found items show their state, over files and folders of the file-tree
// tests' builders: each flag alone and the pairs where one wins over the
// other; the name colour, the overlay on both kinds of page, the state
// picture, and the icons of tree nodes and rows.
#include <gtest/gtest.h>

#include <functional>

#include "diskmere/FileStateDisplay.h"
#include "diskmere/UdmResources.h"
#include "engine/files/FileNodesFixture.h"

using namespace diskmere;

namespace {

// One row of the file table: Set puts flags on a fresh file, and the remaining fields are the
// values expected back. An overlay of -1 means no overlay is drawn, while a State of 0 is what a
// file without flags gives.
struct TFileCase {
    const char* Name;
    std::function<void(TTestFile&)> Set;
    TColor Colour;
    // The two overlays are kept apart because a lost file differs by page: 3 when
    // OverlayAdditionalIndex is called with true, 1 when called with false.
    int32_t OverlayFilesPage, OverlayResultPage, State;
};

TEST(FileStateDisplay, FilesByFlagAndPrecedence) {
    RegisterTestNodeClasses();
    // Read together, the rows fix the precedence. For colour, deleted or lost (gray) beats
    // compressed (blue), which beats encrypted (green). For the state picture the order is
    // corrupted 4, normal 1, lost 2, deleted 3, so the picture numbers are not a ranking.
    const TFileCase cases[] = {
        {"normal", [](TTestFile&) {}, clWindowText, -1, -1, 0},
        {"deleted", [](TTestFile& F) { F.Deleted = true; }, clGray, 0, 0, 0},
        {"lost", [](TTestFile& F) { F.Unknown = true; }, clGray, 3, 1, 0},
        {"raw", [](TTestFile& F) { F.Raw = true; }, clWindowText, -1, -1, 0},
        {"compressed", [](TTestFile& F) { F.Compressed = true; }, clBlue, -1, -1, 0},
        {"encrypted", [](TTestFile& F) { F.Encrypted = true; }, clGreen, -1, -1, 0},
        {"corrupted", [](TTestFile& F) { F.Corrupted = true; }, clWindowText, -1, -1, 4},
        {"cross-linked with a normal file", [](TTestFile& F) { F.XNormal = true; }, clWindowText, -1, -1, 1},
        {"cross-linked with a lost file", [](TTestFile& F) { F.XUnk = true; }, clWindowText, -1, -1, 2},
        {"cross-linked with a deleted file", [](TTestFile& F) { F.XDel = true; }, clWindowText, -1, -1, 3},
        {"deleted and compressed", [](TTestFile& F) { F.Deleted = F.Compressed = true; }, clGray, 0, 0, 0},
        {"lost and encrypted", [](TTestFile& F) { F.Unknown = F.Encrypted = true; }, clGray, 3, 1, 0},
        {"compressed and encrypted", [](TTestFile& F) { F.Compressed = F.Encrypted = true; }, clBlue, -1, -1, 0},
        {"deleted and lost", [](TTestFile& F) { F.Deleted = F.Unknown = true; }, clGray, 0, 0, 0},
        {"corrupted and cross-linked", [](TTestFile& F) { F.Corrupted = F.XNormal = F.XDel = true; }, clWindowText,
         -1, -1, 4},
        {"cross-linked with normal and lost files", [](TTestFile& F) { F.XNormal = F.XUnk = true; }, clWindowText,
         -1, -1, 1},
        {"cross-linked with lost and deleted files", [](TTestFile& F) { F.XUnk = F.XDel = true; }, clWindowText, -1,
         -1, 2},
    };
    for (const TFileCase& c : cases) {
        // The checks below are shared by all rows, so a failure needs the row's name to be
        // traceable.
        SCOPED_TRACE(c.Name);
        // Made anew for each row, so no flag carries over into the next one.
        TTestFile file;
        file.Name = u"a.txt";
        c.Set(file);
        EXPECT_EQ(NameColor(&file, false, true), c.Colour);
        // With the second argument true the flags no longer count: the deleted file, gray above,
        // must come out white here and black when the third argument is false.
        EXPECT_EQ(NameColor(&file, true, true), clWhite);
        EXPECT_EQ(NameColor(&file, true, false), clBlack);
        EXPECT_EQ(OverlayAdditionalIndex(&file, true), c.OverlayFilesPage);
        EXPECT_EQ(OverlayAdditionalIndex(&file, false), c.OverlayResultPage);
        EXPECT_EQ(StateIndex(&file), c.State);
    }
    // A null item is accepted and gives the same 0 as a file without flags.
    EXPECT_EQ(StateIndex(nullptr), 0);
}

TEST(FileStateDisplay, FoldersByFlagAndPlace) {
    RegisterTestNodeClasses();
    auto volume = NewStatic<TTestVolume>();
    TTestFolder* root = AddFolder(*volume, u"1 FAT(X)");
    TTestFolder* rawRoot = AddFolder(*volume, u"RAW", true);
    // One level below the volume's own folders, since depth matters: a raw folder here gets
    // overlay 3, while the raw root directly under the volume gets none.
    TTestFolder* inner = AddFolder(*root, u"sub");
    struct TCase {
        const char* Name;
        TTestFolder* Folder;
        std::function<void(TTestFolder&)> Set;
        TColor Colour;
        int32_t Overlay;
    };
    // Deleted beats lost and lost beats raw, giving overlays 0, 1 and 3. Unlike a lost file, a
    // lost folder has overlay 1 on both kinds of page.
    const TCase cases[] = {
        {"normal", inner, [](TTestFolder&) {}, clWindowText, -1},
        {"deleted", inner, [](TTestFolder& F) { F.Deleted = true; }, clGray, 0},
        {"lost", inner, [](TTestFolder& F) { F.Unknown = true; }, clGray, 1},
        {"raw inside a folder", inner, [](TTestFolder& F) { F.Raw = true; }, clWindowText, 3},
        {"the raw-files root of a volume", rawRoot, [](TTestFolder&) {}, clWindowText, -1},
        {"deleted and lost", inner, [](TTestFolder& F) { F.Deleted = F.Unknown = true; }, clGray, 0},
        {"lost and raw", inner, [](TTestFolder& F) { F.Unknown = F.Raw = true; }, clGray, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Taken before Set runs, so that the value the folder was created with can be put back.
        const bool raw = c.Folder->Raw;
        c.Set(*c.Folder);
        EXPECT_EQ(NameColor(c.Folder, false, false), c.Colour);
        EXPECT_EQ(NameColor(c.Folder, true, true), clWhite);
        EXPECT_EQ(OverlayAdditionalIndex(c.Folder, true), c.Overlay);
        EXPECT_EQ(OverlayAdditionalIndex(c.Folder, false), c.Overlay);
        // The rows share the same folders, so the flags must be cleared after each. If Deleted
        // stayed set, the "lost" row would get overlay 0 instead of 1.
        c.Folder->Deleted = c.Folder->Unknown = false;
        c.Folder->Raw = raw;
    }
    // Any other item: the default colour, no overlay, its class as its name.
    EXPECT_EQ(NameColor(volume.get(), false, false), clWindowText);
    EXPECT_EQ(OverlayAdditionalIndex(volume.get(), true), -1);
    EXPECT_EQ(ItemName(volume.get()), volume->GetClassDescription());
    EXPECT_EQ(ItemName(inner), "sub");
}

TEST(FileStateDisplay, TreeAndRowIcons) {
    RegisterTestNodeClasses();
    TdmResources resources(nullptr);
    // A reference into resources, usable only while that object lives.
    TTwSysImageList& images = *resources.TwSysImageListSmall;
    auto volume = NewStatic<TTestVolume>();
    TTestFolder* root = AddFolder(*volume, u"1 FAT(X)");
    TTestFolder* rawRoot = AddFolder(*volume, u"RAW", true);
    TTestFolder* inner = AddFolder(*root, u"sub");
    // The expected indices are asked of the same image list, so the test depends on no fixed
    // numbers.
    const int32_t drive = images.GetStandardImageIndex(TTwSysImageList::siDrive);
    const int32_t closed = images.GetStandardImageIndex(TTwSysImageList::siClosedFolder);
    const int32_t open = images.GetStandardImageIndex(TTwSysImageList::siOpenFolder);
    // These two stop the test early: with a missing drive icon, or one picture for both folder
    // states, the comparisons below would prove nothing.
    ASSERT_GE(drive, 0);
    ASSERT_NE(closed, open);
    EXPECT_EQ(TreeImageIndex(root, true, false, images), drive);
    // Being open changes nothing for a volume's root, which keeps the drive icon, whereas the
    // inner folder switches pictures.
    EXPECT_EQ(TreeImageIndex(root, true, true, images), drive);
    EXPECT_EQ(TreeImageIndex(rawRoot, true, false, images), images.GetAdditionalImageIndex(2));
    EXPECT_EQ(TreeImageIndex(inner, false, false, images), closed);
    EXPECT_EQ(TreeImageIndex(inner, false, true, images), open);

    // -1 stands for "not looked up yet"; RowImageIndex takes the variable by reference and fills
    // it in for files.
    int32_t cached = -1;
    EXPECT_EQ(RowImageIndex(inner, images, cached), closed);
    // A folder's icon is not stored, so the variable is still unset for the file that follows.
    EXPECT_EQ(cached, -1);
    TTestFile* file = AddFile(*root, u"photo.JPG", 10);
    const int32_t icon = RowImageIndex(file, images, cached);
    // The upper-case extension must lead to the same icon as the lower-case one.
    EXPECT_EQ(icon, images.GetFileImageIndex("photo.jpg"));
    EXPECT_EQ(cached, icon);
    // Looked up once: the kept index answers, whatever the name is now.
    file->Name = u"notes.txt";
    EXPECT_EQ(RowImageIndex(file, images, cached), icon);
}

}  // namespace
