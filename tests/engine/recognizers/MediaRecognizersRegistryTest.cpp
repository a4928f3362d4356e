// The media recognisers in the registry: each unit registers its recognisers
// once, under their names, and their sub-types are found by description.
#include <gtest/gtest.h>

#include <cctype>

#include "engine/recognizers/RISOMedia.h"
#include "engine/recognizers/RInDesign.h"
#include "engine/recognizers/RMP3.h"
#include "engine/recognizers/RPPM.h"

namespace {

// Called twice by the test below, so a unit that appended its recognisers on every call would show
// up as a larger registry.
void InitializeMediaUnits() {
    InitializeRMP3();
    InitializeRInDesign();
    InitializeRISOMedia();
    InitializeRPPM();
}

TEST(MediaRecognizers, RegisteredOnceUnderTheirNames) {
    InitializeMediaUnits();
    // The count is taken after the first call and compared only with itself, so recognisers that
    // other units have registered don't disturb the test.
    const size_t count = RawFileCheckers().size();
    InitializeMediaUnits();
    EXPECT_EQ(RawFileCheckers().size(), count);

    struct TCase {
        const char* Description;
        TRawFileChecker* Checker;
        const char* Category;
        const char* Ext;
    };
    // The lookups run while the table is being built, so the units must be registered before this
    // point; a class that is not found gives null and stops at the ASSERT_NE.
    const TCase cases[] = {
        {"MP3 Audio", FindCheckerByClass<TMP3Checker>(), "Audio and Video Files", ".mp3"},
        {"Adobe InDesign Document", FindCheckerByClass<TAdobeInDesignDocument>(), "Documents", ".indd"},
        {"Adobe InDesign Library", FindCheckerByClass<TAdobeInDesignLibrary>(), "Documents", ".indl"},
        {"Adobe InDesign Book", FindCheckerByClass<TAdobeInDesignBook>(), "Documents", ".indb"},
        {"ISO Media Files", FindCheckerByClass<TISOMediaChecker>(), "Audio and Video Files", ".mp4"},
        {"JPEG 2000 Images (J2K)", FindCheckerByClass<TJPEG2000KChecker>(), "Pictures", ".j2k"},
        {"Portable Pixel Map (PPM) images", FindCheckerByClass<TPPMImagesChecker>(), "Pictures", ".ppm"},
        {"Portable Gray Map (PGM) images", FindCheckerByClass<TPGMImagesChecker>(), "Pictures", ".pgm"},
        {"Portable Bitmap (PBM) images", FindCheckerByClass<TPBMImagesChecker>(), "Pictures", ".pbm"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Description);
        ASSERT_NE(c.Checker, nullptr);
        // Looking up by description must give the very same object as looking up by class, not
        // just one of the same type.
        EXPECT_EQ(FindCheckerByDescription(c.Description), c.Checker);
        EXPECT_EQ(c.Checker->Category(), c.Category);
        EXPECT_EQ(c.Checker->CommonExt(), c.Ext);
        EXPECT_TRUE(IsExtInList(c.Ext, c.Checker->ExtList()));
        // The list has a dot at both ends and no lower-case letter, yet the lower-case extension
        // of the row is found in it, so IsExtInList has to match without regard to case.
        const std::string list = c.Checker->ExtList();
        EXPECT_EQ(list.front(), '.');
        EXPECT_EQ(list.back(), '.');
        for (char ch : list) EXPECT_FALSE(std::islower(static_cast<unsigned char>(ch)));
    }

    // One recogniser stands for all its sub-types: the description of a sub-type leads back to the
    // object that owns it.
    TRawFileChecker* iso = FindCheckerByClass<TISOMediaChecker>();
    EXPECT_EQ(iso->SubTypesCount(), 11);
    EXPECT_EQ(FindCheckerByDescription("iTunes Audio Books"), iso);
    EXPECT_EQ(FindCheckerByDescription("JPEG 2000 Images (JP2)"), iso);
    EXPECT_EQ(iso->SubTypeCategory(ftypJPEG2000), "Pictures");
    EXPECT_EQ(iso->SubTypeCommonExt(ftypQT), ".mov");
    EXPECT_TRUE(IsExtInList(".mp4v", iso->ExtList()));
    // Selection flags start true and are kept per sub-type.
    EXPECT_TRUE(iso->SubTypeGetSelectedForRecovery(ftypM4P));
    // This changes the registered object itself, so the flag is set back to true below; otherwise
    // later tests in the same process would see the sub-type deselected. The M4B check shows that
    // clearing one flag leaves its neighbour alone.
    iso->SubTypeSetSelectedForRecovery(ftypM4P, false);
    EXPECT_FALSE(iso->SubTypeGetSelectedForRecovery(ftypM4P));
    EXPECT_TRUE(iso->SubTypeGetSelectedForRecovery(ftypM4B));
    iso->SubTypeSetSelectedForRecovery(ftypM4P, true);
    EXPECT_TRUE(FindCheckerByClass<TMP3Checker>()->WantAllSectors());
}

}  // namespace
