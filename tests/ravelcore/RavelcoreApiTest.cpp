/*
 * Holds the byte layout of the library's interface structures fixed, and checks that C and C++
 * read a packed buffer alike. A table keyed by text pairs the size or offset computed here with
 * the number it must be; the list from RcLayoutFromC is then looked up under the same keys. The
 * second test needs no table: it lays out a buffer by hand and passes it to both sets of readers.
 */
#include "ravelcore/RavelcoreApi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ravelcore/c/RavelcoreApiLayout.h"

namespace {

// The stringized names form the key: ENTRY(TFsInfo, iDate, 2076) becomes "TFsInfo.iDate" with the
// computed offset first and 2076 second. The C list must spell its names the same way to be found.
#define ENTRY(type, field, at) {#type "." #field, {offsetof(type, field), at}}
#define SIZE(type, bytes) {"sizeof " #type, {sizeof(type), bytes}}

// Every size and offset as C++ sees it, and as it must be.
const std::map<std::string, std::pair<size_t, size_t>> kLayout = {
    SIZE(TSysDriveInfo, 96),
    ENTRY(TSysDriveInfo, iRaidId, 0),
    ENTRY(TSysDriveInfo, bIsSelected, 4),
    ENTRY(TSysDriveInfo, iSystemId, 8),
    ENTRY(TSysDriveInfo, oDriveName, 12),
    ENTRY(TSysDriveInfo, iDriveState, 76),
    ENTRY(TSysDriveInfo, iStartPos, 80),
    ENTRY(TSysDriveInfo, iLength, 88),
    SIZE(TRaidConfig, 3096),
    ENTRY(TRaidConfig, iRaidLevel, 0),
    ENTRY(TRaidConfig, iRaidType, 4),
    ENTRY(TRaidConfig, iRaidDrivesCnt, 8),
    ENTRY(TRaidConfig, iStripeSize, 12),
    ENTRY(TRaidConfig, iRaid5Type, 16),
    ENTRY(TRaidConfig, iRaid5Delay, 20),
    ENTRY(TRaidConfig, oDrivesList, 24),
    SIZE(TFsInfo, 2104),
    ENTRY(TFsInfo, iFileId, 0),
    ENTRY(TFsInfo, iParentId, 4),
    ENTRY(TFsInfo, iRealId, 8),
    ENTRY(TFsInfo, bIsFolder, 12),
    ENTRY(TFsInfo, bIsDeleted, 16),
    ENTRY(TFsInfo, oFileName, 20),
    ENTRY(TFsInfo, oFileDate, 1044),
    ENTRY(TFsInfo, iFileSize, 2068),
    ENTRY(TFsInfo, iDate, 2076),
    ENTRY(TFsInfo, iHandle, 2084),
    ENTRY(TFsInfo, bIsUnrolled, 2092),
    ENTRY(TFsInfo, iSelection, 2096),
    SIZE(TFsFilter, 56),
    ENTRY(TFsFilter, iIsGlobalActive, 0),
    ENTRY(TFsFilter, iIsTemplateActive, 4),
    ENTRY(TFsFilter, pTemplate, 8),
    ENTRY(TFsFilter, iIsMinimalSizeActive, 16),
    ENTRY(TFsFilter, pMinimalSizeAsString, 24),
    ENTRY(TFsFilter, iIsMaximalSizeActive, 32),
    ENTRY(TFsFilter, pMaximalSizeAsString, 40),
    ENTRY(TFsFilter, iIsRegularRequired, 48),
    ENTRY(TFsFilter, iIsDeletedRequired, 52),
};

TEST(RavelcoreApiTest, CAndCppSeeEveryOffsetAndSizeAsFixed) {
    size_t count = 0;
    const RcLayoutEntry* fromC = RcLayoutFromC(&count);
    // An entry added on one side alone already fails at the count.
    ASSERT_EQ(count, kLayout.size());
    for (size_t i = 0; i < count; ++i) {
        const auto it = kLayout.find(fromC[i].name);
        // The iterator is dereferenced next, so a missing name has to end the test here.
        ASSERT_NE(it, kLayout.end()) << fromC[i].name;
        // Each side is held to the fixed number, not to the other side, so a change that moves
        // both alike still fails.
        EXPECT_EQ(fromC[i].value, it->second.second) << "C: " << fromC[i].name;
        EXPECT_EQ(it->second.first, it->second.second) << "C++: " << fromC[i].name;
    }
}

TEST(RavelcoreApiTest, ToSaveBufferReadersInCAndCpp) {
    // Format 1, then (7, 0x0102030405060708) and (0xFFFFFFFF, -2), sizes unaligned.
    std::vector<uint8_t> buffer(RC_TOSAVE_HEADER_SIZE + 2 * RC_TOSAVE_ENTRY_SIZE, 0);
    // Little-endian: a 4-byte header, then entries of a 4-byte id and an 8-byte size. Entry 1
    // starts at 4 + 12 = 16, so its size begins at byte 20.
    const uint8_t bytes[] = {1, 0, 0, 0,                                      //
                             7, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1,              //
                             0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(buffer.data(), bytes, sizeof bytes);
    EXPECT_EQ(RcToSaveEntryId(buffer.data(), 0), 7u);
    EXPECT_EQ(RcToSaveEntrySize(buffer.data(), 0), 0x0102030405060708);
    // All bits set must read as the unsigned id 4294967295, while the size keeps its sign.
    EXPECT_EQ(RcToSaveEntryId(buffer.data(), 1), 0xFFFFFFFFu);
    EXPECT_EQ(RcToSaveEntrySize(buffer.data(), 1), -2);
    EXPECT_EQ(RcToSaveIdFromC(buffer.data(), 1), 0xFFFFFFFFu);
    EXPECT_EQ(RcToSaveSizeFromC(buffer.data(), 0), 0x0102030405060708);
    EXPECT_EQ(RcToSaveSizeFromC(buffer.data(), 1), -2);
}

}  // namespace
