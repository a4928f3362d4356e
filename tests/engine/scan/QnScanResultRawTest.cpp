// Raw-file results: the types a scan creates, files found by content and by
// the extensions of FAT entries and NTFS records, run lists that follow their
// items through the sort, the stored forms of this and of older versions
// byte for byte, and lying stored lists.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cstring>
#include <random>

#include "engine/base/QnStreams64.h"
#include "engine/ntfs/QnNTfsFileReader.h"
#include "engine/scan/QnScanResult.h"
#include "engine/scan/QnScanResultFind.h"
#include "engine/scan/QnScanResultRaw.h"
#include "platform/CodePages.h"
#include "ScanTestSupport.h"

using namespace scantest;

namespace {

// A file type of this program: a sector starting "QNRAWTST" holds a file
// whose kind is the next byte; a kind-2 file has two runs from its sector.
// It follows the last kind-1 file it saw until the scan ends.
class TTestChecker : public TRawFileChecker {
public:
    // One signature of eight bytes is enough to have the checker offered a sector; the kind byte
    // after it is read in CheckBuffer and is not part of the match.
    int32_t GetSignaturesCount() override { return 1; }
    void GetSignature(int32_t, TRawFileSignature& S) override {
        S.Magic = reinterpret_cast<const uint8_t*>("QNRAWTST");
        S.Size = 8;
    }
    std::string Description() override { return "Scan result test file"; }
    std::string ExtList() override { return ".QNT.QNTX."; }
    std::string CommonExt() override { return ".qnt"; }
    // The kind byte is cast without a range check, and size and runs are filled in whatever the
    // kind is, so the list under test must itself drop what a kind does not use. Sector 30 of kind
    // 0 is given size 1030 here, yet its expected report entry shows the sector alone.
    void CheckBuffer(bool, const TCheckerInData& In, TCheckerOutData& Out) override {
        Out.ItemRecognized = true;
        Out.Item.Kind = TRawItemKind(In.Buffer[8]);
        Out.Item.Beginning = In.Sector;
        Out.Item.FileSize = 1000 + In.Sector;
        // The runs live in the checker and the next recognized sector overwrites them. Whoever
        // receives Out.Item must copy them before the next call, or the runs of an earlier file
        // would turn into those of a later one.
        FRuns[0] = {0, In.Sector, 2};
        FRuns[1] = {1024, In.Sector + 100, 3};
        Out.Item.RunsCount = 2;
        Out.Item.RunList = FRuns;
        if (In.Buffer[8] == 1) FPending = In.Sector;
    }
    // Hands out the followed file once: clearing FPending makes the next call return false. It
    // also keeps the sector from leaking into another test, since one checker object serves the
    // whole process. Sector 0 means nothing is pending, so a kind-1 file there would not be
    // followed.
    bool Finalize(TRawItem& Item) override {
        if (FPending == 0) return false;
        Item = TRawItem{rikBeginningOnly, FPending, 0, 0, nullptr};
        FPending = 0;
        return true;
    }

private:
    TRawItemRunListRecord FRuns[2];
    uint32_t FPending = 0;
};

// The static initializer registers the checker on the first call only, so any test may call this
// in any order. Ownership passes to the registry, hence the lookup by description to get a pointer
// back.
TRawFileChecker& TestChecker() {
    static TRawFileChecker* checker = [] {
        RegisterRawFileChecker(std::make_unique<TTestChecker>());
        return FindCheckerByDescription("Scan result test file");
    }();
    return *checker;
}

// Follows a file from a sector starting "QNFOLLOW" to the next one that
// starts "QNRAWTST", where it is found, as long as the sectors it was shown.
class TFollowingChecker : public TRawFileChecker {
public:
    int32_t GetSignaturesCount() override { return 1; }
    void GetSignature(int32_t, TRawFileSignature& S) override {
        S.Magic = reinterpret_cast<const uint8_t*>("QNFOLLOW");
        S.Size = 8;
    }
    std::string Description() override { return "Scan result followed file"; }
    std::string ExtList() override { return ".QNF."; }
    std::string CommonExt() override { return ".qnf"; }
    void CheckBuffer(bool First, const TCheckerInData& In, TCheckerOutData& Out) override {
        // A new file restarts both fields, because the same object is reused for later files and
        // by the second scan of the test. FShown then counts the first sector too.
        if (First) FStart = In.Sector, FShown = 0;
        ++FShown;
        // Until the end mark shows up, the checker asks for the next sector and reports nothing,
        // so the caller must keep feeding it sectors that carry no signature at all.
        if (First || std::memcmp(In.Buffer, "QNRAWTST", 8) != 0) {
            Out.WantNextSector = true;
            return;
        }
        Out.ItemRecognized = true;
        Out.Item.Kind = rikBeginningAndLength;
        Out.Item.Beginning = FStart;
        // The sector with the end mark is counted in the length: a file from sector 10 to 15 was
        // shown 6 sectors, which gives 3072 bytes.
        Out.Item.FileSize = int64_t(FShown) * 512;
    }

private:
    uint32_t FStart = 0, FShown = 0;
};

// Registered once and looked up again in the same way as TestChecker().
TRawFileChecker& FollowingChecker() {
    static TRawFileChecker* checker = [] {
        RegisterRawFileChecker(std::make_unique<TFollowingChecker>());
        return FindCheckerByDescription("Scan result followed file");
    }();
    return *checker;
}

// Names come in child order, which the tests compare. The cast is unchecked, so every child of Raw
// has to be a TSR_RawFileType.
std::vector<std::string> TypeNames(TSR_RawFiles& Raw) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < Raw.GetChildrensCount(); ++i)
        names.push_back(static_cast<TSR_RawFileType*>(Raw.GetChildren(i))->FDescription);
    return names;
}

// Returns the first type with this description, or null if there is none. The callers use the
// result without a check, so they must have created the type before.
TSR_RawFileType* TypeOf(TSR_RawFiles& Raw, const std::string& Description) {
    for (int32_t i = 0; i < Raw.GetChildrensCount(); ++i) {
        auto* t = static_cast<TSR_RawFileType*>(Raw.GetChildren(i));
        if (t->FDescription == Description) return t;
    }
    return nullptr;
}

}  // namespace

// Which types exist depends on the checkers passed in, except that checkers not for recovery get a
// type even when the list is empty.
TEST(RawFiles, TypesForTheCheckersOfTheScan) {
    TestChecker();
    auto raw = NewStatic<TSR_RawFiles>();
    raw->CreateFileTypes({});
    std::vector<std::string> notForRecovery;
    for (TRawFileChecker* c : RawFileCheckers())
        if (!c->ForRecovery()) notForRecovery.push_back(c->Description());
    // An empty list would make the comparison below prove nothing, and its first element is used
    // further down.
    ASSERT_FALSE(notForRecovery.empty());
    EXPECT_EQ(TypeNames(*raw), notForRecovery);

    // The chosen checkers follow in the given order; one not for recovery
    // among them is not repeated.
    TRawFileChecker* gif = nullptr;
    for (TRawFileChecker* c : RawFileCheckers())
        if (c->Description().find("GIF") != std::string::npos) gif = c;
    ASSERT_NE(gif, nullptr);
    // This is the second call on the same root. The expected names hold each type once, so types
    // from the first call must not show up twice. The third checker passed already has its type by
    // the rule for checkers not for recovery.
    raw->CreateFileTypes({&TestChecker(), gif, FindCheckerByDescription(notForRecovery[0])});
    std::vector<std::string> want = notForRecovery;
    want.push_back("Scan result test file");
    want.push_back(gif->Description());
    EXPECT_EQ(TypeNames(*raw), want);
    TSR_RawFileType* type = TypeOf(*raw, "Scan result test file");
    // The order of the three children is part of the expectation: FAT clusters, NTFS files, then
    // the list of files found by content.
    ASSERT_EQ(type->GetChildrensCount(), 3);
    EXPECT_STREQ(type->GetChildren(0)->ClassName(), "TSR_RawFileFATClusters");
    EXPECT_STREQ(type->GetChildren(1)->ClassName(), "TSR_RawFileNTFSFiles");
    EXPECT_EQ(type->GetChildren(2), type->SignaturesList());
    EXPECT_EQ(type->FExtList, ".QNT.QNTX.");
    EXPECT_EQ(type->FCommonExt, ".qnt");
    EXPECT_TRUE(type->FForRecovery && type->FForAnalysis && type->FFileIdentifier);
    EXPECT_EQ(type->RawFileChecker(), &TestChecker());
}

// Feeds single sectors through the classification and follows them into the list, including the
// file that the checker hands out only at the end.
TEST(RawFiles, FilesFoundByContentGoToTheirType) {
    auto raw = NewStatic<TSR_RawFiles>();
    int32_t counter = 0;
    Bytes sector(512);
    EXPECT_FALSE(raw->CheckBufferAndAdd(1, 512, counter, nullptr, 100, 512, sector.data()));  // no types yet
    raw->CreateFileTypes({&TestChecker()});
    TMemoryStream64 disk(Bytes(100 * 512));
    std::copy_n("QNRAWTST", 8, sector.begin());
    // Sector 10 gives a run list, 20 a sector with a length, 30 a sector alone. Kind 1 at sector
    // 20 also leaves that sector pending in the checker. The kind 0 that follows does not clear
    // it.
    for (auto [s, kind] : std::initializer_list<std::pair<uint32_t, uint8_t>>{{10, 2}, {20, 1}, {30, 0}}) {
        sector[8] = kind;
        EXPECT_TRUE(raw->CheckBufferAndAdd(s, 512, counter, &disk, 100, 512, sector.data()));
    }
    // Byte 8 still holds a valid kind, so the broken first letter of the signature is the sole
    // reason for the refusal.
    sector[0] = 'X';
    EXPECT_FALSE(raw->CheckBufferAndAdd(40, 512, counter, &disk, 100, 512, sector.data()));
    // Finalize collects the pending file of sector 20 as a fourth item, of kind 0. That is why the
    // counter reaches 4 after three recognized sectors, and why sector 20 appears twice in the
    // report, the second time without a size.
    raw->Finalize(512, counter);
    EXPECT_EQ(counter, 4);

    TSR_RawFilesList* list = TypeOf(*raw, "Scan result test file")->SignaturesList();
    EXPECT_EQ(Xml(*list), "<TSR_RawFilesList name=\"Files List\">\n<total>4</total>\n"
                          "<RawFileListItem>\n<file_size>1010</file_size>\n<runlist>\n"
                          "<run>\n<lcn>10</lcn>\n<size>2</size>\n</run>\n"
                          "<run>\n<lcn>110</lcn>\n<size>3</size>\n</run>\n</runlist>\n</RawFileListItem>\n"
                          "<RawFileListItem>\n<sector>20</sector>\n<file_size>1020</file_size>\n</RawFileListItem>\n"
                          "<RawFileListItem>\n<sector>30</sector>\n</RawFileListItem>\n"
                          "<RawFileListItem>\n<sector>20</sector>\n</RawFileListItem>\n"
                          "</TSR_RawFilesList>\n");
    // The run offsets are kept as the checker gave them.
    auto* array = static_cast<TSL_RawFilesListArray*>(TSR_Nodes::ChildArray(list->GetChildren(0)));
    const auto runs = array->GetRuns(array->Items()[0]);
    ASSERT_EQ(runs.size(), 2u);
    // The report prints just the start and size of a run, so the offset has to be checked in the
    // array itself.
    EXPECT_EQ(runs[1].OffsetInFile, 1024u);
}

// Sectors that no signature can start still go to a checker that follows a
// file, and a second file found on one sector comes out on the next.
TEST(RawFiles, FollowedFilesAndFilesFoundTogether) {
    // Both checkers recognize a file on sector 15: one starts there, the other ends there after
    // starting on sector 10.
    auto raw = NewStatic<TSR_RawFiles>();
    raw->CreateFileTypes({&TestChecker(), &FollowingChecker()});
    TMemoryStream64 disk(Bytes(100 * 512));
    std::vector<Bytes> sectors(18, Bytes(512));
    std::copy_n("QNFOLLOW", 8, sectors[10].begin());
    std::mt19937 noise(5);
    // The fixed seed gives the same noise on each run. This sector is neither zeros nor a
    // signature, and the followed file must still count it.
    for (uint8_t& b : sectors[12]) b = uint8_t(noise());
    std::copy_n("QNRAWTST", 8, sectors[15].begin());
    std::vector<uint32_t> found;
    int32_t counter = 0;
    // Each call reports one file at most, so the second file found on sector 15 comes out with the
    // call for sector 16. The loop must therefore run past sector 15, or the counter would stay at
    // 1.
    for (uint32_t s = 0; s < sectors.size(); ++s)
        if (raw->CheckBufferAndAdd(s, 512, counter, &disk, 100, 512, sectors[s].data())) found.push_back(s);
    EXPECT_EQ(found, (std::vector<uint32_t>{15, 16}));
    EXPECT_EQ(counter, 2);
    EXPECT_EQ(Sectors(TypeOf(*raw, "Scan result test file")->SignaturesList()), std::vector<uint32_t>{15});
    const std::string followed = "<TSR_RawFilesList name=\"Files List\">\n<total>1</total>\n"
                                 "<RawFileListItem>\n<sector>10</sector>\n<file_size>3072</file_size>\n"
                                 "</RawFileListItem>\n</TSR_RawFilesList>\n";
    EXPECT_EQ(Xml(*TypeOf(*raw, "Scan result followed file")->SignaturesList()), followed);

    // The same sectors in a whole-disk scan, which tells the classification
    // which sectors are zeros.
    Bytes image;
    // The scan reads the sectors from this image, so their position in it must equal the sector
    // number used above.
    for (const Bytes& s : sectors) image.insert(image.end(), s.begin(), s.end());
    TMemoryStream64 item(image);
    auto scan = NewStatic<TScanResult>();
    scan->ReadAhead = false;
    const TRawFilesCheckersArray types{&TestChecker(), &FollowingChecker()};
    scan->Scan(uint32_t(sectors.size()), 512, {1}, "disk", 0xF8, false, item, true, true, {}, &types, {}, 0,
               0xFFFFFFFF);
    EXPECT_EQ(scan->CounterFileSignatures(), 2);
    EXPECT_EQ(Xml(*TypeOf(*scan->RawFiles(), "Scan result followed file")->SignaturesList()), followed);
}

// Every type whose extension list holds the name's extension notes the entry, not just the first
// one. The expected sets are worked out from the types' own lists, so the test does not depend on
// which checkers are registered.
TEST(RawFiles, ExtensionsOfFatEntriesAndNtfsNames) {
    auto raw = NewStatic<TSR_RawFiles>();
    TRawFilesCheckersArray all(RawFileCheckers().begin(), RawFileCheckers().end());
    raw->CreateFileTypes(all);
    auto typesHolding = [&](const std::string& Ext) {
        std::vector<std::string> out;
        for (const std::string& name : TypeNames(*raw))
            if (IsExtInList("." + Ext, TypeOf(*raw, name)->FExtList)) out.push_back(name);
        return out;
    };
    // Lists the types that noted at least one entry under the child of class Root. Each type must
    // have such a child, as the pointer is used without a check.
    auto noted = [&](const TStaticClass& Root) {
        std::vector<std::string> out;
        for (const std::string& name : TypeNames(*raw)) {
            auto* r = static_cast<TSR_Nodes*>(TypeOf(*raw, name)->FindDirectChild(Root));
            if (r->GetTotalItemsCount() > 0) out.push_back(name);
        }
        return out;
    };
    // These also make the [0] lookups further down valid.
    ASSERT_FALSE(typesHolding("JPG").empty());
    ASSERT_FALSE(typesHolding("TIF").empty());

    // A FAT directory entry is 32 bytes with an 11-byte name, whose last three bytes are the
    // extension. The first cluster is split: high word at offset 20, low word at 26, both
    // little-endian. 0x0001 and 0x0203 join to 0x00010203, which the report prints in decimal as
    // 66051.
    Bytes entry(32, 0);
    std::copy_n("PHOTO   JP ", 11, entry.begin());
    entry[20] = 0x01;  // first cluster 0x00010203
    entry[26] = 0x03;
    entry[27] = 0x02;
    // The extension is "JP" with a padding space at this point. Setting byte 10 to G completes it
    // to "JPG".
    EXPECT_FALSE(raw->CheckFATFileExtension(512, entry.data()));
    entry[10] = 'G';
    EXPECT_TRUE(raw->CheckFATFileExtension(512, entry.data()));
    EXPECT_EQ(noted(TSR_RawFileFATClusters::StaticClass()), typesHolding("JPG"));
    auto* clusters = TypeOf(*raw, typesHolding("JPG")[0])->FindDirectChild<TSR_RawFileFATClusters>();
    TScanResultFindItem w;
    EXPECT_EQ(*static_cast<uint32_t*>(ScanResultFindFirstItem(clusters, w)), 0x00010203u);
    EXPECT_NE(Xml(*clusters).find("<sector>66051</sector>"), std::string::npos);

    struct Case {
        std::u16string Name;
        bool Noted;
    };
    // The last dot counts and a backslash after it cancels the extension, so "dir.tif\file" is not
    // noted. The letters match in either case, which leaves two of the four names in the list.
    for (const Case& c : std::initializer_list<Case>{
             {u"no dot", false}, {u"dir.tif\\file", false}, {u"a.b.TIF", true}, {u"c.tif", true}}) {
        TNTFSFileReader reader;
        reader.InitFromData(0, 0, 100, {{500, 4}}, 0);
        reader.SetName(c.Name);
        EXPECT_EQ(raw->CheckNTFSFileExtension(77, 512, reader), c.Noted) << Utf16ToUtf8(c.Name);
    }
    EXPECT_EQ(noted(TSR_RawFileNTFSFiles::StaticClass()), typesHolding("TIF"));
    auto* files = TypeOf(*raw, typesHolding("TIF")[0])->FindDirectChild<TSR_RawFileNTFSFiles>();
    EXPECT_EQ(files->GetTotalItemsCount(), 2);
    // The record keeps the sector 77 passed to the call and, as its last field, cluster 500, where
    // the file's first run starts.
    EXPECT_EQ(*static_cast<TRAWFileNTFSFileRecord*>(ScanResultFindFirstItem(files, w)),
              (TRAWFileNTFSFileRecord{77, 0, 500}));

    // A colon ends the extension just as a backslash does: "a.b:c" has none, while "a:b.c" gives
    // "c". A trailing dot gives an empty extension, and a leading dot makes the whole rest of the
    // name the extension.
    for (auto [name, ext] : std::initializer_list<std::pair<std::u16string, std::u16string>>{
             {u"a.b.TIF", u"TIF"}, {u"no dot", u""}, {u"x.y\\z", u""}, {u"a:b.c", u"c"}, {u"a.b:c", u""},
             {u"end.", u""}, {u".hidden", u"hidden"}})
        EXPECT_EQ(ExtractFileExt_NoPeriod(name), ext) << Utf16ToUtf8(name);
}

// Items and their runs are kept apart in an array, so sorting across arrays must carry both along.
TEST(RawFiles, RunListsFollowTheirItemsThroughTheSort) {
    auto root = NewStatic<TSR_RawFilesList>();
    std::vector<uint32_t> keys(2500);
    // The keys are all different, so the sorted order is unique and each item can be told by its
    // sector.
    for (uint32_t i = 0; i < keys.size(); ++i) keys[i] = i * 7 + 3;
    std::mt19937 rng(21);
    std::shuffle(keys.begin(), keys.end(), rng);
    // Each item's runs tell its key: as many runs as key % 5 + 1.
    auto runsOf = [](uint32_t Key) {
        std::vector<TRawItemRunListRecord> runs;
        // Key 17 gives 17 % 5 + 1 = 3 runs, at sectors 17, 27 and 37 with sizes 1, 2 and 3. The
        // first run starts at the key itself. Runs attached to the wrong item thus show up by
        // their number or their sectors.
        for (uint32_t r = 0; r <= Key % 5; ++r) runs.push_back({r * 512, Key + 10 * r, r + 1});
        return runs;
    };
    for (uint32_t k : keys) {
        TRawItem item;
        if (k % 3 == 0) {
            item.Kind = rikBeginningAndLength;
            item.Beginning = k;
            item.FileSize = k * 2;
        } else {
            auto runs = runsOf(k);
            item.Kind = rikRunListAndLength;
            item.FileSize = k;
            item.RunsCount = int32_t(runs.size());
            item.RunList = runs.data();
            // Add is called inside this block because item.RunList points into the local vector,
            // which is gone once the block ends.
            root->Add(k, 512, &item);
            continue;
        }
        root->Add(k, 512, &item);
    }
    ASSERT_EQ(root->GetChildrensCount(), 3);
    root->SortBySector();
    std::vector<uint32_t> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    size_t n = 0;
    TScanResultFindItem w;
    // The search state w also names the array and index of the current item. Both are needed,
    // since the sector and the runs are asked of the array and not of the item.
    for (void* p = ScanResultFindFirstItem(root.get(), w); p != nullptr; p = ScanResultFindNextItem(w), ++n) {
        const auto& item = *static_cast<TRawFileListItem*>(p);
        const auto* array = static_cast<TSL_RawFilesListArray*>(w.ItemsArray);
        const uint32_t key = array->GetSector(w.ItemIndex);
        ASSERT_EQ(key, sorted[n]);
        if (key % 3 == 0) {
            EXPECT_EQ(item.tLength, int64_t(key) * 2);
            continue;
        }
        EXPECT_EQ(item.tLength, int64_t(key));
        const auto runs = array->GetRuns(item), want = runsOf(key);
        ASSERT_EQ(runs.size(), want.size()) << key;
        for (size_t r = 0; r < runs.size(); ++r) EXPECT_EQ(runs[r].Sector, want[r].Sector);
    }
    // Without this count, a walk that stopped early would pass the checks inside the loop.
    EXPECT_EQ(n, keys.size());
    // The sort keeps the arrays filled in order: the last of the three holds 500 items, the other
    // two the remaining 2,000.
    EXPECT_EQ(TSR_Nodes::ChildArray(root->GetChildren(2))->GetCount(), 500);
}

TEST(RawFiles, StoredListsByteForByteAndOlderVersions) {
    auto a = NewStatic<TSL_RawFilesListArray>();
    const TRawItemRunListRecord runs[] = {{0, 40, 2}, {1024, 90, 1}};
    // The sizes are chosen to tell: 999 must vanish from a kind-0 item, 0x100000001 needs more
    // than 32 bits, and the unknown kind 7 has values that must not be stored.
    for (TRawItem item : {TRawItem{rikBeginningOnly, 10, 999, 0, nullptr},
                          TRawItem{rikBeginningAndLength, 20, 0x100000001LL, 0, nullptr},
                          TRawItem{rikRunListAndLength, 0, 3000, 2, const_cast<TRawItemRunListRecord*>(runs)},
                          TRawItem{TRawItemKind(7), 30, 5, 0, nullptr}})
        a->Add(item.Beginning, 512, &item);
    // A 16-bit count, then a kind byte for each item. Kind 0 adds the sector; kind 1 the sector
    // and a 64-bit size; kind 2 a 64-bit size, the run count and three numbers per run: offset,
    // sector, size. Kind 7 adds nothing.
    const Bytes current = Cat({LE({4}, 2), {0}, LE({10}), {1}, LE({20}), LE({0x100000001ULL}, 8), {2},
                               LE({3000}, 8), LE({2, 0, 40, 2, 1024, 90, 1}), {7}});
    EXPECT_EQ(Stored(*a), current);
    EXPECT_EQ(Stored(*Loaded<TSL_RawFilesListArray>(current, 1)), current);
    EXPECT_EQ(a->Items()[0].tLength, 0);  // a kind-0 item keeps no size

    // Version 0 stored a size after every kind-0 sector.
    const Bytes v0 = Cat({LE({2}, 2), {0}, LE({10}), LE({777}, 8), {0}, LE({11}), LE({0}, 8)});
    auto old = Loaded<TSL_RawFilesListArray>(v0, 0);
    // The size 777 has to be read to reach the next item, but it is dropped, and saving writes the
    // newer form without sizes.
    EXPECT_EQ(Stored(*old), Cat({LE({2}, 2), {0}, LE({10}), {0}, LE({11})}));
    EXPECT_EQ(old->Items()[0].tLength, 0);

    // A run count past the stored list, and a negative one, are refused.
    for (uint32_t count : {3u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        Bytes lie = current;
        // The 2-byte item count, 5 bytes of kind 0 (1 + 4), 13 of kind 1 (1 + 4 + 8), then the
        // kind byte and 64-bit size of the third item: offset 29.
        const size_t at = 2 + 5 + 13 + 9;  // the run count of the kind-2 item
        ASSERT_EQ(lie[at], 2);
        for (int i = 0; i < 4; ++i) lie[at + i] = uint8_t(count >> (8 * i));
        auto b = NewStatic<TSL_RawFilesListArray>();
        TMemoryStream64 s(lie);
        EXPECT_THROW(b->LoadFromStream(s, [](const TStaticClass&) { return uint16_t(1); }), EReadError) << count;
        // The two items that precede the bad count must not stay behind after the failed load.
        EXPECT_EQ(b->GetCount(), 0);
    }

    // The NTFS-files array: Word count, then Sector, ClustSize, FirstLCN.
    auto nt = NewStatic<TSL_RAWFilesNTFSFilesArray>();
    nt->AddItem({77, 8, 0xFFFFFFFF});
    const Bytes ntBytes = Cat({LE({1}, 2), LE({77}), {8}, LE({0xFFFFFFFF})});
    EXPECT_EQ(Stored(*nt), ntBytes);
    EXPECT_EQ(Loaded<TSL_RAWFilesNTFSFilesArray>(ntBytes, 0)->Items(), nt->Items());
}

// Older versions end in different bytes than the three flags of version 2, and a type loaded from
// them gets all three flags set.
TEST(RawFiles, FileTypeVersions) {
    auto type = NewStatic<TSR_RawFileType>();
    type->FDescription = "JPEG";
    type->FExtList = ".JPG.";
    type->FCommonExt = ".jpg";
    type->FForRecovery = true;
    type->FForAnalysis = false;
    type->FFileIdentifier = true;
    const Bytes root = Cat({{1}, LE({0})});  // ready, content id 0
    const Bytes texts = Cat({LE({4}), {'J', 'P', 'E', 'G'}, LE({5}), {'.', 'J', 'P', 'G', '.'}, LE({4}),
                             {'.', 'j', 'p', 'g'}});
    const Bytes v2 = Cat({root, texts, {1, 0, 1}});
    // The last three bytes are the flags in the order recovery, analysis, identifier. The middle
    // one is 0 so that a swap would be noticed.
    EXPECT_EQ(Stored(*type), v2);
    for (auto [version, bytes] : std::initializer_list<std::pair<uint16_t, Bytes>>{
             {0, Cat({root, texts, {0}, {1}, LE({0xABCD}, 2)})}, {1, Cat({root, texts, {9}, {1}, LE({0}, 2)})}}) {
        auto old = Loaded<TSR_RawFileType>(bytes, version);
        EXPECT_TRUE(old->FForRecovery && old->FForAnalysis && old->FFileIdentifier) << version;
        EXPECT_EQ(old->FDescription, "JPEG");
        // Saving an old type writes the version 2 form, with the flags it was given on loading.
        EXPECT_EQ(Stored(*old), Cat({root, texts, {1, 1, 1}}));
    }
    EXPECT_FALSE(Loaded<TSR_RawFileType>(v2, 2)->FForAnalysis);
    // No registered checker has this description.
    type->FDescription = "no such type";
    // The checker is looked up by description, so a stored type can come back without one and
    // callers have to expect null.
    EXPECT_EQ(type->RawFileChecker(), nullptr);
}

// Roots of older sessions become roots with files-list arrays when loaded,
// wherever their old arrays sit; the stored tree then holds only the new form.
TEST(RawFiles, OlderRootsConvertOnLoad) {
    // Builds the old array two levels below its root, under an intermediate node, to show that the
    // conversion is not limited to direct children.
    auto type = NewStatic<TSR_RawFileType>();
    auto* old55 = NewStaticChild<TSR_RawFileSignatures_Old>(*type);
    auto* pointers = NewStaticChild<TSL_DiskPointersArray>(*NewStaticChild<TST_IntermediateNode>(*old55));
    pointers->AddItem(10);
    pointers->AddItem(20);
    std::unique_ptr<TStaticTree> back = ReadTree(WriteTree(*type));
    auto* loadedType = static_cast<TSR_RawFileType*>(back.get());
    ASSERT_EQ(loadedType->GetChildrensCount(), 1);
    TSR_RawFilesList* list = loadedType->SignaturesList();
    ASSERT_NE(list, nullptr);
    // The root keeps its old class name although its arrays are converted, and SignaturesList()
    // has to find it under that class as well.
    EXPECT_STREQ(list->ClassName(), "TSR_RawFileSignatures_Old");
    ASSERT_EQ(list->GetChildrensCount(), 1);
    auto* node = list->GetChildren(0);
    ASSERT_EQ(node->GetChildrensCount(), 1);
    auto* array = dynamic_cast<TSL_RawFilesListArray*>(node->GetChildren(0));
    ASSERT_NE(array, nullptr);
    // The old array held bare sectors, so they become kind-0 items without a size.
    EXPECT_EQ(Stored(*array), Cat({LE({2}, 2), {0}, LE({10}), {0}, LE({20})}));
    EXPECT_NE(Xml(*list).find("<RawFileListItem>\n<sector>20</sector>\n</RawFileListItem>"), std::string::npos);

    // Code 57: (sector, size) items, here in arrays right under the root and
    // between other children.
    auto old57 = NewStatic<TSR_RawFileSignatures_WithLength_Old>();
    auto* first = NewStaticChild<TSL_RawFileSignaturesWithLengthArray_Old>(*old57);
    first->AddItem({5, 50});
    NewStaticChild<TST_IntermediateNode>(*old57);
    NewStaticChild<TSL_RawFileSignaturesWithLengthArray_Old>(*old57)->AddItem({6, 60});
    std::unique_ptr<TStaticTree> back57 = ReadTree(WriteTree(*old57));
    // The count stays at 3 but the order changes: the converted arrays come after the intermediate
    // node that stood between them, still in their own order.
    ASSERT_EQ(back57->GetChildrensCount(), 3);
    EXPECT_STREQ(back57->GetChildren(0)->ClassName(), "TST_IntermediateNode");
    for (int32_t i : {1, 2}) {
        auto* converted = dynamic_cast<TSL_RawFilesListArray*>(back57->GetChildren(i));
        ASSERT_NE(converted, nullptr);
        // The expected values follow from the index: child 1 is sector 5 with size 50, child 2 is
        // sector 6 with size 60, both of kind 1 because a size is known.
        EXPECT_EQ(Stored(*converted), Cat({LE({1}, 2), {1}, LE({uint32_t(4 + i)}), LE({uint64_t(40 + 10 * i)}, 8)}));
    }
    // Written again, the tree reads back unchanged.
    const Bytes again = WriteTree(*back57);
    EXPECT_EQ(WriteTree(*ReadTree(again)), again);
}

TEST(RawFiles, WholeRawReportParses) {
    auto raw = NewStatic<TSR_RawFiles>();
    raw->CreateFileTypes({&TestChecker()});
    TSR_RawFileType* type = TypeOf(*raw, "Scan result test file");
    // The characters &, < and > have a meaning in XML. Unless the report escapes them, parsing
    // fails or the text read back differs.
    type->FExtList = ".A&B.<C>.";  // a stored session's texts are not to be trusted
    for (uint32_t s = 0; s < 30; ++s) {
        TRawItem item{rikBeginningOnly, s * 4, 0, 0, nullptr};
        // Items added through the type end up in its files list, where the total of 30 is checked
        // below.
        type->AddItem(s * 4, 512, &item);
    }
    TStaticReport report;
    raw->WriteReport(report);
    TMemoryStream64 s;
    report.SaveToStream(s);
    const Bytes text = s.Bytes();
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(text.data(), text.size()));
    pugi::xml_node t;
    // The root also holds the types of checkers not for recovery, so the right node is picked by
    // its description.
    for (pugi::xml_node n : doc.child("TSR_RawFiles").children("TSR_RawFileType"))
        if (std::string(n.child("description").text().get()) == "Scan result test file") t = n;
    ASSERT_TRUE(t);
    EXPECT_STREQ(t.child("ext_list").text().get(), ".A&B.<C>.");
    EXPECT_STREQ(t.child("for_recovery").text().get(), "YES");
    EXPECT_STREQ(t.child("TSR_RawFilesList").child("total").text().get(), "30");
    EXPECT_TRUE(t.child("TSR_RawFilesList").child("histogram"));
    // The FAT and NTFS lists are empty here and must still appear in the report.
    EXPECT_TRUE(t.child("TSR_RawFileFATClusters"));
    EXPECT_STREQ(t.child("TSR_RawFileNTFSFiles").attribute("name").value(), "NTFS Files");
}
