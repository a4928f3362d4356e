/*
 * Runs a shell-backed image list through its types, standard icons, additional images, sizes and
 * deferred loading. The fixture tests install a scripted service first, then construct a list,
 * which reads the file types and standard icons from it. Each icon has its own solid colour, so
 * one cell pixel shows which icon landed at an index, and the service's request log shows what was
 * asked and how often. The desktop tests install no script and check the machine's own types and
 * icons with looser bounds, the last one through a painted window.
 */
#include <gtest/gtest.h>

#include <QLocale>

#include <memory>
#include <string>
#include <vector>

#include "../ui/UITestSupport.h"
#include "controls/TwSysImageList.h"
#include "ui/ExtCtrls.h"
#include "ui/Grab.h"
#include "../ui/PixelMap.h"
#include "ui/ShellFileInfo.h"

namespace {

constexpr TColor clLime = RGB(0, 255, 0);
constexpr TColor clYellow = RGB(255, 255, 0);
constexpr TColor clTeal = RGB(0, 128, 128);
constexpr TColor clOlive = RGB(128, 128, 0);

// The pixel of a picture as 0xAARRGGBB.
uint32_t PixelOf(const TBitmap& Bitmap, int32_t X, int32_t Y) {
    // Reads the row as 32-bit pixels, so X counts pixels, not bytes, and must lie inside the
    // bitmap.
    return reinterpret_cast<const uint32_t*>(Bitmap.ScanLine(Y))[X];
}
// TColor keeps red in its low byte while the bitmaps keep it in bits 16 to 23, so the two ends
// swap. clYellow, 0x00FFFF as a TColor, becomes 0xFFFFFF00. Alpha is full, so a match also proves
// the pixel opaque.
uint32_t Argb(TColor Color) {
    return 0xFF000000u | (GetRValue(Color) << 16) | (GetGValue(Color) << 8) | GetBValue(Color);
}

// The pixel (X, Y) of picture Index of the list.
uint32_t CellPixel(const TCustomImageList& List, int32_t Index, int32_t X, int32_t Y) {
    TBitmap cell;
    // ASSERT_TRUE cannot be used in a function that returns a value. A failure is recorded here
    // and the function goes on, hence the check for an empty cell below.
    EXPECT_TRUE(List.GetBitmap(Index, &cell));
    // 0 has no alpha, so it can never equal a colour made by Argb and the caller's comparison
    // fails too.
    return cell.Empty() ? 0 : PixelOf(cell, X, Y);
}

class TwSysImageListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be in place before a test constructs its list, because the constructor already
        // enumerates the types and asks for the standard icons.
        Shell = std::make_shared<TScriptedShellFileInfo>();
        // Five entries make four types: the two "HTML document" texts are identical and share one,
        // while "plain text" and "Plain text" differ in case and stay apart.
        Shell->Types = {{"HTML document", ".htm"},
                        {"plain text", ".txt"},
                        {"JPEG image", ".jpg"},
                        {"HTML document", ".HTML"},
                        {"Plain text", ".TXT2"}};
        // Neither .txt nor .HTML has an icon here. The first gives the tests a type whose fetch
        // fails; the second means the HTML picture can only come from .htm.
        Shell->Icons = {{"/", clTeal},
                        {TScriptedShellFileInfo::ClosedFolder, clYellow},
                        {TScriptedShellFileInfo::OpenFolder, clOlive},
                        {"dummy.gmncvsgs", clWhite},
                        {".htm", clRed},
                        {".jpg", clBlue},
                        {".TXT2", clLime}};
        SetShellFileInfoService(Shell);
    }
    // Takes the script out again, so tests outside this fixture do not run against it.
    void TearDown() override { SetShellFileInfoService(nullptr); }

    int32_t TypeNamed(const TTwSysImageList& List, const std::string& Name) {
        for (int32_t n = 0; n < List.GetTypesCount(); ++n)
            if (List.GetTypeName(n) == Name) return n;
        return -1;
    }
    // Icon requests whose name is Name.
    int32_t Asked(const std::string& Name) {
        // Names are compared with their case, so .htm and .HTML are counted apart. The count
        // covers the time since the log was last cleared.
        int32_t count = 0;
        for (const auto& request : Shell->Requests) count += request.Name == Name;
        return count;
    }

    std::shared_ptr<TScriptedShellFileInfo> Shell;
};

TEST_F(TwSysImageListTest, TypesSortedByDescriptionAndGroupedByExactText) {
    TTwSysImageList list(nullptr);
    EXPECT_EQ(Shell->EnumCalls, 1);
    ASSERT_EQ(list.GetTypesCount(), 4);
    // Byte order would put "Plain text" before "plain text", as capitals sort first; the expected
    // order is the reverse.
    EXPECT_EQ(list.GetTypeName(0), "HTML document");
    EXPECT_EQ(list.GetTypeName(1), "JPEG image");
    EXPECT_EQ(list.GetTypeName(2), "plain text");
    EXPECT_EQ(list.GetTypeName(3), "Plain text");
    ASSERT_EQ(list.GetTypeExtensionsCount(0), 2);
    EXPECT_EQ(list.GetTypeExtension(0, 0), ".htm");
    EXPECT_EQ(list.GetTypeExtension(0, 1), ".HTML");
    EXPECT_EQ(list.GetTypeExtension(3, 0), ".TXT2");

    // Lookup by file name ignores case, although grouping by description does not. Only the last
    // dot of the last path part counts: the dot in dir.d is passed over, and x.htm.jpg is a JPEG.
    EXPECT_EQ(list.GetFileTypeName("a.HtMl"), "HTML document");
    EXPECT_EQ(list.GetFileTypeName("dir.d/report.txt2"), "Plain text");
    EXPECT_EQ(list.GetFileTypeName("x.htm.jpg"), "JPEG image");
    const int32_t jpeg = list.GetFileImageIndex("A.JPG");
    EXPECT_GE(jpeg, 0);
    // A lookup by file and one by type must end at the same stored picture, not at two copies.
    EXPECT_EQ(jpeg, list.GetTypeImageIndex(1));
    EXPECT_EQ(CellPixel(list, jpeg, 5, 5), Argb(clBlue));

    const int32_t unknown = list.GetStandardImageIndex(TTwSysImageList::siUnknownFile);
    EXPECT_GE(unknown, 0);
    // No extension, an unregistered one, a bare dot, a dot only in the directory and an empty name
    // all fall back to the unknown-file picture, with no type name.
    for (const char* name : {"noext", "x.unknown", "a.", "folder.htm/readme", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(list.GetFileImageIndex(name), unknown);
        EXPECT_EQ(list.GetFileTypeName(name), "");
    }

    // Out of range: nothing, never a read past the arrays.
    EXPECT_EQ(list.GetTypeName(4), "");
    EXPECT_EQ(list.GetTypeName(-1), "");
    EXPECT_EQ(list.GetTypeExtensionsCount(9), 0);
    EXPECT_EQ(list.GetTypeExtension(0, 2), "");
    EXPECT_EQ(list.GetTypeExtension(7, 0), "");
    EXPECT_EQ(list.GetTypeImageIndex(4), -1);
    EXPECT_EQ(list.GetTypeImageIndex(-1), -1);
    // The standard kinds are 0 to 3, so 4 is the first one out of range.
    EXPECT_EQ(list.GetStandardImageIndex(4), -1);
}

TEST_F(TwSysImageListTest, TypeIconsAreFetchedOnFirstUseAndAgainAfterReload) {
    TTwSysImageList list(nullptr);
    // Building the list asks for no type icon; the counts below rely on starting from zero.
    for (const auto& [description, extension] : Shell->Types) EXPECT_EQ(Asked(extension), 0) << extension;
    int32_t changes = 0;
    TChangeLink link;
    link.OnChange = [&](TComponent*) { ++changes; };
    list.RegisterChanges(&link);

    const int32_t count = list.GetCount();
    const int32_t html = list.GetTypeImageIndex(0);
    // A fetched picture is appended, so its index is the count from before the call. This also
    // holds when GetTypeImageIndex is the call that does the fetching.
    EXPECT_EQ(html, count);
    EXPECT_EQ(list.GetCount(), count + 1);
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(Asked(".htm"), 1);
    // Refers into the log itself, so it is read before any later call that could add a request.
    const auto& request = Shell->Requests.back();
    EXPECT_EQ(request.Attributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(request.Flags, SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES);
    // Any extension of the type leads to the picture already fetched through its first one, .htm,
    // so .HTML is never asked for.
    EXPECT_EQ(list.GetFileImageIndex("page.HTML"), html);
    EXPECT_EQ(list.GetTypeImageIndex(0), html);
    EXPECT_EQ(Asked(".htm"), 1);
    EXPECT_EQ(Asked(".HTML"), 0);

    // No icon: -1, nothing stored, asked again.
    EXPECT_EQ(list.GetTypeImageIndex(2), -1);
    EXPECT_EQ(list.GetFileImageIndex("notes.txt"), -1);
    EXPECT_EQ(Asked(".txt"), 2);
    EXPECT_EQ(changes, 1);
    Shell->Icons[".txt"] = clLime;
    // The earlier failures took up no index: HTML has count, so plain text gets count + 1.
    EXPECT_EQ(list.GetTypeImageIndex(2), count + 1);

    list.Reload();
    // Reload drops the fetched type pictures and keeps only the standard ones. Indices are then
    // given out again in order of first use, so one held from before a reload may no longer fit.
    EXPECT_EQ(list.GetCount(), count);
    EXPECT_EQ(list.GetTypeImageIndex(0), count);
    EXPECT_EQ(list.GetTypeImageIndex(2), count + 1);
    EXPECT_EQ(Asked(".htm"), 2);
    // Two failed fetches, one that succeeded, and one more after the reload.
    EXPECT_EQ(Asked(".txt"), 4);
    // The link is destroyed before the list, being declared after it, so it is unregistered while
    // both still exist.
    list.UnRegisterChanges(&link);
}

TEST_F(TwSysImageListTest, StandardImagesAtEverySize) {
    struct TCase {
        TTwSysImageListIconSize Size;
        int32_t Pixels;
        uint32_t SizeFlag;
    };
    TTwSysImageList list(nullptr);
    EXPECT_EQ(list.GetIconSize(), ilSmallIcons);
    EXPECT_EQ(list.GetTransparentColor(), 0);
    EXPECT_EQ(list.BkColor, clNone);
    EXPECT_EQ(list.DrawingStyle, dsNormal);
    // The list starts with small icons, so beginning with the largest makes every pass a real
    // change of size.
    for (const TCase& c : {TCase{ilExtraLargeIcons, 48, SHGFI_EXTRALARGEICON}, TCase{ilLargeIcons, 32, SHGFI_LARGEICON},
                           TCase{ilSmallIcons, 16, SHGFI_SMALLICON}}) {
        SCOPED_TRACE(c.Pixels);
        Shell->Requests.clear();
        list.SetIconSize(c.Size);
        EXPECT_EQ(Shell->Requests.size(), 4u);
        // Cleared again so that entries 0 to 3 checked below belong to the reload alone, not to
        // the size change.
        Shell->Requests.clear();
        list.Reload();
        EXPECT_EQ(list.GetIconSize(), c.Size);
        EXPECT_EQ(list.GetWidth(), c.Pixels);
        EXPECT_EQ(list.GetHeight(), c.Pixels);
        ASSERT_EQ(list.GetCount(), 4);
        // In the order of the kinds: drive, closed folder, open folder, unknown file.
        const uint32_t colours[4] = {Argb(clTeal), Argb(clYellow), Argb(clOlive), Argb(clWhite)};
        for (int32_t kind = 0; kind < 4; ++kind) {
            EXPECT_EQ(list.GetStandardImageIndex(kind), kind);
            // The last pixel of the cell shows that the icon fills the whole size and was not left
            // smaller in a corner.
            EXPECT_EQ(CellPixel(list, kind, c.Pixels - 1, c.Pixels - 1), colours[kind]);
        }
        // The drive by its name, the folders by their attributes alone.
        ASSERT_EQ(Shell->Requests.size(), 4u);
        EXPECT_EQ(Shell->Requests[0].Name, "/");
        EXPECT_EQ(Shell->Requests[0].Flags, SHGFI_ICON | c.SizeFlag);
        EXPECT_EQ(Shell->Requests[1].Attributes, FILE_ATTRIBUTE_DIRECTORY);
        EXPECT_EQ(Shell->Requests[1].Flags, SHGFI_ICON | c.SizeFlag | SHGFI_USEFILEATTRIBUTES);
        EXPECT_EQ(Shell->Requests[2].Flags, SHGFI_ICON | c.SizeFlag | SHGFI_USEFILEATTRIBUTES | SHGFI_OPENICON);
        EXPECT_EQ(Shell->Requests[3].Name, "dummy.gmncvsgs");
        EXPECT_EQ(Shell->Requests[3].Attributes, FILE_ATTRIBUTE_NORMAL);
    }

    // Pictures the shell cannot make stay -1; so does a file of unknown type.
    Shell->Icons.erase("dummy.gmncvsgs");
    Shell->Icons.erase("/");
    list.Reload();
    EXPECT_EQ(list.GetStandardImageIndex(TTwSysImageList::siDrive), -1);
    // With the drive missing, the closed folder moves up to index 0. A kind equals its index only
    // while all four icons exist, so callers must go through GetStandardImageIndex.
    EXPECT_EQ(list.GetStandardImageIndex(TTwSysImageList::siClosedFolder), 0);
    EXPECT_EQ(list.GetStandardImageIndex(TTwSysImageList::siOpenFolder), 1);
    EXPECT_EQ(list.GetStandardImageIndex(TTwSysImageList::siUnknownFile), -1);
    EXPECT_EQ(list.GetFileImageIndex("noext"), -1);
}

TEST_F(TwSysImageListTest, AdditionalImagesAreFramedOrCopied) {
    TImageList overlays(nullptr);
    overlays.SetSize(16, 16);
    overlays.AddMasked(qntest::Filled(16, 16, clRed).get(), clFuchsia);
    // The upper eight rows stay in the mask colour and become transparent; the lower eight are
    // blue.
    auto half = qntest::Filled(16, 16, clFuchsia);
    half->GetCanvas()->Brush.Color = clBlue;
    half->GetCanvas()->FillRect({0, 8, 16, 16});
    overlays.AddMasked(half.get(), clFuchsia);

    TTwSysImageList list(nullptr);
    // Fuchsia occurs in neither overlay's visible part, so the area around a framed picture can be
    // masked without losing any of it.
    list.SetTransparentColor(clFuchsia);
    list.SetIconSize(ilExtraLargeIcons);
    list.SetAdditionalImages(&overlays);
    // Four standard pictures, then the two overlays in their own order.
    ASSERT_EQ(list.GetCount(), 6);
    EXPECT_EQ(list.GetAdditionalImageIndex(0), 4);
    EXPECT_EQ(list.GetAdditionalImageIndex(1), 5);
    EXPECT_EQ(list.GetAdditionalImageIndex(2), -1);
    EXPECT_EQ(list.GetAdditionalImageIndex(-1), -1);

    // Bottom-left corner of the 48 x 48 cell; the rest transparent.
    TBitmap cell;
    ASSERT_TRUE(list.GetBitmap(4, &cell));
    EXPECT_EQ(PixelOf(cell, 0, 47), Argb(clRed));
    EXPECT_EQ(PixelOf(cell, 15, 32), Argb(clRed));
    EXPECT_EQ(PixelOf(cell, 0, 31) >> 24, 0u);
    EXPECT_EQ(PixelOf(cell, 16, 47) >> 24, 0u);
    EXPECT_EQ(PixelOf(cell, 47, 47) >> 24, 0u);
    // The overlay's own transparent part stays transparent.
    ASSERT_TRUE(list.GetBitmap(5, &cell));
    // The overlay starts at row 48 - 16 = 32 and its blue half eight rows later, so row 39 is
    // still clear and row 40 is blue.
    EXPECT_EQ(PixelOf(cell, 0, 39) >> 24, 0u);
    EXPECT_EQ(PixelOf(cell, 0, 40), Argb(clBlue));

    // Drawn over a canvas: the pictures over their cells, the canvas elsewhere.
    auto canvas = qntest::Filled(96, 48, clWhite);
    list.Draw(canvas->GetCanvas(), 0, 0, 4);
    list.Draw(canvas->GetCanvas(), 48, 0, 5);
    const qntest::TLegend legend = {{clWhite, '.'}, {clRed, 'R'}, {clBlue, 'B'}};
    const auto map = qntest::PixelMap(*canvas, 96, 48, legend);
    // Row 31 lies just above both overlays. From row 32 the red one shows in columns 0 to 15, and
    // from row 40 the blue one joins it in columns 48 to 63, where the second cell begins.
    EXPECT_EQ(map[31], std::string(96, '.'));
    EXPECT_EQ(map[32], std::string(16, 'R') + std::string(80, '.'));
    EXPECT_EQ(map[39], std::string(16, 'R') + std::string(80, '.'));
    EXPECT_EQ(map[40], std::string(16, 'R') + std::string(32, '.') + std::string(16, 'B') + std::string(32, '.'));
    EXPECT_EQ(map[47], map[40]);

    // A change inside the additional list rebuilds this one.
    overlays.AddMasked(qntest::Filled(16, 16, clLime).get(), clFuchsia);
    ASSERT_EQ(list.GetCount(), 7);
    EXPECT_EQ(list.GetAdditionalImageIndex(2), 6);
    EXPECT_EQ(CellPixel(list, 6, 0, 47), Argb(clLime));
    overlays.Delete(0);
    ASSERT_EQ(list.GetCount(), 6);
    // With the red overlay deleted, the half-blue one becomes overlay 0 and moves to index 4; row
    // 40 is its first blue row.
    EXPECT_EQ(CellPixel(list, list.GetAdditionalImageIndex(0), 0, 40), Argb(clBlue));

    // Gone with the list it copied from; rebuilding then copies nothing.
    {
        TImageList gone(nullptr);
        gone.SetSize(48, 48);
        list.SetAdditionalImages(&gone);
        EXPECT_EQ(list.GetAdditionalImages(), &gone);
    }
    EXPECT_EQ(list.GetAdditionalImages(), nullptr);
    list.Reload();
    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_EQ(list.GetAdditionalImageIndex(0), -1);
}

TEST_F(TwSysImageListTest, AdditionalImagesOfTheListsSizeAreCopiedAsTheyAre) {
    TImageList overlays(nullptr);
    overlays.SetSize(48, 48);
    auto picture = qntest::Filled(48, 48, clFuchsia);
    picture->GetCanvas()->Brush.Color = clBlue;
    picture->GetCanvas()->FillRect({10, 0, 20, 5});
    picture->GetCanvas()->Brush.Color = clBlack;
    picture->GetCanvas()->FillRect({0, 40, 5, 48});
    overlays.AddMasked(picture.get(), clFuchsia);

    TTwSysImageList list(nullptr);  // black framing colour: black still shows when copied
    list.SetIconSize(ilExtraLargeIcons);
    list.SetAdditionalImages(&overlays);
    ASSERT_EQ(list.GetAdditionalImageIndex(0), 4);
    TBitmap cell;
    ASSERT_TRUE(list.GetBitmap(4, &cell));
    // The blue rectangle covers columns 10 to 19 and rows 0 to 4: two of its corners are checked
    // here, and (20, 4) just outside it below. Its place at the top shows that nothing was shifted
    // to the bottom-left.
    EXPECT_EQ(PixelOf(cell, 10, 0), Argb(clBlue));
    EXPECT_EQ(PixelOf(cell, 19, 4), Argb(clBlue));
    EXPECT_EQ(PixelOf(cell, 0, 47), Argb(clBlack));
    EXPECT_EQ(PixelOf(cell, 20, 4) >> 24, 0u);
    EXPECT_EQ(PixelOf(cell, 47, 47) >> 24, 0u);

    // The list does not take itself or loop with another list.
    list.SetAdditionalImages(&list);
    // A refused assignment leaves the earlier list in place instead of clearing it.
    EXPECT_EQ(list.GetAdditionalImages(), &overlays);
    TTwSysImageList other(nullptr);
    other.SetIconSize(ilExtraLargeIcons);
    other.SetAdditionalImages(&list);
    list.SetAdditionalImages(&other);
    EXPECT_EQ(other.GetAdditionalImages(), &list);
    EXPECT_EQ(list.GetAdditionalImages(), &overlays);
    // The other list copies all five pictures of this one, four standard and one overlay, behind
    // its own four. Additional picture 4 is therefore at 4 + 4 = 8.
    EXPECT_EQ(other.GetAdditionalImageIndex(4), 8);
}

TEST_F(TwSysImageListTest, PropertiesSetWhileLoadingBuildOnce) {
    TTwSysImageList list(nullptr);
    // Forgets the requests made by the constructor, so that only those caused by the setters and
    // EndLoading are counted.
    Shell->Requests.clear();
    list.BeginLoading();
    list.SetIconSize(ilLargeIcons);
    list.SetTransparentColor(clFuchsia);
    EXPECT_TRUE(Shell->Requests.empty());
    list.EndLoading();
    // Four requests mean one build; a build for each of the two setters would have made eight.
    EXPECT_EQ(Shell->Requests.size(), 4u);
    EXPECT_EQ(list.GetWidth(), 32);
    // Rebuilding the pictures does not enumerate the types again.
    EXPECT_EQ(Shell->EnumCalls, 1);
}

// The desktop's own MIME database and icon theme, as scripts/setup installs them.
TEST(TwSysImageListDesktop, TypesAndIconsOfTheMachine) {
    // The English descriptions whatever the user's language.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Constructed while German is the default, since the descriptions are read at that point. The
    // next check shows that the constructor leaves the default locale as it found it.
    TTwSysImageList list(nullptr);
    EXPECT_EQ(QLocale().language(), QLocale::German);
    // Restored before the first ASSERT, which could otherwise leave the test early with German
    // still set for later ones.
    QLocale::setDefault(QLocale::system());
    EXPECT_GT(list.GetTypesCount(), 100);
    // The position depends on what the machine has installed, so the type is searched for by its
    // description.
    const int32_t html = [&] {
        for (int32_t n = 0; n < list.GetTypesCount(); ++n)
            if (list.GetTypeName(n) == "HTML document") return n;
        return -1;
    }();
    ASSERT_GE(html, 0);
    EXPECT_GE(list.GetTypeExtensionsCount(html), 2);
    EXPECT_EQ(list.GetFileTypeName("x.htm"), "HTML document");
    EXPECT_EQ(list.GetFileTypeName("y.html"), "HTML document");
    EXPECT_EQ(list.GetFileTypeName("photo.JPG"), "JPEG image");
    const int32_t icon = list.GetFileImageIndex("x.htm");
    EXPECT_GE(icon, 0);
    EXPECT_EQ(list.GetFileImageIndex("y.html"), icon);
    EXPECT_GE(list.GetFileImageIndex("photo.JPG"), 0);
    // The types' own pictures, not the unknown file's.
    const auto differ = [&](int32_t A, int32_t B) {
        TBitmap a, b;
        // A picture that cannot be read counts as no difference, so the expectations below fail
        // instead of passing by accident.
        if (!list.GetBitmap(A, &a) || !list.GetBitmap(B, &b)) return false;
        for (int32_t y = 0; y < a.GetHeight(); ++y)
            for (int32_t x = 0; x < a.GetWidth(); ++x)
                if (PixelOf(a, x, y) != PixelOf(b, x, y)) return true;
        return false;
    };
    const int32_t unknown = list.GetStandardImageIndex(TTwSysImageList::siUnknownFile);
    EXPECT_TRUE(differ(icon, unknown));
    EXPECT_TRUE(differ(list.GetFileImageIndex("photo.JPG"), unknown));
    EXPECT_TRUE(differ(icon, list.GetFileImageIndex("photo.JPG")));

    for (const auto size : {ilSmallIcons, ilLargeIcons, ilExtraLargeIcons}) {
        // A new size rebuilds the list, so the indices found before the loop are not used again
        // and each one is looked up afresh.
        list.SetIconSize(size);
        const int32_t pixels = list.GetWidth();
        SCOPED_TRACE(pixels);
        for (int32_t kind = 0; kind < 4; ++kind) {
            SCOPED_TRACE(kind);
            const int32_t index = list.GetStandardImageIndex(kind);
            ASSERT_GE(index, 0);
            TBitmap cell;
            ASSERT_TRUE(list.GetBitmap(index, &cell));
            ASSERT_EQ(cell.GetWidth(), pixels);
            int32_t visible = 0;
            for (int32_t y = 0; y < pixels; ++y)
                for (int32_t x = 0; x < pixels; ++x) visible += (PixelOf(cell, x, y) >> 24) > 0;
            // At least partly opaque pixels must cover more than an eighth of the cell, for
            // example over 32 of 256 at 16 pixels. That rules out an empty picture without fixing
            // the theme's look.
            EXPECT_GT(visible, pixels * pixels / 8);
        }
        // The standard pictures hold 0 to 3, so 4 or more means the type has its own picture at
        // this size and not the unknown file's.
        EXPECT_GE(list.GetFileImageIndex("x.htm"), 4);
    }
}

// The desktop's pictures in a window: drive, folders, unknown file, then
// the HTML, JPEG and plain-text icons, each over a white cell.
TEST(TwSysImageListDesktop, IconsShowInAWindow) {
    qntest::Settle();
    TTwSysImageList list(nullptr);
    list.SetIconSize(ilExtraLargeIcons);
    std::vector<int32_t> shown;
    // All indices are fetched before the form exists, so the paint handler only draws and never
    // makes the list grow.
    for (int32_t kind = 0; kind < 4; ++kind) shown.push_back(list.GetStandardImageIndex(kind));
    for (const char* name : {"page.htm", "photo.jpg", "notes.txt"}) shown.push_back(list.GetFileImageIndex(name));
    for (int32_t index : shown) ASSERT_GE(index, 0);

    TForm form(nullptr);
    form.SetBounds(20, 20, 420, 120);
    auto* box = new TPaintBox(&form);
    box->SetParent(&form);
    box->SetBounds(0, 0, 7 * 56, 56);
    // The handler captures locals by reference; the list and the indices are declared before the
    // form and so outlive it.
    box->OnPaint = [&](TComponent*) {
        TCanvas* canvas = box->GetCanvas();
        canvas->Brush.Color = clWhite;
        canvas->FillRect({0, 0, 7 * 56, 56});
        // A 48-pixel icon in a 56-pixel cell leaves a margin of 4 on each side: icon 2 starts at 2
        // * 56 + 4 = 116.
        for (size_t n = 0; n < shown.size(); ++n) list.Draw(canvas, static_cast<int32_t>(n) * 56 + 4, 4, shown[n]);
    };
    form.Show();
    qntest::Settle();
    const std::string png = ::testing::TempDir() + "system-image-list.png";
    EXPECT_TRUE(GrabControlToPNG(&form, png));
    const TGrabbedImage picture = GrabControl(&form);
    for (size_t n = 0; n < shown.size(); ++n) {
        SCOPED_TRACE(n);
        const int32_t left = static_cast<int32_t>(n) * 56;
        // The gap around the icon is the box's white; the icon's middle is not.
        EXPECT_EQ(picture.Pixel(left + 1, 1) & 0xFFFFFF, 0xFFFFFFu);
        // Counts pixels that are not white, so white parts of an icon do not add to it. More than
        // 288 of the 2304 must differ.
        int32_t drawn = 0;
        for (int32_t y = 4; y < 52; ++y)
            for (int32_t x = left + 4; x < left + 52; ++x) drawn += (picture.Pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
        EXPECT_GT(drawn, 48 * 48 / 8);
    }
}

}  // namespace
