// Runs both B-tree node recognisers and the sector scan of every node class
// over a random node buffer, reads every record through the getters of the
// class it was given, and runs the HFS+ name routines on the input read as
// UTF-16.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "engine/hfs/QnHFSBTreeNodes.h"
#include "engine/hfs/QnHFSUnicode.h"

namespace {

void ReadCatLeaf(const THFSBTCatCmmnLeafNode& n, uint32_t BytesPerSector) {
    for (int32_t i = 0; i < n.GetCount(); ++i) {
        n.GetItemType(i);
        n.GetkeyName(i);
        n.GetkeyParentID(i);
        n.GetthdNodeName(i);
        n.GetthdParentID(i);
        n.GetcreateDate(i);
        n.GetcontentModDate(i);
        n.GetbackupDate(i);
        n.GetattributeModDate(i);
        n.GetaccessDate(i);
        n.GettextEncoding(i);
        n.GetitemID(i);
        n.GetfolderValence(i);
        n.GetFileInfo(i);
        n.GetfileExInfo(i);
        n.GetfolderInfo(i);
        n.GetfolderExInfo(i);
        n.GetBSDInfo(i);
        TForkStream fork;
        n.GetfileDataFork(i, fork);
        FUZZ_CHECK(fork.RunList.size() <= 8);
        n.GetfileResFork(i, fork);
        FUZZ_CHECK(fork.RunList.size() <= 8);
    }
    n.GetMaxRunListLCN();
    n.GetSectorsPerCluster(BytesPerSector);
}

void ReadNode(const THFSBTreeNode* Node, uint32_t BytesPerSector) {
    if (Node == nullptr) return;
    // Every record lies inside the record area.
    for (int32_t i = 0; i < Node->GetRecordsCount(); ++i)
        FUZZ_CHECK(uint64_t(Node->GetRecordOffset(i)) + Node->GetRecordSize(i) <= uint64_t(Node->GetDataSize()));
    if (Node->NodeClass() != btnUnknown) FUZZ_CHECK(Node->GetRecordsCount() >= 1);
    if (auto* h = dynamic_cast<const THFSBTHeaderNode*>(Node)) h->GetHeaderRec();
    if (auto* leaf = dynamic_cast<const THFSBTCatCmmnLeafNode*>(Node)) ReadCatLeaf(*leaf, BytesPerSector);
    if (auto* index = dynamic_cast<const THFSBTCommnCatIndexNode*>(Node))
        for (int32_t i = 0; i < index->GetCount(); ++i) {
            index->GetKey(i);
            index->GetParentNodeId(i);
            index->GetNodePointer(i);
        }
    if (auto* ext = dynamic_cast<const THFSBTCommonExtIndexNode*>(Node))
        for (int32_t i = 0; i < ext->GetCount(); ++i) {
            ext->GetFileId(i);
            ext->GetForkType(i);
            ext->GetStartCluster(i);
            ext->GetDataId(i);
        }
    if (auto* ext = dynamic_cast<const THFSBTCommonExtLeafNode*>(Node))
        for (int32_t i = 0; i < ext->GetCount(); ++i) {
            ext->GetFileId(i);
            ext->GetForkType(i);
            ext->GetStartCluster(i);
            TRunList runs;
            ext->GetRunList(i, runs);
            FUZZ_CHECK(runs.size() <= 8);
        }
}

template <class T>
void PopulateFromSector(const uint8_t* Buffer, uint32_t Size, int64_t Sectors, uint32_t BytesPerSector) {
    T node;
    if (node.PopulateFromSector(Buffer, Size, Sectors)) ReadNode(&node, BytesPerSector);
}

void NameRoutines(const uint8_t* data, size_t size) {
    WideString a(size / 2, u'\0');
    std::memcpy(a.data(), data, 2 * a.size());
    const WideString b = a.substr(a.size() / 2);
    WideString d;
    HFSUnicodeDecompose(a, d);
    FUZZ_CHECK(d.size() <= 4 * a.size());
    FUZZ_CHECK(HFSFastUnicodeCompare(a, a) == 0);
    FUZZ_CHECK(HFSFastUnicodeCompare(a, b) == -HFSFastUnicodeCompare(b, a));
    HFSMacRomanToWide(data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    // Eight bytes of settings: the item's sector count (five bytes), the
    // sector size, and two bytes spare.
    uint64_t s = 0;
    for (int i = 0; i < 5; ++i) s = (s << 8) | data[i];
    const int64_t sectors = int64_t(s);
    const uint32_t bytesPerSector = 512u << (data[5] % 4);
    data += 8;
    size -= 8;
    if (size > 2 * HFS_BTREE_NODE_BUFFER_SIZE) return 0;

    // The recognisers read a node buffer; the sector scan the sector and the
    // one after it.
    std::vector<uint8_t> buffer(2 * HFS_BTREE_NODE_BUFFER_SIZE, 0);
    std::memcpy(buffer.data(), data, size);
    const std::vector<uint8_t> before = buffer;

    ReadNode(HFSRecognizeBTreeNode(buffer.data(), bytesPerSector, sectors).get(), bytesPerSector);
    bool whole = false;
    ReadNode(HFSScanBTreeNode(buffer.data(), bytesPerSector, whole, sectors).get(), bytesPerSector);
    // The scan also runs from a position inside a sector, as the extents
    // reading does.
    ReadNode(HFSScanBTreeNode(buffer.data() + 512, bytesPerSector, whole, sectors).get(), bytesPerSector);
    PopulateFromSector<THFSBTCatIndexNode>(buffer.data(), bytesPerSector, sectors, bytesPerSector);
    PopulateFromSector<THFSPlusBTCatIndexNode>(buffer.data(), bytesPerSector, sectors, bytesPerSector);
    PopulateFromSector<THFSBTCatLeafNode>(buffer.data(), bytesPerSector, sectors, bytesPerSector);
    PopulateFromSector<THFSPlusBTCatLeafNode>(buffer.data(), bytesPerSector, sectors, bytesPerSector);
    PopulateFromSector<THFSBTExtIndexNode>(buffer.data(), bytesPerSector, sectors, bytesPerSector);
    PopulateFromSector<THFSPlusBTExtIndexNode>(buffer.data(), bytesPerSector, sectors, bytesPerSector);
    PopulateFromSector<THFSBTExtLeafNode>(buffer.data(), bytesPerSector, sectors, bytesPerSector);
    PopulateFromSector<THFSPlusBTExtLeafNode>(buffer.data(), bytesPerSector, sectors, bytesPerSector);
    FUZZ_CHECK(buffer == before);

    NameRoutines(data, size < 1024 ? size : 1024);
    return 0;
}
