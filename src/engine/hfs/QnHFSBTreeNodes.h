// HFS and HFS+ B-tree nodes as objects: a node buffer (or a sector holding
// part of a node) is parsed, classed as one of the catalog, extents, header
// or map node kinds and its records turned into host byte order, with typed
// access to them.
//
// Buffers handed to the recognisers must hold HFS_BTREE_NODE_BUFFER_SIZE
// bytes: a node's size is only known once the offset table at its end has
// been found, so every candidate size is looked at. A node object keeps its
// own copy of the records.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/hfs/QnHFS.h"

constexpr uint32_t HFS_BTREE_NODE_BUFFER_SIZE = 32768;

class THFSBTreeNode {
public:
    THFSBTreeNode() = default;
    virtual ~THFSBTreeNode() = default;
    THFSBTreeNode(const THFSBTreeNode&) = delete;
    THFSBTreeNode& operator=(const THFSBTreeNode&) = delete;

    uint32_t GetForwardLink() const { return FForwardLink; }
    uint32_t GetBackwardLink() const { return FBackwardLink; }
    THFSBTreeNodeType GetNodeType() const { return FNodeType; }
    int32_t GetNodeLevel() const { return FNodeLevel; }
    uint32_t GetNodeSize() const { return FNodeSize; }
    int32_t GetRecordsCount() const { return int32_t(FRecords.size()); }
    int32_t GetDataSize() const { return int32_t(FData.size()); }
    // nullptr and 0 for an index out of range.
    const uint8_t* GetRecordRawData(int32_t Index) const;
    uint32_t GetRecordSize(int32_t Index) const;
    uint32_t GetRecordOffset(int32_t Index) const;

    // Copies Node (a generic node, records in disk order) into this object
    // when this class accepts it, then converts the records.
    virtual bool InitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount);
    static bool CanInitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount);
    // The last allocation block the node's file records use.
    virtual uint32_t GetMaxRunListLCN() const { return 0; }
    // An estimate of the volume's sectors per allocation block; 0 unknown.
    virtual uint16_t GetSectorsPerCluster(uint32_t BytesPerSector) const;
    // Parses a complete node at Buffer through its offset table.
    virtual bool InitFromBuffer(const uint8_t* Buffer, uint32_t BytesPerSector, int64_t SectorsCount);
    virtual THFSBTNodeClass NodeClass() const { return btnUnknown; }

    void InitHeader(const uint8_t* Buffer, uint32_t NodeSize);
    // False (nothing added) when the record area would outgrow the 16-bit
    // offsets of the record table.
    bool AddRecord(const uint8_t* Data, uint32_t Size);
    // Whether a complete node starts at Buffer; NodeSize is its size.
    static bool CanInitFromBuffer(const uint8_t* Buffer, uint32_t& NodeSize, int64_t Bound);

protected:
    void CopyFrom(const THFSBTreeNode& Node);
    uint8_t* RecordData(int32_t Index) { return FData.data() + (FRecords[size_t(Index)] & 0xFFFF); }
    bool ValidIndex(int32_t Index) const { return Index >= 0 && size_t(Index) < FRecords.size(); }

    uint32_t FForwardLink = 0;
    uint32_t FBackwardLink = 0;
    THFSBTreeNodeType FNodeType = ntIndex;
    int32_t FNodeLevel = 0;
    uint32_t FNodeSize = 0;
    std::vector<uint8_t> FData;       // the record area
    std::vector<uint32_t> FRecords;   // low 16 bits offset in FData, high 16 bits size
};

class THFSBTHeaderNode : public THFSBTreeNode {
public:
    bool InitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount) override;
    static bool CanInitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount);
    bool InitFromBuffer(const uint8_t* Buffer, uint32_t BytesPerSector, int64_t SectorsCount) override;
    THFSBTNodeClass NodeClass() const override { return btnHeader; }

    // The header record in host order.
    THFSBTHeaderRec GetHeaderRec() const;
    uint16_t GetbthDepth() const { return GetHeaderRec().bthDepth; }
    uint32_t GetbthRoot() const { return GetHeaderRec().bthRoot; }
    uint32_t GetbthNRecs() const { return GetHeaderRec().bthNRecs; }
    uint32_t GetbthFNode() const { return GetHeaderRec().bthFNode; }
    uint32_t GetbthLNode() const { return GetHeaderRec().bthLNode; }
    uint16_t GetbthNodeSize() const { return GetHeaderRec().bthNodeSize; }
    uint16_t GetbthKeyLen() const { return GetHeaderRec().bthKeyLen; }
    uint32_t GetbthNNodes() const { return GetHeaderRec().bthNNodes; }
    uint32_t GetbthFree() const { return GetHeaderRec().bthFree; }
    uint32_t GetbthClumpSize() const { return GetHeaderRec().bthClumpSize; }
    uint8_t GetbthBTreeType() const { return GetHeaderRec().bthBTreeType; }
    uint8_t GetbthCompareType() const { return GetHeaderRec().bthCompareType; }
    uint32_t GetbthAttrs() const { return GetHeaderRec().bthAttrs; }
};

class THFSBTreeMapNode : public THFSBTreeNode {
public:
    bool InitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount) override;
    static bool CanInitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount);
    bool InitFromBuffer(const uint8_t* Buffer, uint32_t BytesPerSector, int64_t SectorsCount) override;
    THFSBTNodeClass NodeClass() const override { return btnMap; }
};

// Nodes whose records can be told apart from noise one by one, so that the
// valid records of a damaged node can be collected by scanning it.
class THFSBTreeScannableNode : public THFSBTreeNode {
public:
    bool InitFromBuffer(const uint8_t* Buffer, uint32_t BytesPerSector, int64_t SectorsCount) override;
    // Converts the records FromIndex .. count - 1 in place.
    virtual void RecordsToIntelByteOrder(int32_t FromIndex) = 0;
    // Record in disk order, Length bytes of it readable; RecordSize is set on
    // true.
    virtual bool IsValidRecord(const uint8_t* Record, int32_t Length, int32_t& RecordSize, int64_t Bound,
                               uint32_t MaxNode) const = 0;
    // Collects the valid records of a node buffer (NodeSize bytes) from
    // StartOffset on.
    bool PopulateFromScan(const uint8_t* Buffer, uint32_t NodeSize, uint32_t StartOffset, int64_t SectorsCount);
    // Collects the valid records that start in one sector of Size bytes;
    // Buffer holds 2 × Size bytes (the following sector too).
    bool PopulateFromSector(const uint8_t* Buffer, uint32_t Size, int64_t SectorsCount);

protected:
    bool InitScannable(const THFSBTreeNode& Node, bool Accepted);

private:
    // Appends the valid records that start at From .. To - 1 (Readable bytes
    // of Buffer may be read); on any found, the header comes from Buffer.
    bool CollectRecords(const uint8_t* Buffer, uint32_t From, uint32_t To, uint32_t Readable, uint32_t NodeSize,
                        int64_t SectorsCount);
};

class THFSBTCommnCatIndexNode : public THFSBTreeScannableNode {
public:
    virtual WideString GetKey(int32_t Index) const = 0;
    virtual uint32_t GetParentNodeId(int32_t Index) const = 0;
    virtual uint32_t GetNodePointer(int32_t Index) const = 0;
    int32_t GetCount() const { return GetRecordsCount(); }
};

class THFSBTCatIndexNode : public THFSBTCommnCatIndexNode {
public:
    bool InitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount) override;
    static bool CanInitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount);
    THFSBTNodeClass NodeClass() const override { return btnCatIndex; }
    void RecordsToIntelByteOrder(int32_t FromIndex) override;
    bool IsValidRecord(const uint8_t* Record, int32_t Length, int32_t& RecordSize, int64_t Bound,
                       uint32_t MaxNode) const override;
    WideString GetKey(int32_t Index) const override;
    uint32_t GetParentNodeId(int32_t Index) const override;
    uint32_t GetNodePointer(int32_t Index) const override;
};

class THFSPlusBTCatIndexNode : public THFSBTCommnCatIndexNode {
public:
    bool InitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount) override;
    static bool CanInitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount);
    THFSBTNodeClass NodeClass() const override { return btnCatIndexPlus; }
    void RecordsToIntelByteOrder(int32_t FromIndex) override;
    bool IsValidRecord(const uint8_t* Record, int32_t Length, int32_t& RecordSize, int64_t Bound,
                       uint32_t MaxNode) const override;
    WideString GetKey(int32_t Index) const override;
    uint32_t GetParentNodeId(int32_t Index) const override;
    uint32_t GetNodePointer(int32_t Index) const override;
};

// The getters answer 0, an empty name or zeroed records for an index out of
// range and for a record of another kind than the getter reads.
class THFSBTCatCmmnLeafNode : public THFSBTreeScannableNode {
public:
    virtual TCatLeafItemType GetItemType(int32_t Index) const = 0;
    virtual uint32_t GetaccessDate(int32_t Index) const = 0;
    virtual uint32_t GetattributeModDate(int32_t Index) const = 0;
    virtual uint32_t GetbackupDate(int32_t Index) const = 0;
    virtual uint32_t GetcontentModDate(int32_t Index) const = 0;
    virtual uint32_t GetcreateDate(int32_t Index) const = 0;
    // For a record that is not a file Size and ClustersCnt become 0 and the
    // run list is left as it was.
    virtual void GetfileDataFork(int32_t Index, TForkStream& Fork) const = 0;
    virtual void GetfileResFork(int32_t Index, TForkStream& Fork) const = 0;
    virtual uint32_t GetfolderValence(int32_t Index) const = 0;
    virtual uint32_t GetitemID(int32_t Index) const = 0;
    virtual WideString GetkeyName(int32_t Index) const = 0;
    virtual uint32_t GetkeyParentID(int32_t Index) const = 0;
    virtual uint32_t GettextEncoding(int32_t Index) const = 0;
    virtual WideString GetthdNodeName(int32_t Index) const = 0;
    virtual uint32_t GetthdParentID(int32_t Index) const = 0;
    virtual THFSFInfo GetFileInfo(int32_t Index) const = 0;
    virtual THFSPlusBSDInfo GetBSDInfo(int32_t Index) const = 0;
    virtual THFSDInfo GetfolderInfo(int32_t Index) const = 0;
    virtual THFSPlusDXInfo GetfolderExInfo(int32_t Index) const = 0;
    virtual THFSPlusFXInfo GetfileExInfo(int32_t Index) const = 0;
    int32_t GetCount() const { return GetRecordsCount(); }
    uint32_t GetMaxRunListLCN() const override;
};

class THFSBTCatLeafNode : public THFSBTCatCmmnLeafNode {
public:
    bool InitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount) override;
    static bool CanInitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount);
    THFSBTNodeClass NodeClass() const override { return btnCatLeaf; }
    void RecordsToIntelByteOrder(int32_t FromIndex) override;
    bool IsValidRecord(const uint8_t* Record, int32_t Length, int32_t& RecordSize, int64_t Bound,
                       uint32_t MaxNode) const override;
    TCatLeafItemType GetItemType(int32_t Index) const override;
    uint32_t GetaccessDate(int32_t) const override { return 0; }
    uint32_t GetattributeModDate(int32_t) const override { return 0; }
    uint32_t GetbackupDate(int32_t Index) const override;
    uint32_t GetcontentModDate(int32_t Index) const override;
    uint32_t GetcreateDate(int32_t Index) const override;
    void GetfileDataFork(int32_t Index, TForkStream& Fork) const override;
    void GetfileResFork(int32_t Index, TForkStream& Fork) const override;
    uint32_t GetfolderValence(int32_t Index) const override;
    uint32_t GetitemID(int32_t Index) const override;
    // The name widened from the Mac Roman character set of HFS.
    WideString GetkeyName(int32_t Index) const override;
    uint32_t GetkeyParentID(int32_t Index) const override;
    uint32_t GettextEncoding(int32_t) const override { return 0; }
    WideString GetthdNodeName(int32_t Index) const override;
    uint32_t GetthdParentID(int32_t Index) const override;
    THFSFInfo GetFileInfo(int32_t Index) const override;
    THFSPlusBSDInfo GetBSDInfo(int32_t Index) const override;
    THFSDInfo GetfolderInfo(int32_t Index) const override;
    THFSPlusDXInfo GetfolderExInfo(int32_t Index) const override;
    THFSPlusFXInfo GetfileExInfo(int32_t Index) const override;

private:
    // The data record after the key, or nullptr.
    const uint8_t* DataOf(int32_t Index, uint8_t Type) const;
};

class THFSPlusBTCatLeafNode : public THFSBTCatCmmnLeafNode {
public:
    bool InitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount) override;
    static bool CanInitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount);
    THFSBTNodeClass NodeClass() const override { return btnCatLeafPlus; }
    uint16_t GetSectorsPerCluster(uint32_t BytesPerSector) const override;
    void RecordsToIntelByteOrder(int32_t FromIndex) override;
    bool IsValidRecord(const uint8_t* Record, int32_t Length, int32_t& RecordSize, int64_t Bound,
                       uint32_t MaxNode) const override;
    TCatLeafItemType GetItemType(int32_t Index) const override;
    uint32_t GetaccessDate(int32_t Index) const override;
    uint32_t GetattributeModDate(int32_t Index) const override;
    uint32_t GetbackupDate(int32_t Index) const override;
    uint32_t GetcontentModDate(int32_t Index) const override;
    uint32_t GetcreateDate(int32_t Index) const override;
    void GetfileDataFork(int32_t Index, TForkStream& Fork) const override;
    void GetfileResFork(int32_t Index, TForkStream& Fork) const override;
    uint32_t GetfolderValence(int32_t Index) const override;
    uint32_t GetitemID(int32_t Index) const override;
    // Leading NUL characters (the private metadata folder) become "_".
    WideString GetkeyName(int32_t Index) const override;
    uint32_t GetkeyParentID(int32_t Index) const override;
    uint32_t GettextEncoding(int32_t Index) const override;
    WideString GetthdNodeName(int32_t Index) const override;
    uint32_t GetthdParentID(int32_t Index) const override;
    THFSFInfo GetFileInfo(int32_t Index) const override;
    THFSPlusBSDInfo GetBSDInfo(int32_t Index) const override;
    THFSDInfo GetfolderInfo(int32_t Index) const override;
    THFSPlusDXInfo GetfolderExInfo(int32_t Index) const override;
    THFSPlusFXInfo GetfileExInfo(int32_t Index) const override;

private:
    // The data record after the key when its type is Type (0: any), or nullptr.
    const uint8_t* DataOf(int32_t Index, uint16_t Type) const;
};

class THFSBTCommonExtIndexNode : public THFSBTreeScannableNode {
public:
    virtual uint32_t GetFileId(int32_t Index) const = 0;
    virtual TForkType GetForkType(int32_t Index) const = 0;
    virtual uint32_t GetStartCluster(int32_t Index) const = 0;
    virtual uint32_t GetDataId(int32_t Index) const = 0;
    int32_t GetCount() const { return GetRecordsCount(); }
};

class THFSBTExtIndexNode : public THFSBTCommonExtIndexNode {
public:
    bool InitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount) override;
    static bool CanInitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount);
    THFSBTNodeClass NodeClass() const override { return btnExtIndex; }
    void RecordsToIntelByteOrder(int32_t FromIndex) override;
    bool IsValidRecord(const uint8_t* Record, int32_t Length, int32_t& RecordSize, int64_t Bound,
                       uint32_t MaxNode) const override;
    uint32_t GetFileId(int32_t Index) const override;
    TForkType GetForkType(int32_t Index) const override;
    uint32_t GetStartCluster(int32_t Index) const override;
    uint32_t GetDataId(int32_t Index) const override;
};

class THFSPlusBTExtIndexNode : public THFSBTCommonExtIndexNode {
public:
    bool InitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount) override;
    static bool CanInitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount);
    THFSBTNodeClass NodeClass() const override { return btnExtIndexPlus; }
    void RecordsToIntelByteOrder(int32_t FromIndex) override;
    bool IsValidRecord(const uint8_t* Record, int32_t Length, int32_t& RecordSize, int64_t Bound,
                       uint32_t MaxNode) const override;
    uint32_t GetFileId(int32_t Index) const override;
    TForkType GetForkType(int32_t Index) const override;
    uint32_t GetStartCluster(int32_t Index) const override;
    uint32_t GetDataId(int32_t Index) const override;
};

class THFSBTCommonExtLeafNode : public THFSBTreeScannableNode {
public:
    virtual uint32_t GetFileId(int32_t Index) const = 0;
    virtual TForkType GetForkType(int32_t Index) const = 0;
    virtual uint32_t GetStartCluster(int32_t Index) const = 0;
    virtual void GetRunList(int32_t Index, TRunList& RunList) const = 0;
    int32_t GetCount() const { return GetRecordsCount(); }
};

class THFSBTExtLeafNode : public THFSBTCommonExtLeafNode {
public:
    bool InitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount) override;
    static bool CanInitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount);
    THFSBTNodeClass NodeClass() const override { return btnExtLeaf; }
    void RecordsToIntelByteOrder(int32_t FromIndex) override;
    bool IsValidRecord(const uint8_t* Record, int32_t Length, int32_t& RecordSize, int64_t Bound,
                       uint32_t MaxNode) const override;
    uint32_t GetFileId(int32_t Index) const override;
    TForkType GetForkType(int32_t Index) const override;
    uint32_t GetStartCluster(int32_t Index) const override;
    void GetRunList(int32_t Index, TRunList& RunList) const override;
};

class THFSPlusBTExtLeafNode : public THFSBTCommonExtLeafNode {
public:
    bool InitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount) override;
    static bool CanInitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount);
    THFSBTNodeClass NodeClass() const override { return btnExtLeafPlus; }
    void RecordsToIntelByteOrder(int32_t FromIndex) override;
    bool IsValidRecord(const uint8_t* Record, int32_t Length, int32_t& RecordSize, int64_t Bound,
                       uint32_t MaxNode) const override;
    uint32_t GetFileId(int32_t Index) const override;
    TForkType GetForkType(int32_t Index) const override;
    uint32_t GetStartCluster(int32_t Index) const override;
    void GetRunList(int32_t Index, TRunList& RunList) const override;
};

// The node that starts at Buffer, as an object of its class (a generic node
// when no class accepts it), or nullptr when no node starts there.
std::unique_ptr<THFSBTreeNode> HFSRecognizeBTreeNode(const uint8_t* Buffer, uint32_t BytesPerSector,
                                                     int64_t SectorsCount);
// Like HFSRecognizeBTreeNode, but the valid records of an index or leaf node
// are collected by scanning it, so that a node whose descriptor or offset
// table is damaged still gives them; WholeNode tells whether the node's
// offset table was sound.
std::unique_ptr<THFSBTreeNode> HFSScanBTreeNode(const uint8_t* Buffer, uint32_t BytesPerSector, bool& WholeNode,
                                                int64_t SectorsCount);
