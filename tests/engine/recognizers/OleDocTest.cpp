#include "engine/recognizers/OleDoc.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "RecognizerFixtures.h"
#include "engine/base/QnStreams64.h"
#include "support/TestSupport.h"

namespace {

using rectest::Bytes;
using rectest::TFound;

Bytes Place(const Bytes& file, uint32_t sector, size_t imageSize) {
    Bytes image(imageSize, 0);
    std::copy(file.begin(), file.end(), image.begin() + sector * 512);
    return image;
}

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
        reader.SuggestFileSize();  // the table's estimate, as the header gives it
    }
    // The repeated sector ends the walk: a few reads of the five sectors,
    // not one per sector the header claims.
    EXPECT_LT(stream.Taken, int64_t(64 * file.size()));
    TOleDocChecker checker;
    WideString name;
    checker.DetermineSubType(&stream, name);
    auto found = rectest::ScanImage(Place(file, 8, 64 * 512), {&checker});
    EXPECT_EQ(found.size(), 1u) << rectest::ToString(found);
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
