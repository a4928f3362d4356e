/*
 * Exercises the raw file identifier with scripted checkers over tiny in-memory disks, so what is
 * recognised, in which order and from which sector is fixed by the test. A test registers its
 * checkers with AddChecker, calls Prepare, then passes sectors in ascending order through
 * Identify, which hands back at most one file per call. Files found together wait inside the
 * identifier for later calls or for Finalize. The scripts steer it through the output record: a
 * reported item, and a request for the next sector. The recorded calls then show which sectors
 * reached a checker and with which signature flag.
 */
#include "engine/recognizers/QnRawRecoveryIdentifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "engine/recognizers/QnRawRecoveryCheckers.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A checker whose answers the test scripts; it records every call.
class TScriptedChecker : public TRawFileChecker {
public:
    TScriptedChecker(std::string description, std::vector<std::string> signatures, std::string exts = ".FAK.")
        : FDescription(std::move(description)), FSignatures(std::move(signatures)), FExts(std::move(exts)) {}

    int32_t GetSignaturesCount() override { return static_cast<int32_t>(FSignatures.size()); }
    // Magic points into FSignatures, so the checker must outlive the identifier's use of it and
    // the strings must stay unchanged.
    void GetSignature(int32_t i, TRawFileSignature& s) override {
        s.Magic = reinterpret_cast<const uint8_t*>(FSignatures[i].data());
        s.Size = static_cast<int32_t>(FSignatures[i].size());
    }
    int32_t GetSignaturesCount2() override { return static_cast<int32_t>(Masked.size()); }
    void GetSignature2(int32_t i, TRawFileSignature2& s) override {
        s.Magic = Masked[i].data();
        s.Count = static_cast<int32_t>(Masked[i].size());
    }
    std::string Description() override { return FDescription; }
    std::string ExtList() override { return FExts; }
    std::string CommonExt() override { return ""; }
    bool WantAllSectors() override { return AllSectors; }
    void Prepare() override { ++Prepared; }
    // The call is recorded before the script runs, and without a script the output stays as the
    // identifier passed it in.
    void CheckBuffer(bool SignatureFound, const TCheckerInData& InData, TCheckerOutData& OutData) override {
        Calls.push_back({InData.Sector, SignatureFound});
        if (OnCheck) OnCheck(SignatureFound, InData, OutData);
    }
    // With no script the answer is false, which is what lets a loop over the identifier's Finalize
    // end.
    bool Finalize(TRawItem& Item) override { return OnFinalize ? OnFinalize(Item) : false; }

    struct Call {
        uint32_t Sector;
        bool SignatureFound;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> Calls;
    // One 16-bit value per signature byte: a value below 0x100 must match exactly, while 0x100
    // accepts whatever byte is there.
    std::vector<std::vector<uint16_t>> Masked;
    bool AllSectors = false;
    int Prepared = 0;
    std::function<void(bool, const TCheckerInData&, TCheckerOutData&)> OnCheck;
    std::function<bool(TRawItem&)> OnFinalize;

private:
    std::string FDescription;
    std::vector<std::string> FSignatures;
    std::string FExts;
};

// Reports the sector being checked as the beginning, even when the checker has been following a
// file from an earlier one. A size of 0 gives a start-only item; a positive size gives one with a
// length.
void ReportAt(const TCheckerInData& in, TCheckerOutData& out, int64_t size = 0) {
    out.ItemRecognized = true;
    out.Item.Kind = size > 0 ? rikBeginningAndLength : rikBeginningOnly;
    out.Item.Beginning = in.Sector;
    out.Item.FileSize = size;
}

// Sectors of 16 bytes, each beginning with the given text.
struct TDisk {
    // Texts must fit in 16 bytes, as the copy has no bounds check. The 0xEE filler keeps the rest
    // of a sector from completing a signature by chance.
    explicit TDisk(std::vector<std::string> starts) {
        for (const std::string& s : starts) {
            std::vector<uint8_t> sector(16, 0xEE);
            std::copy(s.begin(), s.end(), sector.begin());
            Bytes.insert(Bytes.end(), sector.begin(), sector.end());
        }
    }
    const uint8_t* Sector(uint32_t n) const { return Bytes.data() + 16 * n; }
    uint32_t Count() const { return static_cast<uint32_t>(Bytes.size() / 16); }
    std::vector<uint8_t> Bytes;
};

// Only the one sector is offered as the buffer. The sector number must be below Count(), since
// Sector() does plain pointer arithmetic.
bool Identify(TRawFileIdentifier& id, const TDisk& disk, uint32_t sector, TIdentifiedFileType& ft) {
    return id.IdentifyFileType(sector, disk.Sector(sector), 16, disk.Count(), 16, nullptr, ft);
}

// The short signature is registered first, yet "ABC" is tried before "AB": signature length
// decides, not the order of AddChecker.
TEST(RawFileIdentifier, FilesFoundTogetherLeaveOnePerCallLongestSignatureFirst) {
    TScriptedChecker shortSig("short", {"AB"}), longSig("long", {"ABC"});
    std::vector<std::string> order;
    shortSig.OnCheck = [&](bool, auto& in, auto& out) { order.push_back("short"), ReportAt(in, out); };
    longSig.OnCheck = [&](bool, auto& in, auto& out) { order.push_back("long"), ReportAt(in, out, 100); };
    TRawFileIdentifier id;
    int tagShort = 1, tagLong = 2;
    EXPECT_TRUE(id.AddChecker(&shortSig, &tagShort));
    EXPECT_TRUE(id.AddChecker(&longSig, &tagLong));
    id.Prepare();
    EXPECT_EQ(shortSig.Prepared, 1);

    TDisk disk({"ABC", "xx", "xx"});
    TIdentifiedFileType ft;
    ASSERT_TRUE(Identify(id, disk, 0, ft));
    EXPECT_THAT(order, ElementsAre("long", "short"));
    EXPECT_EQ(ft.Checker, &longSig);
    EXPECT_EQ(ft.Data, &tagLong);
    EXPECT_EQ(ft.Item.Kind, rikBeginningAndLength);
    EXPECT_EQ(ft.Item.FileSize, 100);
    ASSERT_TRUE(Identify(id, disk, 1, ft));  // found on sector 0, handed out now
    EXPECT_EQ(ft.Checker, &shortSig);
    EXPECT_EQ(ft.Item.Beginning, 0u);
    // A call that finds nothing still overwrites ft: checker and data become null, and the
    // beginning is the sector just asked about, so no earlier result lingers.
    EXPECT_FALSE(Identify(id, disk, 2, ft));
    EXPECT_EQ(ft.Checker, nullptr);
    EXPECT_EQ(ft.Data, nullptr);
    EXPECT_EQ(ft.Item.Beginning, 2u);
    EXPECT_EQ(ft.Item.Kind, rikBeginningOnly);
    EXPECT_FALSE(id.Finalize(ft));
}

TEST(RawFileIdentifier, FollowingCheckerSeesEachLaterSectorOnceAndRestartsOnItsSignature) {
    TScriptedChecker follower("follower", {"GO"});
    follower.OnCheck = [](bool found, auto& in, auto& out) {
        // Follows a file for two sectors after each start.
        static uint32_t started = 0;
        // The static survives between calls, and even between repeated runs of the test; the
        // signature on sector 0 resets it before it is read.
        if (found) started = in.Sector;
        out.WantNextSector = in.Sector < started + 2;
    };
    TRawFileIdentifier id;
    id.AddChecker(&follower, nullptr);
    id.Prepare();
    TDisk disk({"GO", "..", "GO", "..", "..", "..", "..", "..", "..", ".."});
    TIdentifiedFileType ft;
    // Start at 0: sectors 0 and 1 are below 2, so the next is wanted. Sector 2 carries the
    // signature and moves the limit to 4, and arrives once, flagged true, rather than also as a
    // followed sector. At sector 4 the test 4 < 4 fails, so 5, 6 and 9 are not passed on.
    for (uint32_t s : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 9u}) EXPECT_FALSE(Identify(id, disk, s, ft));
    using C = TScriptedChecker::Call;
    EXPECT_THAT(follower.Calls, ElementsAre(C{0, true}, C{1, false}, C{2, true}, C{3, false}, C{4, false}));
}

TEST(RawFileIdentifier, SkippedSectorsStillReachAWaitingChecker) {
    TScriptedChecker follower("follower", {"GO"});
    follower.OnCheck = [](bool found, auto& in, auto& out) {
        // Sector 4 is still below 7 and keeps the checker waiting; at sector 8 it reports and
        // stops asking, so sector 9 does not reach it.
        out.WantNextSector = found || in.Sector < 7;
        if (!found && in.Sector >= 7) ReportAt(in, out, 5);
    };
    TRawFileIdentifier id;
    id.AddChecker(&follower, nullptr);
    id.Prepare();
    TDisk disk({"GO", "..", "..", "..", "..", "..", "..", "..", "..", ".."});
    TIdentifiedFileType ft;
    EXPECT_FALSE(Identify(id, disk, 0, ft));
    EXPECT_FALSE(Identify(id, disk, 4, ft));
    EXPECT_TRUE(Identify(id, disk, 8, ft));
    EXPECT_EQ(ft.Item.Beginning, 8u);
    EXPECT_FALSE(Identify(id, disk, 9, ft));
    using C = TScriptedChecker::Call;
    EXPECT_THAT(follower.Calls, ElementsAre(C{0, true}, C{4, false}, C{8, false}));
}

// Sector 1 matches the signature "NN", but the checker still gets a single call there, with the
// flag false.
TEST(RawFileIdentifier, AllSectorsCheckerIsCalledOncePerSectorWithoutSignatureFlag) {
    TScriptedChecker nasty("nasty", {"NN"});
    nasty.AllSectors = true;
    nasty.OnCheck = [](bool, auto& in, auto& out) {
        out.WantNextSector = true;  // ignored for such checkers
        if (in.Buffer[0] == 'N') ReportAt(in, out);
    };
    TRawFileIdentifier id;
    id.AddChecker(&nasty, nullptr);
    id.Prepare();
    TDisk disk({"..", "NN", ".."});
    TIdentifiedFileType ft;
    EXPECT_FALSE(Identify(id, disk, 0, ft));
    EXPECT_TRUE(Identify(id, disk, 1, ft));
    EXPECT_FALSE(Identify(id, disk, 2, ft));
    using C = TScriptedChecker::Call;
    EXPECT_THAT(nasty.Calls, ElementsAre(C{0, false}, C{1, false}, C{2, false}));
}

TEST(RawFileIdentifier, RunListsAreCopiedAndEmptyKindsHaveNoSize) {
    TScriptedChecker runs("runs", {"RU"}), first("first", {"RUN"});
    // Fields are offset in file, first sector and count. The second run starts at 2048, four
    // sectors of 512 bytes in, and two more give the file size of 3072.
    TRawItemRunListRecord own[2] = {{0, 10, 4}, {2048, 30, 2}};
    runs.OnCheck = [&](bool found, auto& in, auto& out) {
        if (!found) {  // the checker reuses its memory on the next sector
            own[0] = own[1] = {};
            return;
        }
        // Asking for sector 1 is what triggers the wipe of own while this item is still waiting
        // behind the one from the longer signature "RUN". The run values expected later hold only
        // if the list was copied.
        out.WantNextSector = true;
        out.ItemRecognized = true;
        out.Item = {rikRunListAndLength, 0, 3072, 2, own};
        (void)in;
    };
    first.OnCheck = [](bool, auto& in, auto& out) {
        ReportAt(in, out);
        out.Item.FileSize = 777;  // not meaningful for a start-only file
    };
    TRawFileIdentifier id;
    id.AddChecker(&runs, nullptr);
    id.AddChecker(&first, nullptr);
    id.Prepare();
    TDisk disk({"RUN", ".."});
    TIdentifiedFileType ft;
    ASSERT_TRUE(Identify(id, disk, 0, ft));
    EXPECT_EQ(ft.Checker, &first);
    EXPECT_EQ(ft.Item.FileSize, 0);
    ASSERT_TRUE(Identify(id, disk, 1, ft));
    EXPECT_EQ(ft.Checker, &runs);
    ASSERT_EQ(ft.Item.RunsCount, 2);
    EXPECT_EQ(ft.Item.RunList[1].OffsetInFile, 2048u);
    EXPECT_EQ(ft.Item.RunList[1].Sector, 30u);
    EXPECT_EQ(ft.Item.RunList[0].Count, 4u);
    EXPECT_EQ(ft.Item.FileSize, 3072);
}

TEST(RawFileIdentifier, FinalizeDrainsPendingFilesThenTheCheckers) {
    TScriptedChecker a("a", {"AA"}), b("b", {"AAA"});
    a.OnCheck = b.OnCheck = [](bool, auto& in, auto& out) { ReportAt(in, out); };
    int left = 2;
    // Yields beginnings 102 and then 101 before returning false.
    b.OnFinalize = [&](TRawItem& item) {
        if (left == 0) return false;
        item = {rikBeginningAndLength, static_cast<uint32_t>(100 + left), 42, 0, nullptr};
        --left;
        return true;
    };
    TRawFileIdentifier id;
    int tagB = 7;
    id.AddChecker(&a, nullptr);
    id.AddChecker(&b, &tagB);
    id.Prepare();
    TDisk disk({"AAA"});
    TIdentifiedFileType ft;
    ASSERT_TRUE(Identify(id, disk, 0, ft));
    EXPECT_EQ(ft.Checker, &b);
    // The file of the shorter signature, still waiting from sector 0, comes out before b is asked
    // for its own remaining files.
    ASSERT_TRUE(id.Finalize(ft));
    EXPECT_EQ(ft.Checker, &a);
    std::vector<uint32_t> finals;
    while (id.Finalize(ft)) {
        EXPECT_EQ(ft.Checker, &b);
        EXPECT_EQ(ft.Data, &tagB);
        finals.push_back(ft.Item.Beginning);
    }
    EXPECT_THAT(finals, ElementsAre(102u, 101u));
}

TEST(RawFileIdentifier, MaskedSignaturesAndDuplicateDescriptions) {
    TScriptedChecker masked("masked", {});
    masked.Masked = {{0x00, 0x100, 0x01}};
    masked.OnCheck = [](bool, auto& in, auto& out) { ReportAt(in, out); };
    TScriptedChecker twin("masked", {"\x00"});
    TRawFileIdentifier id;
    EXPECT_TRUE(id.AddChecker(&masked, nullptr));
    // Refused because the description is already registered. The count stays at 1 and Prepare does
    // not reach the refused checker.
    EXPECT_FALSE(id.AddChecker(&twin, nullptr));
    EXPECT_FALSE(id.AddChecker(nullptr, nullptr));
    EXPECT_EQ(id.GetCheckersCount(), 1);
    id.Prepare();
    EXPECT_EQ(twin.Prepared, 0);
    // The length 3 is given explicitly because a string built from the literal alone would stop at
    // the first zero byte. The middle byte is free, so 7F and 00 both match; the third sector
    // fails on its last byte, 02 instead of 01.
    TDisk disk({std::string("\x00\x7F\x01", 3), std::string("\x00\x00\x01", 3), std::string("\x00\x7F\x02", 3)});
    TIdentifiedFileType ft;
    EXPECT_TRUE(Identify(id, disk, 0, ft));
    EXPECT_TRUE(Identify(id, disk, 1, ft));
    EXPECT_FALSE(Identify(id, disk, 2, ft));
}

TEST(RawFileIdentifier, ExtensionsFindEveryCheckerThatListsThem) {
    TScriptedChecker jpeg("jpeg", {"J1"}, ".JPG.JPEG.JPE."), exif("exif", {"J2"}, ".JPG."),
        tiff("tiff", {"T1"}, ".TIF.TIFF.EXTRA");
    TExecChecker exec;
    TRawFileIdentifier id;
    // Each checker is registered as its own data pointer, so the lookup can verify that data and
    // checker stay paired.
    for (TRawFileChecker* c : std::vector<TRawFileChecker*>{&jpeg, &exif, &tiff, &exec}) id.AddChecker(c, c);
    id.Prepare();
    auto find = [&](const std::string& ext) {
        TFileTypeCheckers found;
        id.FindFileTypesByExtension(ext, found);
        std::vector<TRawFileChecker*> out;
        for (const TFileTypeChecker& r : found) {
            EXPECT_EQ(r.Data, r.Checker);
            out.push_back(r.Checker);
        }
        return out;
    };
    // Case is ignored, and checkers sharing an extension come back in the order they were added.
    for (const char* ext : {"jpg", "JPG", "jPg"}) EXPECT_THAT(find(ext), ElementsAre(&jpeg, &exif)) << ext;
    // An extension must fill the whole space between two dots: neither a prefix of a listed one
    // nor a longer word counts.
    EXPECT_THAT(find("jp"), IsEmpty());
    EXPECT_THAT(find("jpegx"), IsEmpty());
    EXPECT_THAT(find("tiff"), ElementsAre(&tiff));
    EXPECT_THAT(find("EXTRA"), IsEmpty());  // not closed by a dot
    EXPECT_THAT(find("ax "), ElementsAre(&exec));  // 8.3 names keep their padding
    EXPECT_THAT(find("ax"), IsEmpty());
    EXPECT_THAT(find(""), IsEmpty());
    id.Clear();
    EXPECT_THAT(find("jpg"), IsEmpty());
}

}  // namespace
