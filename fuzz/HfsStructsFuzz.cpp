// Runs the Apple partition map, HFS MDB, HFS+ volume header, catalog key,
// record and node checks over a random buffer, and checks that the byte-order
// conversion of each record is its own inverse.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/hfs/QnHFS.h"
#include "FuzzCheck.h"

namespace {

template <class T>
void CheckSwapIsInvolution(const std::vector<uint8_t>& buffer) {
    T r;
    std::memcpy(&r, buffer.data(), sizeof r);
    ToIntelByteOrder(r);
    ToIntelByteOrder(r);
    FUZZ_CHECK(std::memcmp(&r, buffer.data(), sizeof r) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    // Eight bytes of settings: the item's sector count, the sector size and
    // key kind, and the node bound.
    uint64_t s = 0;
    for (int i = 0; i < 5; ++i) s = (s << 8) | data[i];
    const int64_t sectors = int64_t(s);
    const uint32_t bytesPerSector = 512u << (data[5] % 4);
    const uint32_t maxNode = (uint32_t(data[6]) << 16) | (uint32_t(data[7]) << 8);
    const bool indexKey = data[5] & 0x80;
    data += 8;
    size -= 8;
    if (size > 4096) return 0;

    // The structure checks read a whole sector (a catalog node: the 1024
    // bytes after its descriptor); the rest is zeros.
    std::vector<uint8_t> buffer(HFSPLUS_CATALOG_NODE_CHECK_SIZE > 512 ? HFSPLUS_CATALOG_NODE_CHECK_SIZE : 512, 0);
    if (size > buffer.size()) buffer.resize(size);
    std::memcpy(buffer.data(), data, size);
    const std::vector<uint8_t> before = buffer;

    IsAppleDriversDescriptorValid(buffer.data(), bytesPerSector, sectors);
    IsApplePartitionValid(buffer.data(), sectors);
    IsHFSMDBValid(buffer.data(), bytesPerSector, sectors);
    IsHFSPlusVolumeHeaderValid(buffer.data(), bytesPerSector, sectors);
    IsHFSPlusCatalogNodeValid(buffer.data(), maxNode, sectors);
    FUZZ_CHECK(buffer == before);

    // Keys and records, given exactly the input's bytes on the heap so that
    // any read past Length is caught.
    std::vector<uint8_t> exact(data, data + size);
    const int32_t length = int32_t(size);
    int32_t got = 0;
    if (HFSPlusIsCatKeyValid(exact.data(), length, got)) FUZZ_CHECK(got > 0 && got < length);
    // The HFS key size counts its length byte and padding; callers check it
    // against the bytes that follow.
    if (HFSIsCatKeyValid(exact.data(), indexKey, length, got)) FUZZ_CHECK(got >= 8 && got <= length + 2);
    if (HFSPlusCatLeafRecordIsValid(exact.data(), length, got, sectors, maxNode))
        FUZZ_CHECK(got > 0 && got <= length);
    if (HFSPlusCatIndexRecordIsValid(exact.data(), length, got, sectors, maxNode))
        FUZZ_CHECK(got > 0 && got <= length);
    HFSIsExtKeyValid(exact.data(), uint32_t(length), sectors);
    HFSPlusIsExtKeyValid(exact.data(), uint32_t(length), sectors);
    if (size >= 2) HFSPlusIsNameValid(length / 2, exact.data());
    if (size >= 1 && exact[0] < size) HFSIsStr31Valid(exact.data());

    std::vector<uint8_t> wide(sizeof(THFSPlusVolumeHeader) > buffer.size() ? sizeof(THFSPlusVolumeHeader) : buffer.size());
    std::memcpy(wide.data(), buffer.data(), buffer.size() < wide.size() ? buffer.size() : wide.size());
    CheckSwapIsInvolution<THFSPlusVolumeHeader>(wide);
    CheckSwapIsInvolution<THFSMasterDirectoryBlock>(wide);
    CheckSwapIsInvolution<TApplePartition>(wide);
    CheckSwapIsInvolution<THFSBTreeNodeDescriptor>(wide);
    CheckSwapIsInvolution<THFSPlusBTCatFileRec>(wide);
    CheckSwapIsInvolution<THFSBTCatFileRec>(wide);

    // The B-tree header record and forks as the callers take them.
    THFSBTHeaderRec header;
    std::memcpy(&header, buffer.data() + HFS_NODE_DESCRIPTOR_SIZE, sizeof header);
    ToIntelByteOrder(header);
    THFSPlusVolumeHeader vh;
    std::memcpy(&vh, wide.data(), sizeof vh);
    ToIntelByteOrder(vh);
    TForkStream fork;
    ConvertHFSPlusFork(vh.vhCatalogFile, fork);
    FUZZ_CHECK(fork.RunList.size() <= 8);
    FUZZ_CHECK(fork.ClustersCnt >= vh.vhCatalogFile.totalBlocks);
    ForkMaxRunListLCN(fork);
    THFSMasterDirectoryBlock mdb;
    std::memcpy(&mdb, wide.data(), sizeof mdb);
    ToIntelByteOrder(mdb);
    ConvertHFSFork(mdb.drCTFlSize, mdb.drCTExtRec, fork);
    FUZZ_CHECK(fork.RunList.size() <= 3);
    HFSVolumeAttributesToStr(mdb.drAtrb);
    return 0;
}
