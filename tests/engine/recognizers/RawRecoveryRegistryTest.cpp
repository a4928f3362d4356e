/*
 * Checks the process-wide registry of file recognisers: its order, the form of the texts each
 * entry supplies, the lookups by description and by class, and the matching of extensions against
 * a list. Registration is tried with a probe class that has no signatures, so it can join the list
 * without matching data. The registry is shared by the tests and nothing here takes an entry out
 * again. The test that compares it with the expected order must therefore run before the one that
 * adds a probe, which the order of definition gives.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "RecognizerFixtures.h"
#include "engine/recognizers/QnRawRecovery.h"
#include "engine/recognizers/QnRawRecoveryCheckers.h"
#include "engine/recognizers/RWinRar.h"
#include "platform/Exceptions.h"

namespace {

// A checker of the tests' own, with optional sub-types.
class TProbeChecker : public TRawFileChecker {
public:
    TProbeChecker(std::string description, std::vector<std::string> subTypes = {})
        : FDescription(std::move(description)), FSubTypes(std::move(subTypes)) {}
    // With no signatures and an empty CheckBuffer the probe cannot claim anything in a scan, even
    // though it stays registered once a test has added it.
    int32_t GetSignaturesCount() override { return 0; }
    void GetSignature(int32_t, TRawFileSignature& s) override { s = {}; }
    std::string Description() override { return FDescription; }
    std::string ExtList() override { return ".PRB."; }
    std::string CommonExt() override { return ".prb"; }
    int32_t SubTypesCount() override { return static_cast<int32_t>(FSubTypes.size()); }
    // Uses at(), so an index outside the sub-types throws instead of reading past the vector.
    std::string SubTypeDescription(int32_t i) override { return FSubTypes.at(i); }
    void CheckBuffer(bool, const TCheckerInData&, TCheckerOutData&) override {}

private:
    std::string FDescription;
    std::vector<std::string> FSubTypes;
};

// Gives the checker away and returns the text of the refusal. An empty string means that it was
// accepted and is now in the registry, so a call that should fail but does not shows up as a
// mismatch of texts.
std::string RegisterError(std::unique_ptr<TRawFileChecker> checker) {
    try {
        RegisterRawFileChecker(std::move(checker));
    } catch (const Exception& e) {
        return e.what();
    }
    return "";
}

TEST(RawFileCheckers, RegisteredInOrderWithWellFormedTexts) {
    const std::vector<std::string>& order = rectest::RegistryOrder;
    const TRawFilesCheckersArray& checkers = RawFileCheckers();
    // Must hold before the loop: a missing or additional checker would shift the entries and make
    // the comparisons by position fail one after another.
    ASSERT_EQ(checkers.size(), order.size());
    const std::set<std::string> categories = {"",
                                              CatName_Archives,
                                              CatName_Pictures,
                                              CatName_Photos,
                                              CatName_MediaFiles,
                                              CatName_Documents,
                                              CatName_EmailsAndABooks};
    // These four are recognised for analysis but must answer false to ForRecovery; the loop
    // expects true from the rest.
    const std::set<std::string> notForRecovery = {"Executables", "HTML Help Files", "Shortcuts (*.lnk)",
                                                  "Apple Property Lists"};
    std::set<std::string> seen;
    for (size_t i = 0; i < checkers.size(); ++i) {
        TRawFileChecker* c = checkers[i];
        const std::string d = c->Description();
        SCOPED_TRACE(d);
        if (i < order.size()) {
            EXPECT_EQ(d, order[i]);
        }
        EXPECT_TRUE(seen.insert(d).second) << "description twice";
        // The list and the index of descriptions are two ways to the same object, so the pointers
        // must be equal, not just the texts.
        EXPECT_EQ(FindCheckerByDescription(d), c);
        EXPECT_TRUE(categories.count(c->Category()));
        const std::string ext = c->ExtList();
        // The shortest useful list is one letter between two dots. The closing dot matters because
        // IsExtInList does not match an item without it.
        ASSERT_GE(ext.size(), 3u);
        EXPECT_EQ(ext.front(), '.');
        EXPECT_EQ(ext.back(), '.');
        for (char ch : ext) EXPECT_FALSE(ch >= 'a' && ch <= 'z') << ext;
        const std::string common = c->CommonExt();
        // A checker may have no common extension. If it has one, it is written in small letters
        // while the list uses capitals, and IsExtInList has to find it across that difference.
        if (!common.empty()) {
            EXPECT_EQ(common[0], '.');
            for (char ch : common) EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << common;
            EXPECT_TRUE(IsExtInList(common, ext)) << common;
        }
        EXPECT_EQ(c->ForRecovery(), notForRecovery.count(d) == 0);
        EXPECT_TRUE(c->ForAnalysis());
        EXPECT_TRUE(c->FileIdentifier());
        // Signatures come from two sets, and one in either is enough; the loop below looks into
        // the first set only.
        ASSERT_GT(c->GetSignaturesCount() + c->GetSignaturesCount2(), 0);
        for (int32_t s = 0; s < c->GetSignaturesCount(); ++s) {
            TRawFileSignature sig;
            c->GetSignature(s, sig);
            EXPECT_NE(sig.Magic, nullptr);
            EXPECT_GT(sig.Size, 0);
        }
    }
    TRawFileSignature plist;
    FindCheckerByDescription("Apple Property Lists")->GetSignature(0, plist);
    // The signature spans 150 bytes, so a property list cut to 149 can no longer match it.
    EXPECT_EQ(plist.Size, 150);
    EXPECT_EQ(FindCheckerByDescription("Runtime Revolution REV file")->CanTryToExtractFileName(), true);
}

TEST(RawFileCheckers, LookupsByDescriptionAndByClass) {
    EXPECT_NE(FindCheckerByDescription("GIF images"), nullptr);
    // Descriptions are compared exactly: another case, a trailing blank or an empty text finds
    // nothing.
    EXPECT_EQ(FindCheckerByDescription("gif images"), nullptr);
    EXPECT_EQ(FindCheckerByDescription("GIF images "), nullptr);
    EXPECT_EQ(FindCheckerByDescription(""), nullptr);

    EXPECT_EQ(FindCheckerByClass<TGIFChecker>(), FindCheckerByDescription("GIF images"));
    EXPECT_EQ(FindCheckerByClass<TRARChecker>(), FindCheckerByDescription("WinRAR Archives"));
    // Registered only through descendants.
    EXPECT_EQ(FindCheckerByClass<TRFCNotForRecovery>(), nullptr);
    EXPECT_EQ(FindCheckerByClass<TRawFileChecker>(), nullptr);
}

TEST(RawFileCheckers, SubTypesJoinTheIndex) {
    RegisterRawFileChecker(std::make_unique<TProbeChecker>("Probe documents", std::vector<std::string>{
                                                                                  "Probe letters", "Probe memos"}));
    TRawFileChecker* probe = FindCheckerByDescription("Probe documents");
    ASSERT_NE(probe, nullptr);
    // A sub-type has no checker of its own; its description leads to the checker that declares it.
    EXPECT_EQ(FindCheckerByDescription("Probe memos"), probe);
    EXPECT_EQ(RawFileCheckers().back(), probe);
    // Base answers of a checker with sub-types.
    EXPECT_TRUE(probe->SubTypeGetSelectedForRecovery(1));
    // Filled beforehand to show that the base version clears the name as well as answering -1,
    // even without a stream.
    WideString name = u"stale";
    EXPECT_EQ(probe->DetermineSubType(nullptr, name), -1);
    EXPECT_TRUE(name.empty());
}

TEST(RawFileCheckers, DuplicatesAreRefusedAndLeaveTheRegistryAsItWas) {
    // Counted here and not fixed as a number, since a probe from another test may already be in
    // the list.
    const size_t before = RawFileCheckers().size();
    TRawFileChecker* gif = FindCheckerByDescription("GIF images");

    EXPECT_EQ(RegisterError(std::make_unique<TProbeChecker>("GIF images")),
              "Cannot register TProbeChecker, description already registered for another class");
    EXPECT_EQ(FindCheckerByDescription("GIF images"), gif);

    // The second sub-type clashes: the description and the first sub-type
    // already entered must leave the index again.
    EXPECT_EQ(RegisterError(std::make_unique<TProbeChecker>(
                  "Clashing probe", std::vector<std::string>{"Clashing probe part", "BMP images"})),
              "Cannot register TProbeChecker, sub type description already registered for "
              "another class");
    // An entry left in the index would lead to a checker that was refused and is not in the list,
    // and would block its description for a later registration.
    EXPECT_EQ(FindCheckerByDescription("Clashing probe"), nullptr);
    EXPECT_EQ(FindCheckerByDescription("Clashing probe part"), nullptr);
    EXPECT_EQ(FindCheckerByDescription("BMP images"), FindCheckerByClass<TBMPChecker>());
    EXPECT_EQ(RawFileCheckers().size(), before);
}

TEST(RawFileCheckers, ExtensionInList) {
    const std::string tiff = ".TIF.TIFF.DNG.NEF.ARW.SRW.SR2.CR2.ORF.DCR.K25.KDC.PEF.MEF.ERF.3FR.RAW.";
    // This list contains ".AX " with a blank before the closing dot, which is why ".AX " matches
    // below and ".ax" does not.
    const std::string exec = TExecChecker().ExtList();
    struct Case {
        const char* Ext;
        // A reference, bound in some rows to a temporary string made from a literal. Brace
        // initialisation of the aggregate extends such temporaries to the life of the array; a
        // constructor taking the list would not.
        const std::string& List;
        bool Expected;
    } cases[] = {
        {".tiff", tiff, true}, {".TIF", tiff, true},  {".TiF", tiff, true},  {".raw", tiff, true},
        {".ti", tiff, false},  {".tiffx", tiff, false}, {".", tiff, false},    {"", tiff, false},
        {".IF", tiff, false},  {".AX ", exec, true},   {".ax", exec, false},   {".exe", exec, true},
        {".exe", "", false},   {".exe", ".EXE", false},  // an item must be closed by a dot
    };
    // The rows demand a match of a whole item: ".ti" is just the beginning of ".TIFF" and ".IF"
    // the end of ".TIF", so both fail, as do a lone dot and an empty extension.
    for (const Case& c : cases) EXPECT_EQ(IsExtInList(c.Ext, c.List), c.Expected) << "'" << c.Ext << "' in " << c.List;
}

}  // namespace
