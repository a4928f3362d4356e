#include "engine/recognizers/OleDoc.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "RecognizerFixtures.h"
#include "engine/base/QnByteOrder.h"
#include "engine/base/QnStreams64.h"
#include "support/TestSupport.h"

namespace {

using rectest::Bytes;
using rectest::Place;
using rectest::TFound;

struct TDocCase {
    const char* Kind;
    int32_t SubType;
};

TEST(OleDocChecker, FilesOfTheBuilderAreFoundWithTheirLengthAndSubType) {
    QN_REQUIRE_TOOL("python3");
    for (const TDocCase& c : {TDocCase{"doc", odftMSWord_Doc}, TDocCase{"dot", odftMSWord_Dot},
                              TDocCase{"xls", odftMSExcel_Xls}, TDocCase{"xla", odftMSExcel_Xla},
                              TDocCase{"ppt", odftMSPowerPoint_Ppt}}) {
        SCOPED_TRACE(c.Kind);
        const Bytes file = rectest::BuildCompoundDoc(c.Kind);
        TOleDocChecker checker;
        auto found = rectest::ScanImage(Place(file, 5, 96 * 1024), {&checker});
        ASSERT_EQ(found.size(), 1u) << rectest::ToString(found);
        EXPECT_EQ(found[0].Beginning, 5u);
        EXPECT_EQ(found[0].Kind, rikRunListAndLength);
        EXPECT_EQ(found[0].FileSize, static_cast<int64_t>(file.size()));
        TMemoryStream64 stream(file);
        WideString name = u"x";
        EXPECT_EQ(checker.DetermineSubType(&stream, name), c.SubType);
        EXPECT_TRUE(name.empty());
    }
}

TEST(OleDocChecker, PeerReaderAgreesWithTheBuilder) {
    if (qntest::Run("/usr/bin/python3 -c 'import olefile'").ExitCode != 0) GTEST_SKIP() << "needs olefile";
    qntest::TempDir dir;
    qntest::WriteFileBytes(dir.File("a.doc"), rectest::BuildCompoundDoc("doc"));
    EXPECT_EQ(qntest::RunOrFail("/usr/bin/python3 -c \"import olefile; o = olefile.OleFileIO('" + dir.File("a.doc") +
                                "'); print(sorted(p[0] for p in o.listdir()))\""),
              "['\\x05SummaryInformation', '1Table', 'WordDocument']\n");
}

TEST(OleDocChecker, HeaderTestRefusesImpossibleSectorShifts) {
    QN_REQUIRE_TOOL("python3");
    const Bytes file = rectest::BuildCompoundDoc("xls");
    EXPECT_TRUE(IsThisOleDocFileHeader(file.data(), file.size() / 512, 512));
    struct TCase {
        uint16_t Big, Small;
    };
    for (TCase c : {TCase{10, 6}, TCase{9, 12}, TCase{8, 6}}) {
        Bytes h = file;
        h[30] = static_cast<uint8_t>(c.Big), h[32] = static_cast<uint8_t>(c.Small);
        EXPECT_FALSE(IsThisOleDocFileHeader(h.data(), file.size() / 512, 512)) << c.Big << "/" << c.Small;
    }
}

TEST(OleDocChecker, CandidateWithoutItsRootEntryIsReportedByItsEstimate) {
    QN_REQUIRE_TOOL("python3");
    const Bytes file = rectest::BuildCompoundDoc("doc");
    // The second copy's header lands before the first one's directory sector;
    // a look-alike root name in a stray sector confirms nothing.
    Bytes image = Place(file, 0, 128 * 1024);
    std::copy(file.begin(), file.begin() + 512, image.begin() + 512);
    TOleDocChecker checker;
    auto found = rectest::ScanImage(image, {&checker});
    ASSERT_EQ(found.size(), 2u) << rectest::ToString(found);
    // The header's table could address 128 sectors plus the header.
    EXPECT_EQ(found[0], (TFound{"Compound Storage files", 0, rikBeginningAndLength, 129 * 512}));
    EXPECT_EQ(found[1].Beginning, 1u);
    EXPECT_EQ(found[1].Kind, rikBeginningAndLength);
}

TEST(OleDocChecker, LoopingDirectoryChainEndsAndKeepsTheSize) {
    QN_REQUIRE_TOOL("python3");
    const Bytes file = rectest::BuildCompoundDoc("doc", true);
    TOleDocChecker checker;
    auto found = rectest::ScanImage(Place(file, 2, 64 * 1024), {&checker});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].FileSize, static_cast<int64_t>(file.size()));
    TMemoryStream64 stream(file);
    TOleDocReader reader(&stream, false);
    TOleDocProperty p;
    EXPECT_THROW(reader.GetProperty(4, p), EReadError);
    WideString name;
    EXPECT_EQ(checker.DetermineSubType(&stream, name), odftMSWord_Doc);
}

// An extension-table sector that names itself as the next one, under a
// header that claims the largest table: the walk ends at the repeated sector
// and at the document's sector count.
TEST(OleDocChecker, SelfLoopingExtensionTableEndsAtTheRepeatedSector) {
    rectest::TByteBuilder b(5 * 512);
    b.Put(0, Bytes(OLEDOC_HEADER_MAGIC, OLEDOC_HEADER_MAGIC + 8));
    b.U16(0x18, 0x3E).U16(0x1A, 3).U16(0x1C, 0xFFFE).U16(0x1E, 9).U16(0x20, 6);
    b.U32(0x2C, 33554431).U32(0x30, 2).U32(0x38, 4096).U32(0x3C, 0xFFFFFFFE).U32(0x40, 0);
    b.U32(0x44, 1).U32(0x48, 33554431);
    for (int i = 0; i < 109; ++i) b.U32(0x4C + 4 * i, i == 0 ? 0 : 0xFFFFFFFF);
    for (int i = 0; i < 128; ++i) b.U32(512 + 4 * i, 0xFFFFFFFF);  // sector 0: the table
    for (int i = 0; i < 128; ++i) b.U32(1024 + 4 * i, i == 0 ? 0 : i == 127 ? 1 : 0xFFFFFFFF);  // sector 1
    const char16_t root[] = u"Root Entry";
    for (int i = 0; i < 10; ++i) b.U16(1536 + 2 * i, uint16_t(root[i]));  // sector 2: the directory
    b.U16(1536 + 0x40, 22).U8(1536 + 0x42, 5).U32(1536 + 0x44, 0xFFFFFFFF).U32(1536 + 0x48, 0xFFFFFFFF);
    b.U32(1536 + 0x4C, 0xFFFFFFFF).U32(1536 + 0x74, 0xFFFFFFFE);
    const Bytes file = b.Get();
    rectest::TCountingStream stream(file);
    {
        TOleDocReader reader(&stream, false);
        // The table's estimate, as the header gives it, ends with the stream.
        EXPECT_EQ(reader.SuggestFileSize(), static_cast<int64_t>(file.size()));
    }
    // The repeated sector ends the walk: a few reads of the five sectors,
    // not one per sector the header claims.
    EXPECT_LT(stream.Taken, int64_t(64 * file.size()));
    TOleDocChecker checker;
    WideString name;
    checker.DetermineSubType(&stream, name);
    auto found = rectest::ScanImage(Place(file, 8, 64 * 512), {&checker});
    ASSERT_EQ(found.size(), 1u) << rectest::ToString(found);
    // The header claims 2 TiB; the candidate ends with the scanned item.
    EXPECT_EQ(found[0].Beginning, 8u);
    EXPECT_GT(found[0].FileSize, 0);
    EXPECT_LE(found[0].FileSize, int64_t(64 - 8) * 512);
}

// The CLSID as the 16 bytes a directory entry stores: the first three groups
// little-endian, the rest as written.
Bytes ClsidBytes(const char* t) {
    auto hex = [&](int at) { return static_cast<uint8_t>(std::stoi(std::string(t + at, 2), nullptr, 16)); };
    Bytes g(16);
    for (int i = 0; i < 4; ++i) g[3 - i] = hex(i * 2);
    g[5] = hex(9), g[4] = hex(11), g[7] = hex(14), g[6] = hex(16), g[8] = hex(19), g[9] = hex(21);
    for (int i = 0; i < 6; ++i) g[10 + i] = hex(24 + i * 2);
    return g;
}

// File with the CLSID of its root directory entry replaced.
Bytes WithRootClsid(Bytes file, const char* Clsid) {
    const std::u16string root = u"Root Entry";
    for (size_t at = 512; at + 128 <= file.size(); at += 128) {
        bool match = true;
        for (size_t i = 0; i < root.size() && match; ++i) match = LE16(file.data() + at + 2 * i) == root[i];
        if (!match) continue;
        const Bytes g = ClsidBytes(Clsid);
        std::copy(g.begin(), g.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 0x50));
        return file;
    }
    ADD_FAILURE() << "no root entry";
    return file;
}

// Every row of the CLSID index over a Word body (a WordDocument stream, no
// workbook): each code gives its sub-type, the Excel rows in both the C000
// and the 00C0 form of the fourth group; the zero CLSID and one the index
// does not hold give none.
TEST(OleDocChecker, RootClassIdsDecideTheSubType) {
    QN_REQUIRE_TOOL("python3");
    const Bytes doc = rectest::BuildCompoundDoc("doc");
    struct TRow {
        const char* Clsid;
        int32_t SubType;
    } rows[] = {
        {"00000000-0000-0000-0000-000000000000", -1},
        {"00020900-0000-0000-C000-000000000046", odftMSWord_Doc},
        {"00020905-0000-0000-C000-000000000046", odftMSWord_Doc},
        {"00020906-0000-0000-C000-000000000046", odftMSWord_Doc},
        {"00020810-0000-0000-C000-000000000046", odftMSExcel_Xls},
        {"00020811-0000-0000-C000-000000000046", odftMSExcel_Xls},
        {"00020812-0000-0000-C000-000000000046", odftMSExcel_Xls},
        {"00020820-0000-0000-C000-000000000046", odftMSExcel_Xls},
        {"00020821-0000-0000-C000-000000000046", odftMSExcel_Xls},
        {"00024500-0000-0000-C000-000000000046", odftMSExcel_Xls},
        {"00020810-0000-0000-00C0-000000000046", odftMSExcel_Xls},
        {"00020811-0000-0000-00C0-000000000046", odftMSExcel_Xls},
        {"00020812-0000-0000-00C0-000000000046", odftMSExcel_Xls},
        {"00020820-0000-0000-00C0-000000000046", odftMSExcel_Xls},
        {"00020821-0000-0000-00C0-000000000046", odftMSExcel_Xls},
        {"00024500-0000-0000-00C0-000000000046", odftMSExcel_Xls},
        {"64818D10-4F9B-11CF-86EA-00AA00B929E8", odftMSPowerPoint_Ppt},
        {"EA7BAE70-FB3B-11CD-A903-00AA00510EA3", odftMSPowerPoint_Ppt},
        {"00030004-0000-0000-C000-000000000046", odftMSPowerPoint_Ppt},
        {"64818D11-4F9B-11CF-86EA-00AA00B929E8", odftMSPowerPoint_Ppt},
        {"EA7BAE71-FB3B-11CD-A903-00AA00510EA3", odftMSPowerPoint_Ppt},
        {"00030005-0000-0000-C000-000000000046", odftMSPowerPoint_Ppt},
        {"00044851-0000-0000-C000-000000000046", odftMSPowerPoint_Ppt},
        {"000498C4-0000-0000-C000-000000000046", odftMSPowerPoint_Ppt},
        {"817246F0-720A-11CF-8718-00AA0060263B", odftMSPowerPoint_Ppa},
        {"59850400-6664-101B-B21C-00AA004BA90B", odftMSBinder_Obd},
        {"00020803-0000-0000-C000-000000000046", odftMSGraph_Gra},
        {"000C1084-0000-0000-C000-000000000046", odftInstallShield_Msi},
        {"000C1080-0000-0000-C000-000000000046", odftInstallShield_Msi},
        {"000C1086-0000-0000-C000-000000000046", odftInstallShield_Msp},
        {"000C1082-0000-0000-C000-000000000046", odftInstallShield_Mst},
        {"597CAA70-72AA-11CF-831E-524153480000", odftFlashProjectFla},
        {"00020D0B-0000-0000-C000-000000000046", odftMAPIMessage_Msg},
        {"0006F046-0000-0000-C000-000000000046", odftOutlookTemplate_Oft},
        {"00020906-0000-0000-C000-000000000047", -1},
    };
    TOleDocChecker checker;
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Clsid);
        TMemoryStream64 stream(WithRootClsid(doc, r.Clsid));
        WideString name;
        EXPECT_EQ(checker.DetermineSubType(&stream, name), r.SubType);
    }
    // An add-in workbook under the 00C0 form of the Excel CLSID is still an add-in.
    TMemoryStream64 addIn(WithRootClsid(rectest::BuildCompoundDoc("xla"), "00020820-0000-0000-00C0-000000000046"));
    WideString name;
    EXPECT_EQ(checker.DetermineSubType(&addIn, name), odftMSExcel_Xla);
}

// Compound files of another writer (libgsf), one small and one whose
// allocation table needs an extension-table sector: each is found at its
// start with its whole length.
TEST(OleDocChecker, FilesOfAnotherWriterAreFoundWithTheirLength) {
    QN_REQUIRE_TOOL("gsf");
    qntest::TempDir dir;
    qntest::WriteFileBytes(dir.File("small.bin"), qntest::RandomBytes(300000, 11));
    qntest::WriteFileBytes(dir.File("large.bin"), qntest::RandomBytes(10000000, 12));
    for (const char* name : {"small", "large"}) {
        SCOPED_TRACE(name);
        const std::string out = std::string(name) + ".ole";
        const Bytes file = rectest::MakeWithTool(dir.Path(), "gsf createole " + out + " " + name + ".bin >/dev/null", out);
        if (std::string(name) == "large") {
            ASSERT_EQ(LE32(file.data() + 0x48), 1u);  // one extension-table sector
        }
        TOleDocChecker checker;
        auto found = rectest::ScanImage(Place(file, 5, file.size() + 64 * 512), {&checker});
        ASSERT_EQ(found.size(), 1u) << rectest::ToString(found);
        EXPECT_EQ(found[0], (TFound{"Compound Storage files", 5, rikRunListAndLength, static_cast<int64_t>(file.size())}));
    }
}

TEST(OleDocChecker, DamagedDataNeverRaises) {
    TOleDocChecker checker;
    WideString name;
    Bytes junk = qntest::RandomBytes(4096, 7);
    std::copy(OLEDOC_HEADER_MAGIC, OLEDOC_HEADER_MAGIC + 8, junk.begin());
    TMemoryStream64 stream(junk);
    EXPECT_EQ(checker.DetermineSubType(&stream, name), -1);
    EXPECT_EQ(TOleDocReader(&stream, false).SuggestFileSize(), 0);
}

TEST(OleDocChecker, RegistersWithItsSubTypes) {
    InitializeOleDoc();
    InitializeOleDoc();
    TRawFileChecker* checker = FindCheckerByDescription("MS Excel Add-in files");
    ASSERT_NE(checker, nullptr);
    EXPECT_EQ(checker, FindCheckerByClass<TOleDocChecker>());
    EXPECT_EQ(checker->SubTypeDescription(15), "Unknown");
    EXPECT_EQ(checker->SubTypeCategory(7), "Emails & Address Books");
    checker->SubTypeSetSelectedForRecovery(-1, false);
    EXPECT_FALSE(checker->SubTypeGetSelectedForRecovery(15));
    EXPECT_TRUE(checker->SubTypeGetSelectedForRecovery(14));
    checker->SubTypeSetSelectedForRecovery(-1, true);
}

}  // namespace
