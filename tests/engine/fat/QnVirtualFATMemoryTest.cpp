// What the allocation model costs: the records must stay at 8 bytes per
// FAT32 cluster and 6 per FAT12/16 cluster, whatever the pointer size, plus
// the cached copies of the tables. Measured as the model asks for memory, in
// a program of its own so that nothing else allocates meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "engine/fat/QnVirtualFAT.h"

// What the program's own code asks of operator new, counted here in place of
// the allocator's figures (which differ between libraries and sanitizers by
// their headers and page rounding).
namespace {
std::atomic<size_t> NewBytes{0};
constexpr size_t Header = alignof(std::max_align_t);
}  // namespace

void* operator new(size_t Size) {
    auto* p = static_cast<unsigned char*>(std::malloc(Size + Header));
    if (p == nullptr) throw std::bad_alloc();
    *reinterpret_cast<size_t*>(p) = Size;
    NewBytes += Size;
    return p + Header;
}
void operator delete(void* P) noexcept {
    if (P == nullptr) return;
    auto* p = static_cast<unsigned char*>(P) - Header;
    NewBytes -= *reinterpret_cast<size_t*>(p);
    std::free(p);
}
void* operator new[](size_t Size) { return operator new(Size); }
void* operator new(size_t Size, const std::nothrow_t&) noexcept {
    try {
        return operator new(Size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t Size, const std::nothrow_t&) noexcept { return operator new(Size, std::nothrow); }
void operator delete(void* P, const std::nothrow_t&) noexcept { operator delete(P); }
void operator delete[](void* P, const std::nothrow_t&) noexcept { operator delete(P); }
void operator delete[](void* P) noexcept { operator delete(P); }
void operator delete(void* P, size_t) noexcept { operator delete(P); }
void operator delete[](void* P, size_t) noexcept { operator delete(P); }

namespace {

// The bytes the model holds: its tables, and whatever it took through new.
size_t AllocatedBytes() { return VirtualFATArrayBytes() + NewBytes; }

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
