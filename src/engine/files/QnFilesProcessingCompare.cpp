/*
 * Reduces items of several kinds to plain numeric keys and compares those, so that one generic
 * sort and one generic search can serve them all. The untyped pointers are cast back by small
 * helpers, and a single template turns two keys into the three-way answer. A search is only right
 * on a list already sorted by the key that its comparison reads.
 */
#include "engine/files/QnFilesProcessingCompare.h"

#include <cstdint>
#include <cstring>

#include "engine/fat/QnFATfsFolderReader.h"
#include "engine/fat/QnFATfsStructs.h"
#include "engine/files/QnFilesProcessing.h"
#include "engine/ntfs/QnNTfsFileReader.h"

namespace {

// Compares with less-than and never subtracts, so unsigned keys keep their order: 0 against
// 4294967295 gives -1, where a wrapped 32-bit difference would be 1.
template <class T>
int32_t Order(T A, T B) {
    return A < B ? -1 : (B < A ? 1 : 0);
}

const TNTFSFileReader& Reader(void* P) { return *static_cast<const TNTFSFileReader*>(P); }
const TFATFolderReader& Folder(void* P) { return *static_cast<const TFATFolderReader*>(P); }
// The pointer's own bits are the number, so it is never dereferenced; the cast keeps the low 32
// bits.
uint32_t Number(void* P) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(P)); }

}  // namespace

int32_t CompareNTFSReaders_SelfNo(void* Item1, void* Item2) {
    return Order(Reader(Item1).GetSelfNo(), Reader(Item2).GetSelfNo());
}

int32_t CompareNTFSReaders_ParentFile(void* Item1, void* Item2) {
    return Order(Reader(Item1).GetParentFile(), Reader(Item2).GetParentFile());
}

int32_t CompareNTFSReaders_BaseFile(void* Item1, void* Item2) {
    const TNTFSFileReader& a = Reader(Item1);
    const TNTFSFileReader& b = Reader(Item2);
    if (int32_t r = Order(a.GetBASE_File(), b.GetBASE_File())) return r;
    if (int32_t r = Order(a.GetBASE_Seq(), b.GetBASE_Seq())) return r;
    // A folder first.
    return Order(!a.GetFolder(), !b.GetFolder());
}

int32_t CompareSelfNoWithNTFSReader(void* SelfNo, void* Reader_) {
    return Order(Number(SelfNo), Reader(Reader_).GetSelfNo());
}

int32_t CompareRawSearchIndex_Sector(void* Item1, void* Item2) {
    return Order(RawSearchItemSector(*static_cast<const TRAWFilesSearchIndex*>(Item1)),
                 RawSearchItemSector(*static_cast<const TRAWFilesSearchIndex*>(Item2)));
}

int32_t CompareClusterWithFATFolder(void* Cluster, void* Folder_) {
    return Order(Number(Cluster), Folder(Folder_).GetMainCluster());
}

int32_t CompareFATFolders_ParentCluster(void* Item1, void* Item2) {
    return Order(Folder(Item1).GetParentCluster(), Folder(Item2).GetParentCluster());
}

int32_t CompareClusterWithFATFolderParent(void* Cluster, void* Folder_) {
    return Order(Number(Cluster), Folder(Folder_).GetParentCluster());
}

int32_t CompareFATDescriptors_Cluster(void* Item1, void* Item2) {
    const auto& a = *static_cast<const TFATFileDescriptor*>(Item1);
    const auto& b = *static_cast<const TFATFileDescriptor*>(Item2);
    if (int32_t r = Order(a.Cluster, b.Cluster)) return r;
    // The operands are swapped for descending order: lengths 100 and 500 give 1, so the longer
    // goes first.
    return Order(b.Length, a.Length);
}

uint32_t GetFindSectRecordSector(const void* Entry) {
    uint32_t sector;
    std::memcpy(&sector, Entry, sizeof sector);
    return sector;
}
