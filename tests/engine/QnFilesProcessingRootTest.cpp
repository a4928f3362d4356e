// The files root: the build's order over the built-in processors and the
// adapters, what a cancel or an exception leaves, its stored form and report,
// the totals and filters over volumes, and the shortening of long paths.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/QnEngine.h"
#include "engine/files/FileNodesFixture.h"
#include "engine/base/QnUtils.h"
#include "engine/fat/QnFATfsFolderReader.h"
#include "engine/files/QnFilesProcessingCompare.h"
#include "engine/ntfs/QnNTfsFileReader.h"
#include "support/TestSupport.h"

using Bytes = std::vector<uint8_t>;
using enginetest::TAdaptersScope;
using enginetest::TDeviceMapScope;
using enginetest::TProcessorsScope;

namespace {

// With 512-byte sectors this makes an image of 153,600 bytes. The count passes 256, so the
// one-byte stamp in TScannedEngine wraps: sectors 0 and 256 both get 0.
constexpr uint32_t kSectors = 300;

// What the stand-ins saw, in order; and what they are told to do.
struct TBuildLog {
    std::vector<std::string> Calls;
    std::string CancelIn;  // the stand-in that sets Cancel
    std::string ThrowIn;   // the stand-in that raises
    Bytes FirstSector;     // read by the FAT stand-in through the build's stream
    int64_t StreamSize = -1;
};
TBuildLog Log;

// Common body of the two processors and the adapters. The call is logged first and the volume is
// added before the raise or the cancel, so an interrupted build has a partial tree that it must
// drop.
void StandIn(const std::string& Name, TFiles& Files, TStream64& Stream, bool& Cancel) {
    Log.Calls.push_back(Name);
    if (Name == "FAT") {
        Log.StreamSize = Stream.GetSize();
        // The buffer starts as zeros, so a read that delivers nothing differs from the image,
        // whose first sector holds 0x5A at byte 3.
        Log.FirstSector.assign(512, 0);
        Stream.SetPosition(0);
        Stream.Read64(Log.FirstSector.data(), 512);
    }
    auto* v = NewStaticChild<TTestVolume>(Files);
    AddFolder(*v, std::u16string(Name.begin(), Name.end()).c_str());
    if (Name == Log.ThrowIn) throw Exception("stand-in failed");
    if (Name == Log.CancelIn) Cancel = true;
}

// The inputs other than the tree, the stream and the cancel flag are ignored: the tests look at
// order and cleanup, not at what a real processor finds.
TFilesProcessors StandInProcessors() {
    TFilesProcessors p;
    p.ProcessFAT = [](TFiles& F, TStream64& S, TScanResult&, TPartitions&, const TEngineProgress&, bool& Cancel) {
        StandIn("FAT", F, S, Cancel);
    };
    p.ProcessNTFS = [](TFiles& F, TStream64& S, TScanResult&, TPartitions&, const TEngineProgress&, bool& Cancel) {
        StandIn("NTFS", F, S, Cancel);
    };
    return p;
}

// N gives both the adapter's id and its name in the log, so two instances of the template act as
// two distinct adapters.
template <int N>
class TStandInFilesAdapter : public TCustomFilesProcessingAdapter {
public:
    using TCustomFilesProcessingAdapter::TCustomFilesProcessingAdapter;
    // Logging the release makes an adapter's lifetime visible in Calls, both when its turn ends
    // and when an exception leaves ExtractFiles.
    ~TStandInFilesAdapter() override { Log.Calls.push_back("free A" + std::to_string(N)); }
    uint32_t AdapterId() const override { return 0x51000000u + N; }
    void ExtractFiles(TStream64& Stream, TScanResult*, TPartitions*, const TEngineProgress&, bool& Cancel) override {
        StandIn("A" + std::to_string(N), *FOwner, Stream, Cancel);
    }
};

// Offers a class for the file step only; the scan and partition classes are null. Its id has to be
// the same as that of the files adapter with the same N.
template <int N>
class TStandInFSAdapter : public TCustomFSAdapter {
public:
    uint32_t AdapterId() const override { return 0x51000000u + N; }
    std::string FileSystem() const override { return "StandIn" + std::to_string(N); }
    TScanAdapterClass ScanAdapterClass() const override { return nullptr; }
    TPartitionsAdapterClass PartitionsAdapterClass() const override { return nullptr; }
    TFilesProcessingAdapterClass FilesProcessingAdapterClass() const override {
        // The lambda captures nothing, N being a compile-time value, and hands the new adapter
        // over to the caller, whose release of it is what the log shows.
        return [](TFiles* Owner) -> std::unique_ptr<TCustomFilesProcessingAdapter> {
            return std::make_unique<TStandInFilesAdapter<N>>(Owner);
        };
    }
};

// An engine over one stamped drive of the device map, scanned and searched,
// so that the candidates name that drive.
struct TScannedEngine {
    // Members are destroyed in reverse order: the engine goes first, then the map variable, and
    // the folder with the image last. Moving Dir further down would take the files away while the
    // others still exist.
    qntest::TempDir Dir;
    Bytes Image;
    std::unique_ptr<TDeviceMapScope> Map;
    std::unique_ptr<TEngine> Engine = NewStatic<TEngine>();

    TScannedEngine() {
        Image.assign(size_t(kSectors) * 512, 0);
        // The stamp is the low byte of the sector number: sector 5 gets 5, sector 299 gets 43.
        for (uint32_t s = 0; s < kSectors; ++s) Image[size_t(s) * 512 + 7] = uint8_t(s);
        Image[3] = 0x5A;
        qntest::WriteFileBytes(Dir.File("disk.img"), Image);
        Map = std::make_unique<TDeviceMapScope>(Dir, std::vector<std::string>{"drive 0 \"" + Dir.File("disk.img") +
                                                                              "\" sector=512"});
        // The drive is put into the tree by hand, not enumerated, so its interface name, sector
        // count and sector size must agree with the map line above.
        auto* d = NewStaticChild<TST_PhysicalDrive>(*NewStaticChild<TST_PhysicalDrives>(*Engine->GetDrives()));
        d->NTInterface = "\\\\.\\PhysicalDrive0";
        d->SectCnt = kSectors;
        d->SectorSize = d->DeviceSectorSize = 512;
        // Items are addressed through the index, so it is built after the drive's fields are set
        // and before GetItemIdByIndex below.
        Engine->GetDrives()->CreateIndex(false);
        bool cancelled = false;
        const TRawFilesCheckersArray none;
        // EXPECT and not ASSERT, because a fatal assertion returns from its function in a way a
        // constructor does not allow.
        EXPECT_TRUE(Engine->ScanDrive(Engine->GetDrives()->GetItemIdByIndex(0), cancelled, {}, &none, {}));
        // No nets are given. The step is still needed, since ProcessPartitions opens the drive
        // that the candidates name.
        Engine->SearchPartitions(nullptr, nullptr, {});
    }
};

// Gives one entry per child, and an empty name for a child without a volume or root folder, so a
// stray child shows up in the comparison instead of vanishing.
std::vector<std::string> VolumeNames(TFiles& F) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < F.GetChildrensCount(); ++i) {
        auto* v = F.GetVolume(i);
        WideString n;
        if (v != nullptr && v->GetRootFolder() != nullptr) v->GetRootFolder()->GetName(n);
        names.emplace_back(n.begin(), n.end());
    }
    return names;
}

}  // namespace

TEST(FilesBuild, ProcessorsThenAdaptersInRegistryOrder) {
    RegisterTestNodeClasses();
    TScannedEngine s;
    TProcessorsScope processors(StandInProcessors());
    TAdaptersScope adapters({FSAdapterClassOf<TStandInFSAdapter<1>>(), FSAdapterClassOf<TStandInFSAdapter<2>>()});
    Log = {};
    std::vector<int32_t> codes;
    TEngineProgress progress = [&](int32_t Code, int64_t, int64_t, const std::string&, bool&) { codes.push_back(Code); };
    // Starts as true so that the false expected below must have been written by the build.
    bool cancelled = true;
    ASSERT_TRUE(s.Engine->ProcessPartitions(cancelled, progress));
    EXPECT_FALSE(cancelled);
    // "free A1" stands before "A2": an adapter is released before the next one does its work.
    EXPECT_EQ(Log.Calls, (std::vector<std::string>{"FAT", "NTFS", "A1", "free A1", "A2", "free A2"}));
    TFiles& files = *s.Engine->GetFiles();
    EXPECT_EQ(VolumeNames(files), (std::vector<std::string>{"FAT", "NTFS", "A1", "A2"}));
    // The processors read the drive item through one stream over all of it.
    EXPECT_EQ(Log.StreamSize, int64_t(kSectors) * 512);
    EXPECT_EQ(Log.FirstSector, Bytes(s.Image.begin(), s.Image.begin() + 512));
    // The build's identity; the name shortening ran last.
    EXPECT_EQ(files.GetDiskId(), s.Engine->GetDrives()->GetItemIdByIndex(0));
    EXPECT_EQ(files.GetScanResultId(), s.Engine->GetScanResult()->ScanId());
    EXPECT_EQ(files.GetPartitionsId(), s.Engine->GetPartitions()->PartitionsId());
    EXPECT_NE(files.GetFilesId(), TGUID{});
    EXPECT_EQ(files.GetMaxRAWFileSize(), DEFAULT_MAX_RAW_FILE_SIZE);
    // Guards the call of back() below, which is undefined on an empty vector.
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), EP_FILES_CHECKING_MAX_PATH);
    // A second build gives a new tree identity.
    const TGUID first = files.GetFilesId();
    ASSERT_TRUE(s.Engine->ProcessPartitions(cancelled, {}));
    EXPECT_NE(files.GetFilesId(), first);
    // Four and not eight: the second build replaces the volumes of the first. The reference taken
    // before it still holds, as the files root itself stays.
    EXPECT_EQ(files.GetVolumesCount(), 4);
}

TEST(FilesBuild, CancelOrExceptionLeavesAnEmptyTree) {
    RegisterTestNodeClasses();
    TScannedEngine s;
    TProcessorsScope processors(StandInProcessors());
    TAdaptersScope adapters({FSAdapterClassOf<TStandInFSAdapter<1>>(), FSAdapterClassOf<TStandInFSAdapter<2>>()});
    struct TCase {
        const char* CancelIn;
        const char* ThrowIn;
        std::vector<std::string> Calls;
    };
    const TCase cases[] = {
        // Cancelling in the NTFS processor leaves no FAT volume behind either.
        {"NTFS", "", {"FAT", "NTFS"}},
        {"A1", "", {"FAT", "NTFS", "A1", "free A1"}},
        {"FAT", "", {"FAT"}},
        {"", "NTFS", {"FAT", "NTFS"}},
        // A raising adapter is freed.
        {"", "A2", {"FAT", "NTFS", "A1", "free A1", "A2", "free A2"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.CancelIn) + "/" + c.ThrowIn);
        // The reset also clears the orders of the previous row, so the new ones have to be set
        // after it.
        Log = {};
        Log.CancelIn = c.CancelIn;
        Log.ThrowIn = c.ThrowIn;
        bool cancelled = false;
        if (*c.ThrowIn != 0) {
            EXPECT_THROW(s.Engine->ProcessPartitions(cancelled, {}), Exception);
        } else {
            // The result is true even for a cancelled build; only the flag tells the two apart.
            // False is kept for a drive that is not found.
            EXPECT_TRUE(s.Engine->ProcessPartitions(cancelled, {}));
            EXPECT_TRUE(cancelled);
        }
        EXPECT_EQ(Log.Calls, c.Calls);
        EXPECT_EQ(s.Engine->GetFiles()->GetChildrensCount(), 0);
        // An empty tree still counts as ready after a cancel or an exception.
        EXPECT_TRUE(s.Engine->GetFiles()->GetReady());
    }
    // The streams of the failed builds are gone: a build still works.
    Log = {};
    // Without the reset above, the last row's order would make A2 raise again here.
    bool cancelled = true;
    EXPECT_TRUE(s.Engine->ProcessPartitions(cancelled, {}));
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(s.Engine->GetFiles()->GetVolumesCount(), 4);
}

TEST(FilesBuild, WithoutInputsTheTreeIsEmpty) {
    TProcessorsScope processors(StandInProcessors());
    Log = {};
    auto f = NewStatic<TFiles>();
    TMemoryStream64 disk(Bytes(4096, 0));
    // With neither scan result nor candidates the processors are not called, yet the build still
    // stamps the tree with its disk id, a new files id and the options.
    f->ExtractFiles_Streamed({1, 2}, disk, nullptr, nullptr, true, true, true, true, 77, {});
    EXPECT_TRUE(Log.Calls.empty());
    EXPECT_EQ(f->GetChildrensCount(), 0);
    EXPECT_NE(f->GetFilesId(), TGUID{});
    EXPECT_EQ(f->GetDiskId(), (TItemID{1, 2}));
    EXPECT_EQ(f->GetMaxRAWFileSize(), 77);
    EXPECT_TRUE(f->GetFATSpecialXPDelFilesCase());
    for (bool b : {f->GetFilterShowDeleted(), f->GetFilterShowNormal(), f->GetFilterShowRaw(),
                   f->GetFilterShowUnknown()})
        EXPECT_FALSE(b);
    // No drive tree, or candidates naming nothing: false, nothing built.
    bool cancelled = true;
    // The calls differ in what is missing: the first has no drive tree, the second has one, but
    // its new candidates name no item.
    auto drives = NewStatic<TDrives>();
    auto partitions = NewStatic<TPartitions>();
    EXPECT_FALSE(f->ExtractFiles(nullptr, nullptr, partitions.get(), true, true, true, false, 1, {}, cancelled));
    EXPECT_FALSE(f->ExtractFiles(drives.get(), nullptr, partitions.get(), true, true, true, false, 1, {}, cancelled));
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(Log.Calls.empty());
    // The id set by the streamed build above is gone: a refused build does not leave the identity
    // of the earlier one behind.
    EXPECT_EQ(f->GetFilesId(), TGUID{});
}

TEST(FilesRoot, TotalsAndFiltersOverVolumes) {
    RegisterTestNodeClasses();
    auto f = NewStatic<TFiles>();
    for (int i = 0; i < 2; ++i) {
        auto* v = NewStaticChild<TTestVolume>(*f);
        TTestFolder* root = AddFolder(*v, u"R");
        // The selected files are 100 and 200 bytes long, one in each volume. This gives the count
        // 2, the sum 300 and the maximum 200 below; the 7-byte files are not selected and add
        // nothing.
        AddFile(*root, u"a", 100 * (i + 1))->Selected = true;
        AddFile(*root, u"b", 7);
        CountBottomUp(*root);
    }
    EXPECT_EQ(f->GetVolumesCount(), 2);
    EXPECT_EQ(f->GetCFilesCount(), 2u);
    EXPECT_EQ(f->GetCFilesSize(), 300);
    EXPECT_EQ(f->GetMaxFileSizeSelected(), 200);
    EXPECT_FALSE(f->GetEncryptedFilesSelected());
    // The root's setter reaches both volumes, hence the filtered count of 0.
    f->SetFilterShowNormal(false);
    EXPECT_FALSE(f->GetFilterShowNormal());
    EXPECT_EQ(f->GetFilteredFilesCount(), 0u);
    // Set on one volume directly, past the root. The root's getter then answers true, as one
    // showing volume is enough, and only this volume's files count: 200 + 7 = 207 bytes.
    f->GetVolume(1)->FFilterShowNormal = true;
    EXPECT_TRUE(f->GetFilterShowNormal());
    EXPECT_EQ(f->GetFilteredFilesCount(), 2u);
    EXPECT_EQ(f->GetFilteredFilesSize(), 207);
    EXPECT_TRUE(f->GetFilterShowDeleted());
    f->SetFilterShowDeleted(false);
    EXPECT_FALSE(f->GetFilterShowDeleted());
}

TEST(FilesRoot, StoredFormOfEveryVersionAndReport) {
    auto f = NewStatic<TFiles>();
    TMemoryStream64 disk(Bytes(512, 0));
    auto scan = NewStatic<TScanResult>();
    auto partitions = NewStatic<TPartitions>();
    // The flags are mixed and the XP case is on, so a loaded value can be told from the one preset
    // in the loop below.
    f->ExtractFiles_Streamed({0xAB, 0x01}, disk, scan.get(), partitions.get(), false, true, false, true, 1234, {});
    TMemoryStream own;
    f->SaveToStream(own);
    // Root 5, three options 3, limit 8, id 4+2, three GUIDs 48, name 4, quick
    // scan 1, its information 32, XP case 1.
    ASSERT_EQ(own.Bytes().size(), 5u + 3 + 8 + 6 + 48 + 4 + 1 + 32 + 1);

    // The same bytes serve for all versions because each older form is a prefix of the newer one:
    // version 0 reads 70 bytes, version 1 reads 107 and version 2 all 108.
    for (uint16_t version : {0, 1, 2}) {
        SCOPED_TRACE(version);
        auto g = NewStatic<TFiles>();
        // Preset to the opposite of the stored true, so that the flag shows whether the load
        // reached the last byte.
        g->SetFATSpecialXPDelFilesCase(false);
        TMemoryStream s(own.Bytes());
        // The callback answers with the same version for whatever class it is asked about.
        g->LoadFromStream(s, [version](const TStaticClass&) { return version; });
        EXPECT_EQ(g->GetDiskId(), (TItemID{0xAB, 0x01}));
        EXPECT_EQ(g->GetFilesId(), f->GetFilesId());
        EXPECT_FALSE(g->GetNeedToCheckDateOfFileDescriptors());
        EXPECT_FALSE(g->GetFATReadWholeCluster());
        EXPECT_EQ(g->GetMaxRAWFileSize(), 1234);
        // Older versions keep the XP case as it was.
        EXPECT_EQ(g->GetFATSpecialXPDelFilesCase(), version >= 2);
        const int32_t read = version == 0 ? 5 + 3 + 8 + 6 + 48 : version == 1 ? int32_t(own.Bytes().size()) - 1
                                                                               : int32_t(own.Bytes().size());
        EXPECT_EQ(s.GetPosition(), read);
        EXPECT_TRUE(g->GetReady());
    }

    TStaticReport report;
    f->WriteReport(report);
    const std::vector<std::string>& l = report.Strings();
    // Covers the fixed indexes used below, the highest of which is 13.
    ASSERT_GE(l.size(), 17u);
    EXPECT_EQ(l[1], "<Files>");
    EXPECT_EQ(l[4], "<FilesId>" + ScanIdToString(f->GetFilesId()) + "</FilesId>");
    EXPECT_EQ(l[5], "<options>");
    EXPECT_EQ(l[6], "<CheckDateOfFileDescriptors>false</CheckDateOfFileDescriptors>");
    EXPECT_EQ(l[9], "<MaxRAWFileSize>1234</MaxRAWFileSize>");
    // The id's bytes are written as two hex digits each in stored order, so {0xAB, 0x01} becomes
    // AB01.
    EXPECT_EQ(l[13], "<diskID>AB01</diskID>");
    EXPECT_EQ(l.back(), "</Files>");
    std::string text;
    for (const std::string& line : l) text += line + "\n";
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(text.c_str()));
}

// ---- name shortening ----

namespace {

std::u16string Repeat(char16_t C, size_t N) { return std::u16string(N, C); }

// The file lies in the last folder of the list. WantFolders needs as many entries as Folders,
// since the two are compared by position.
struct TTruncCase {
    const char* What;
    std::vector<std::u16string> Folders;  // root first
    std::u16string File;
    std::vector<std::u16string> WantFolders;
    std::u16string WantFile;
};

}  // namespace

TEST(FilesRoot, TruncateNamesTable) {
    RegisterTestNodeClasses();
    const std::u16string d10 = Repeat(u'd', 10);
    std::vector<std::u16string> twenty(20, d10);
    std::vector<std::u16string> deep{Repeat(u'R', 10)};
    // The root of 10 and twenty times a separator and 10 make 230 characters. A further separator
    // and the 21 of the file name give 252, one too many.
    deep.insert(deep.end(), twenty.begin(), twenty.end());
    // 126 one-character folders with 125 separators take 251 characters; the separator and the
    // file "a" bring it to 253. Nothing in the path is long enough to be cut.
    std::vector<std::u16string> ones(126, u"d");
    // A path is the folder names and the file name with one separator between them, and may have
    // 251 characters. In the tie row 2 + 1 + 124 + 1 + 124 = 252, so one character goes, from the
    // folder. In the last row the cut takes the "c", and the blank now at the end goes as well,
    // which leaves 250.
    const TTruncCase cases[] = {
        {"251 characters stay", {u"R"}, Repeat(u'a', 249), {u"R"}, Repeat(u'a', 249)},
        {"252 lose one", {u"R"}, Repeat(u'a', 250), {u"R"}, Repeat(u'a', 249)},
        {"a 4-character extension is kept", {u"R"}, Repeat(u'b', 246) + u".txt", {u"R"}, Repeat(u'b', 245) + u".txt"},
        {"a 20-character extension goes with the name", deep, u"a." + Repeat(u'x', 19), deep,
         u"a." + Repeat(u'x', 18)},
        {"a folder wins a tie", {u"RR", Repeat(u'D', 124)}, Repeat(u'F', 124), {u"RR", Repeat(u'D', 123)},
         Repeat(u'F', 124)},
        {"the deepest of equal folders wins",
         {u"RR", Repeat(u'A', 100), Repeat(u'B', 100)},
         Repeat(u'F', 47),
         {u"RR", Repeat(u'A', 100), Repeat(u'B', 99)},
         Repeat(u'F', 47)},
        {"names below 2 characters stay", ones, u"a", ones, u"a"},
        {"a blank before the cut goes too", {u"R"}, Repeat(u'a', 248) + u" c", {u"R"}, Repeat(u'a', 248)},
    };
    for (const TTruncCase& c : cases) {
        SCOPED_TRACE(c.What);
        auto f = NewStatic<TFiles>();
        auto* v = NewStaticChild<TTestVolume>(*f);
        std::vector<TTestFolder*> chain;
        // Walks down as the chain grows: the first folder becomes the volume's root, and each
        // later one the child of the one before.
        TStaticTree* at = v;
        for (const std::u16string& n : c.Folders) {
            chain.push_back(AddFolder(*at, n.c_str()));
            at = chain.back();
        }
        TTestFile* file = AddFile(*chain.back(), c.File.c_str(), 1);
        // Tied to the text of the row: rewording that row without this line would silently turn
        // the sub-folder checks off.
        const bool stuck = std::string(c.What) == "names below 2 characters stay";
        // Below a folder whose file could not be shortened, a sub-folder with
        // a long path of its own.
        TTestFolder* sub = stuck ? AddFolder(*chain.back(), Repeat(u's', 200).c_str()) : nullptr;
        TTestFile* subFile = stuck ? AddFile(*sub, Repeat(u't', 200).c_str(), 1) : nullptr;
        bool cancel = false;
        f->TruncateNames(cancel, {});
        ASSERT_EQ(chain.size(), c.WantFolders.size());
        for (size_t i = 0; i < chain.size(); ++i) EXPECT_EQ(chain[i]->Name, c.WantFolders[i]) << i;
        EXPECT_EQ(file->Name, c.WantFile);
        if (stuck) {
            // Both names have plenty to cut, so finding them whole shows that no shortening took
            // place below the stuck folder.
            EXPECT_EQ(sub->Name, Repeat(u's', 200));
            EXPECT_EQ(subFile->Name, Repeat(u't', 200));
        }
    }
}

TEST(FilesRoot, TruncateNamesReportsAndStops) {
    RegisterTestNodeClasses();
    auto f = NewStatic<TFiles>();
    for (int i = 0; i < 2; ++i) {
        auto* v = NewStaticChild<TTestVolume>(*f);
        TTestFolder* root = AddFolder(*v, u"R");
        // Puts y inside x, not beside it. The root's children are then x at 0 and the file at 1,
        // the index used when the name is read back.
        AddFolder(*AddFolder(*root, u"x"), u"y");
        AddFile(*root, Repeat(u'a', 300).c_str(), 1);
    }
    std::vector<std::pair<int64_t, int64_t>> reports;
    bool stopAtSecond = false;
    TEngineProgress progress = [&](int32_t Code, int64_t Max, int64_t Position, const std::string&, bool& Cancel) {
        EXPECT_EQ(Code, EP_FILES_CHECKING_MAX_PATH);
        reports.emplace_back(Max, Position);
        // The first report is the opening one at position 0, so the second is that of the first
        // folder.
        if (stopAtSecond && reports.size() == 2) Cancel = true;
    };
    bool cancel = false;
    f->TruncateNames(cancel, progress);
    // 1 + six folders; one report per folder between the first and the last.
    ASSERT_EQ(reports.size(), 8u);
    EXPECT_EQ(reports.front(), (std::pair<int64_t, int64_t>{7, 0}));
    EXPECT_EQ(reports[1], (std::pair<int64_t, int64_t>{7, 1}));
    EXPECT_EQ(reports.back(), (std::pair<int64_t, int64_t>{7, 7}));
    WideString name;
    static_cast<TTestFile*>(f->GetVolume(1)->GetRootFolder()->GetChildren(1))->GetName(name);
    // Root "R", a separator and 249 characters make the 251 allowed.
    EXPECT_EQ(name.size(), 249u);

    // A cancel at the first folder leaves the other volume alone.
    auto g = NewStatic<TFiles>();
    // Overwritten in each pass, so it ends up at the file of the second volume, the one the
    // cancelled walk must not reach.
    TTestFile* later = nullptr;
    for (int i = 0; i < 2; ++i) {
        auto* v = NewStaticChild<TTestVolume>(*g);
        later = AddFile(*AddFolder(*v, u"R"), Repeat(u'a', 300).c_str(), 1);
    }
    // The callback holds the list and the stop flag by reference, so it is used again here with
    // both set anew.
    reports.clear();
    stopAtSecond = true;
    cancel = false;
    g->TruncateNames(cancel, progress);
    EXPECT_TRUE(cancel);
    // No closing report follows a cancel.
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_EQ(later->Name.size(), 300u);
}

TEST(FilesRoot, OrderingRoutines) {
    TFATFileDescriptor a, b;
    struct TRow {
        uint32_t ClusterA, LengthA, ClusterB, LengthB;
        int32_t Want;
    };
    // Lower clusters come first; on equal clusters the longer entry does, so length 10 against 20
    // gives 1. The last row needs an unsigned comparison: read as signed, 0xFFFFFFFF would be -1
    // and sort before 1.
    for (const TRow& r : {TRow{5, 0, 6, 0, -1}, TRow{6, 0, 5, 0, 1}, TRow{5, 10, 5, 20, 1}, TRow{5, 20, 5, 10, -1},
                          TRow{5, 10, 5, 10, 0}, TRow{0xFFFFFFFF, 0, 1, 0, 1}}) {
        a.Cluster = r.ClusterA, a.Length = r.LengthA, b.Cluster = r.ClusterB, b.Length = r.LengthB;
        EXPECT_EQ(CompareFATDescriptors_Cluster(&a, &b), r.Want) << r.ClusterA << " " << r.LengthA;
    }
    // Readers by record number, and a number against a reader, as the
    // binary search passes it; equal base records put a folder first.
    TNTFSFileReader r5, r9;
    r5.SetSelfNo(5);
    r9.SetSelfNo(9);
    EXPECT_EQ(CompareNTFSReaders_SelfNo(&r5, &r9), -1);
    EXPECT_EQ(CompareNTFSReaders_SelfNo(&r9, &r5), 1);
    EXPECT_EQ(CompareNTFSReaders_SelfNo(&r5, &r5), 0);
    // The number itself travels in the pointer argument and is never an address to follow.
    EXPECT_EQ(CompareSelfNoWithNTFSReader(reinterpret_cast<void*>(uintptr_t{9}), &r9), 0);
    EXPECT_EQ(CompareSelfNoWithNTFSReader(reinterpret_cast<void*>(uintptr_t{0xFFFFFFFF}), &r9), 1);
    // Neither reader was given a base record, so the folder flag alone decides, against the order
    // of the record numbers.
    r9.SetFolder(true);
    EXPECT_EQ(CompareNTFSReaders_BaseFile(&r9, &r5), -1);
    EXPECT_EQ(CompareNTFSReaders_BaseFile(&r5, &r9), 1);
    // Listed in the wrong order on purpose, so the sort has to swap them. The binary search below
    // relies on the list being sorted by record number.
    TNTFSFileReader* readers[] = {&r9, &r5};
    TPointersArray list(readers, readers + 2);
    QuickSort_PointersArray(list, &CompareNTFSReaders_SelfNo);
    EXPECT_EQ(list[0], &r5);
    int32_t at = -1;
    EXPECT_TRUE(BinarySearch_PointersArray(list, reinterpret_cast<void*>(uintptr_t{9}), at, &CompareSelfNoWithNTFSReader));
    EXPECT_EQ(at, 1);

    TFATFolderReader f1, f2;
    f1.InitializeAsCluster(40, 1000);
    f2.InitializeAsCluster(7, 2000);
    f1.SetParentCluster(3);
    // The highest 32-bit value also has to sort last as a parent cluster, after 3.
    f2.SetParentCluster(0xFFFFFFFF);
    EXPECT_EQ(CompareClusterWithFATFolder(reinterpret_cast<void*>(uintptr_t{40}), &f1), 0);
    EXPECT_EQ(CompareClusterWithFATFolder(reinterpret_cast<void*>(uintptr_t{41}), &f1), 1);
    EXPECT_EQ(CompareFATFolders_ParentCluster(&f1, &f2), -1);
    EXPECT_EQ(CompareClusterWithFATFolderParent(reinterpret_cast<void*>(uintptr_t{3}), &f1), 0);
    EXPECT_EQ(CompareClusterWithFATFolderParent(reinterpret_cast<void*>(uintptr_t{2}), &f1), -1);

    // Only the first of the three words is expected back; its top bit is set, so it must stay
    // unsigned.
    const uint32_t entry[3] = {0xDEADBEEF, 1, 2};
    EXPECT_EQ(GetFindSectRecordSector(entry), 0xDEADBEEFu);
}
