// InDesign documents, libraries and books, built from their block layout:
// found from the master page, followed while the block checksums hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "RecognizerFixtures.h"
#include "engine/recognizers/RInDesign.h"

using namespace rectest;

namespace {

TEST(InDesignCheckers, KindsSizesAndRuns) {
    TAdobeInDesignDocument document;
    TAdobeInDesignLibrary library;
    TAdobeInDesignBook book;
    const std::vector<TRawFileChecker*> all = {&document, &library, &book};
    struct TCase {
        const char* Name;
        const char* Kind;
        TRawFileChecker* Checker;
        uint32_t Trailer;
        int BadBlock;
        int64_t Size;         // reported
        uint32_t RunSectors;  // covered by the run
    };
    const uint32_t N = 14;
    const TCase cases[] = {
        {"document without trailer", "DOCUMENT", &document, 0, -1, N * 4096, N * 8},
        {"library with a trailer of 5000 bytes", "LIBRARY4", &library, 5000, -1, N * 4096 + 8192, N * 8},
        {"book whose eleventh block is bad", "BOOKBOOK", &book, 0, 10, N * 4096, 10 * 8},
        {"trailer that claims too much", "DOCUMENT", &document, 163840001, -1, N * 4096, N * 8},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes file = MakeInDesign(c.Kind, N, c.Trailer > 200000 ? 64 : c.Trailer, c.BadBlock);
        if (c.Trailer > 200000) std::memcpy(&file[N * 4096 + 24], &c.Trailer, 4);  // lie in the length
        // Blocks collected over 8 sectors, and blocks tested at once.
        for (size_t block : {size_t(512), size_t(0)}) {
            SCOPED_TRACE(block);
            auto found = ScanImageRuns(ImageWith(file, 5, 400), all, 512, block);
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].Description, c.Checker->Description());
            EXPECT_EQ(found[0].Kind, rikRunListAndLength);
            EXPECT_EQ(found[0].Start, 5u);
            EXPECT_EQ(found[0].FileSize, c.Size);
            ASSERT_EQ(found[0].Runs.size(), 1u);
            EXPECT_EQ(found[0].Runs[0].Count, c.RunSectors);
        }
    }
}

TEST(InDesignCheckers, SecondMasterPageWithoutTheFirst) {
    TAdobeInDesignDocument document;
    Bytes file = MakeInDesign("DOCUMENT", 6);
    std::fill(file.begin(), file.begin() + 4096, 0);  // the first page is lost
    auto found = ScanImageRuns(ImageWith(file, 16, 100), {&document}, 512, 512);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Start, 16u);
    EXPECT_EQ(found[0].FileSize, 6 * 4096);
    EXPECT_EQ(found[0].Runs[0].Count, 6u * 8);
    // At the very start of the disk there is no room for the lost page.
    EXPECT_TRUE(ScanImageRuns(ImageWith(Bytes(file.begin() + 4096, file.end()), 0, 100), {&document}).empty());
}

TEST(InDesignCheckers, AFileTheDiskEndsInsideKeepsOnlyTheDisksSectors) {
    // A second master page found 7 sectors before the end of a 24-sector
    // disk: the file is taken to begin a page earlier, at sector 9, and its
    // two pages would run one sector past the disk.
    TAdobeInDesignDocument document;
    Bytes file = MakeInDesign("DOCUMENT", 2);
    std::fill(file.begin(), file.begin() + 4096, 0);
    auto found = ScanImageRuns(ImageWith(file, 9, 24), {&document}, 512, 512);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(found[0].Runs.size(), 1u);
    EXPECT_EQ(found[0].Runs[0].Sector, 9u);
    EXPECT_EQ(found[0].Runs[0].Count, 15u);
}

TEST(InDesignCheckers, WhatStartsNothing) {
    TAdobeInDesignDocument document;
    Bytes noBlocks = MakeInDesign("DOCUMENT", 4);
    std::memset(&noBlocks[InDesignLayout::BlockCountOffset], 0, 4);
    std::memset(&noBlocks[4096 + InDesignLayout::BlockCountOffset], 0, 4);
    EXPECT_TRUE(ScanImageRuns(ImageWith(noBlocks, 0, 64), {&document}).empty());
    // A body larger than the disk.
    EXPECT_TRUE(ScanImageRuns(ImageWith(MakeInDesign("DOCUMENT", 4), 0, 24), {&document}).empty());
}

TEST(InDesignCheckers, AnotherMasterPageEndsTheFollowedFile) {
    TAdobeInDesignDocument document;
    // A second file overwrote the first from its fifth block on.
    Bytes image = ImageWith(MakeInDesign("DOCUMENT", 8), 0, 200);
    const Bytes second = MakeInDesign("DOCUMENT", 3);
    std::copy(second.begin(), second.end(), image.begin() + 4 * 4096);
    for (size_t block : {size_t(512), size_t(0)}) {
        SCOPED_TRACE(block);
        auto found = ScanImageRuns(image, {&document}, 512, block);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].Start, 0u);
        EXPECT_EQ(found[0].FileSize, 8 * 4096);
        EXPECT_EQ(found[0].Runs[0].Count, 32u);
        EXPECT_EQ(found[1].Start, 32u);
        EXPECT_EQ(found[1].FileSize, 3 * 4096);
        EXPECT_EQ(found[1].Runs[0].Count, 24u);
    }
}

}  // namespace
