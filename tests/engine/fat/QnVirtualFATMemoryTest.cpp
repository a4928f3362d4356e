// What the allocation model costs: the records must stay at 8 bytes per
// FAT32 cluster and 6 per FAT12/16 cluster, whatever the pointer size, plus
// the cached copies of the tables. Measured by the allocator's own count, in
// a program of its own so that nothing else allocates meanwhile.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstddef>

#include "engine/fat/QnVirtualFAT.h"

// gcc says AddressSanitizer is on with a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define QN_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QN_TEST_ASAN 1
#endif
#endif

#if defined(QN_TEST_ASAN)
// The sanitizer runtime's count of the bytes its allocator hands out.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

size_t AllocatedBytes() {
#if defined(QN_TEST_ASAN)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

// The entries of one cached copy, in whole sectors.
size_t CopyEntries(uint32_t clusters, uint32_t perSector) {
    return size_t(perSector) * ((clusters + perSector - 1) / perSector);
}

}  // namespace

TEST(VirtualFATMemory, RecordsStayAtTheirSizes) {
    EXPECT_EQ(sizeof(TVirtualFAT32Record), 8u);
    EXPECT_EQ(sizeof(TVirtualFAT16Record), 6u);
    EXPECT_EQ(alignof(TVirtualFAT16Record), 2u);
}

TEST(VirtualFATMemory, FAT32ModelOf2To26Clusters) {
    const uint32_t clusters = 1u << 26;
    const size_t records = size_t(8) * clusters;
    const size_t copies = 2 * 4 * CopyEntries(clusters, 512 / 4);
    const size_t before = AllocatedBytes();
    {
        TVirtualFAT vf(fkFAT32, false, true, true, 512, 8, clusters, 100000, 1000);
        const size_t created = AllocatedBytes() - before;
        EXPECT_GE(created, records + copies);
        EXPECT_LE(created, records + copies + 4096);

        // Owners cost a table entry each, not a word per cluster.
        std::vector<TFATFileDescriptor> files(64);
        TFATFolderReader folder;
        const size_t beforeOwners = AllocatedBytes();
        for (uint32_t c = 2; c < clusters; c += 1u << 16)
            vf.WriteItemToVirtualFAT(c, 0xFFFFFFFF,
                                     c % 3 ? TVirtualFATOwner::Of(&files[(c >> 16) % 64]) : TVirtualFATOwner::Of(&folder));
        EXPECT_LE(AllocatedBytes() - beforeOwners, size_t(64 * 1024));
    }
    EXPECT_EQ(AllocatedBytes(), before);
}

TEST(VirtualFATMemory, FAT16ModelAndTheQuickScansModel) {
    const uint32_t clusters = 65525 + 2;
    const size_t before = AllocatedBytes();
    {
        TVirtualFAT vf(fkFAT16, false, false, true, 512, 4, clusters, 0, 10);
        const size_t expected = size_t(6) * clusters + 2 * CopyEntries(clusters, 256);
        EXPECT_GE(AllocatedBytes() - before, expected);
        EXPECT_LE(AllocatedBytes() - before, expected + 4096);
    }
    {
        // Without the virtual FAT only the copies are kept.
        TVirtualFAT vf(fkFAT12, true, true, true, 512, 1, 4086, 20, 10);
        EXPECT_LE(AllocatedBytes() - before, 2 * 2 * CopyEntries(4086, 256) + 4096);
    }
}
