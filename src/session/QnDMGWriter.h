// Saving into a disk image: a raw image with an Apple partition map and one
// HFS+ volume, written in one pass. File data is appended as it comes, each
// fork in one contiguous extent; the folders and files are kept in memory
// and the catalog B-tree, an empty extents B-tree, the allocation bitmap and
// the headers are written at the end.
//
// Allocation block = sector = 512 bytes; the volume starts at image sector 64,
// so image sector n is volume block n - 64.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/AVLTree.h"
#include "engine/base/QnStreams64.h"
#include "engine/hfs/QnHFSStructs.h"
#include "engine/ntfs/QnNTfsRunList.h"
#include "platform/Types.h"


// What the saver hands in for an HFS source item.
struct THFSCommonInfo {
    uint32_t CrDate = 0;   // HFS dates
    uint32_t ModDate = 0;
    uint16_t FinderFlags = 0;
    uint16_t FinderExtFlags = 0;
};

enum : uint8_t { ctFolder = 1, ctFile = 2, ctFolderThread = 3, ctFileThread = 4 };

struct TCatalogSharedData {
    uint8_t itemType = 0;
    uint32_t itemID = 0;
    uint32_t itemCDate = 0;
    uint32_t itemMDate = 0;
    uint16_t itemFinderFlags = 0;
    uint16_t itemFinderExtFlags = 0;
    // folders
    uint32_t foldValence = 0;
    // files
    uint32_t fileDataCluster = 0;
    int64_t fileDataSize = 0;
    uint32_t fileResCluster = 0;
    int64_t fileResSize = 0;
    uint32_t fileType = 0;     // four-character codes as stored
    uint32_t fileCreator = 0;
    // threads
    uint32_t thdParentID = 0;
    WideString thdNodeName;    // at most 255 characters
};

// One catalog record, ordered as HFS+ orders catalog keys: by parent, then
// by the case-insensitive name order.
class TCatalogNode : public TAVLNode {
public:
    static constexpr size_t MaxNameLength = 255;

    TCatalogNode() = default;
    TCatalogNode(uint32_t ParentID, const WideString& Name) { SetKey(ParentID, Name); }
    int32_t Compare(TAVLNode* Node) override;
    // A name longer than 255 characters is cut to 255.
    void SetKey(uint32_t ParentID, const WideString& Name);

    uint32_t GetParentID() const { return FParentID; }
    const WideString& GetName() const { return FName; }
    // keyLength as stored: 6 + 2 x name length.
    uint16_t KeyLength() const { return static_cast<uint16_t>(6 + 2 * FName.size()); }
    // The bytes of the record in a leaf node (key and data) and of its key
    // in an index node (key and child node number).
    size_t LeafRecordSize() const;
    size_t IndexRecordSize() const { return 2 + KeyLength() + 4; }
    // The key in disk order; the leaf record (key and data) in disk order.
    void PutKey(uint8_t* To) const;
    void PutLeafRecord(uint8_t* To) const;

    TCatalogSharedData Data;

private:
    uint32_t FParentID = 0;
    WideString FName;
};

// The folders and files of the volume, in memory until they are written.
class TDMGCatalog {
public:
    explicit TDMGCatalog(const WideString& RootName);
    ~TDMGCatalog();
    TDMGCatalog(const TDMGCatalog&) = delete;
    TDMGCatalog& operator=(const TDMGCatalog&) = delete;

    // True also when a folder of that name is there already.
    bool CreateFolder(uint32_t ParentID, const WideString& Name, const THFSCommonInfo* Attributes);
    // The file's record with the chosen fork starting at CurCluster. False
    // when the name is a folder's. A fork that holds data already is emptied
    // and starts afresh at CurCluster: its old blocks stay in the image,
    // unused (kept in the free-space list).
    bool OpenFile(uint32_t ParentID, const WideString& Name, TCatalogNode*& Node, uint32_t& CurCluster,
                  TForkType ForkType, const THFSCommonInfo* Attributes, uint32_t FileType, uint32_t FileCreator);
    // Only an empty folder goes; False changes nothing.
    bool DeleteFolder(uint32_t ParentID, const WideString& Name);
    bool FileExists(uint32_t ParentID, const WideString& Name, int64_t& Size);
    bool FolderExists(uint32_t ParentID, const WideString& Name, uint32_t& ID);
    // The parent of a folder, from its thread record; 0 when there is none.
    uint32_t ParentID(uint32_t FolderID);
    // Keeps the record statistics the size estimate needs.
    void RecordAdded(const TCatalogNode& Node);
    // Catalog and bitmap bytes of a volume of Blocks more blocks.
    int64_t EstimatedExtraSize(int64_t Blocks) const;
    // Every record in key order as a B-tree; answers the catalog's size in bytes.
    int64_t WriteCatalog(TStream64& Stream);
    // The allocation bitmap: TotalBlocks comes in as the blocks used so far
    // and grows by the bitmap's own blocks. Answers the bitmap's bytes.
    int64_t WriteAllocation(TStream64& Stream, int64_t& TotalBlocks);

    uint32_t GetNextFreeID() const { return FNextFreeID; }
    int32_t GetTotalFilesCount() const { return FTotalFilesCount; }
    int32_t GetTotalFoldersCount() const { return FTotalFoldersCount; }
    const TRunList& GetFreeSpace() const { return FFreeSpace; }

private:
    TCatalogNode* Find(uint32_t ParentID, const WideString& Name);
    TCatalogNode* FindThread(uint32_t ID);
    // Inserts a fresh record (the tree owns it from then on).
    TCatalogNode* Add(std::unique_ptr<TCatalogNode> Node);
    void AddThread(uint8_t Type, uint32_t ID, uint32_t ParentID, const WideString& Name);
    void ChangeValence(uint32_t FolderID, int32_t By);

    uint32_t FNextFreeID = 16;
    TAVLTree FTree;
    TRunList FFreeSpace;
    int32_t FTotalFilesCount = 0;
    int32_t FTotalFoldersCount = 0;
    TCatalogNode* FRootNode = nullptr;
    uint32_t FMaxRecordSize = 0;
    uint32_t FMaxIndexRecordSize = 0;
    uint32_t FTotalRecordsCount = 0;
};

// Writes the catalog B-tree: 4096-byte nodes built bottom-up from the leaves
// as the records come in key order.
class TCatalogWriter {
public:
    static constexpr uint32_t NodeSize = 4096;

    explicit TCatalogWriter(TStream64& Stream);
    // The next record; records come in key order.
    void WriteNode(const TCatalogNode& Node);
    // Writes the last node of every level and the header node; answers the
    // bytes from the header node to the end.
    int64_t Finalize();

private:
    struct TLevel {
        std::vector<uint8_t> Node;
        uint16_t FreeOffset = 14;
        uint16_t Records = 0;
        const TCatalogNode* First = nullptr;  // the first record of the node, for its index key
        uint32_t PrevNumber = 0;              // the level's previous node, 0 when none
        int64_t PrevPos = -1;
    };
    void StartNode(size_t Level);
    // Room for a record of Size bytes in the level's node.
    bool Fits(const TLevel& L, size_t Size) const;
    void PutRecord(TLevel& L, const uint8_t* Record, size_t Size);
    // Writes the level's node and hands its first key to the level above;
    // answers the node number.
    uint32_t FlushLevel(size_t Level);
    void UpdateIndex(size_t Level, const TCatalogNode& First, uint32_t Child);
    void WriteAt(int64_t Position, const void* Data, size_t Size);
    void Append(const void* Data, size_t Size);

    TStream64& FStream;
    uint32_t FNodesCount = 1;  // the header node is node 0
    uint32_t FLeafRecordsCount = 0;
    uint32_t FLastLeaf = 0;
    uint32_t FLastWritten = 0;
    int64_t FHeaderPos;
    std::vector<TLevel> FLevels;
};

class TDMGWriter;

// A write-only stream into one fork of a file of the image.
class TDMGFileStream : public TStream64 {
public:
    TDMGFileStream(TDMGWriter* Owner, TForkType ForkType, TCatalogNode* Node);
    ~TDMGFileStream() override;

    // Raise EStreamError: the stream only writes.
    int64_t Read64(void* Buffer, int64_t Count) override;
    int64_t Seek64(int64_t Offset, uint16_t Origin) override;
    // Answers the bytes written (0 when the write fails; never raises).
    int64_t Write64(const void* Buffer, int64_t Count) override;

private:
    TDMGWriter* FOwner;
    TCatalogNode* FNode;
    TForkType FForkType;
};

class TDMGWriter {
public:
    // Creates the image file (raising the file-stream exception when it
    // cannot) and writes its headers; the first fork goes at volume block 3.
    TDMGWriter(const std::string& FileName, const std::string& RootName);
    ~TDMGWriter();
    TDMGWriter(const TDMGWriter&) = delete;
    TDMGWriter& operator=(const TDMGWriter&) = delete;

    // Names are UTF-8; they are stored decomposed as HFS+ wants them.
    bool CreateFolder(const std::string& Name, const THFSCommonInfo* Attributes);
    bool FolderExists(const std::string& Name);
    bool FileExistsEx(const std::string& Name, int64_t& Size);
    // "." stays, ".." goes to the parent (staying at the root).
    bool SetCurrentFolder(const std::string& Name);
    bool RemoveFolder(const std::string& Name);
    // One stream at a time; raises EFCreateError "Too many streams opened"
    // while one is open and "Cannot create file "<name>"" for a folder's name.
    std::unique_ptr<TDMGFileStream> CreateFileStream(const std::string& Name, TForkType ForkType,
                                                     const THFSCommonInfo* Attributes, uint32_t FileType,
                                                     uint32_t FileCreator);
    // The image's size in bytes if DataSize more bytes of file data came now.
    int64_t EstimateSize(int64_t DataSize) const;
    // Writes the catalog, extents B-tree, bitmap and headers; once. A write
    // that fails raises EWriteError.
    void Finalize();
    bool GetFinalized() const { return FFinalized; }

    // For the file streams.
    void SetSectorsCount(int64_t Count);
    void StreamCreated();
    void StreamGone();
    int64_t StreamWrite(const void* Buffer, int64_t Count);
    // Writes image sectors 0-66 and returns to the position it had.
    void FlushHeaders();

    const TDMGCatalog& GetCatalog() const { return *FCatalog; }
    uint32_t GetCurCluster() const { return FCurCluster; }

private:
    void WriteAll(const void* Data, int64_t Size);

    std::unique_ptr<TFileStream64> FDMGStream;
    TAppleDriversDescriptor FDrvDesc;
    TApplePartition FPMapPM;
    TApplePartition FPMapHFS;
    THFSPlusVolumeHeader FVH;
    std::unique_ptr<TDMGCatalog> FCatalog;
    uint32_t FCurFolderID = 2;
    bool FStreamBusy = false;
    uint32_t FCurCluster = 3;
    bool FFinalized = false;
};
