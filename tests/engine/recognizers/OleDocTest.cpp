#include "engine/recognizers/OleDoc.h"

#include <gtest/gtest.h>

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
