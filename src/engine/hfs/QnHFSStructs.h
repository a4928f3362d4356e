// Apple partition map, HFS and HFS+/HFSX on-disk records (unit QnHFS).
//
// Every multi-byte field is big-endian on disk. The records are packed so
// that a sector copied into one has the disk layout; ToIntelByteOrder turns
// the listed fields into host order in place (and back: a swap is its own
// inverse). The checks read the disk bytes by offset and do not need a copy.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "engine/ntfs/QnNTfsRunList.h"
#include "platform/Types.h"

static_assert(std::endian::native == std::endian::little, "the byte-order conversion assumes a little-endian host");
static_assert(sizeof(TRunListRecord) == 8, "fork extents are stored as run-list records");

#pragma pack(push, 1)

// ---- Apple partition map ----

struct TAppleDriverDescriptor {
    uint32_t ddBlock;
    uint16_t ddSize;
    uint16_t ddType;
};
static_assert(sizeof(TAppleDriverDescriptor) == 8);

constexpr int APPLE_MAX_DRIVERS = 61;

// The driver descriptor map in block 0 ("ER").
struct TAppleDriversDescriptor {
    uint16_t sbSig;
    uint16_t sbBlkSize;
    uint32_t sbBlkCount;
    uint16_t sbDevType;
    uint16_t sbDevId;
    uint32_t sbData;
    uint16_t sbDrvrCount;
    TAppleDriverDescriptor ddDrivers[APPLE_MAX_DRIVERS];
    uint32_t ddPad1;
    uint16_t ddPad2;
};
static_assert(sizeof(TAppleDriversDescriptor) == 512);

// One partition map entry ("PM").
struct TApplePartition {
    uint16_t pmSig;
    uint16_t pmSigPad;
    uint32_t pmMapBlkCnt;
    uint32_t pmPyPartStart;
    uint32_t pmPartBlkCnt;
    char pmPartName[32];
    char pmParType[32];
    uint32_t pmLgDataStart;
    uint32_t pmDataCnt;
    uint32_t pmPartStatus;
    uint32_t pmLgBootStart;
    uint32_t pmBootSize;
    uint32_t pmBootAddr;
    uint32_t pmBootAddr2;
    uint32_t pmBootEntry;
    uint32_t pmBootEntry2;
    uint32_t pmBootCksum;
    char pmProcessor[16];
    char pmDriverSignature[4];
    uint8_t pmPad[372];
};
static_assert(sizeof(TApplePartition) == 512);
static_assert(offsetof(TApplePartition, pmLgDataStart) == 80 && offsetof(TApplePartition, pmProcessor) == 120);

// ---- HFS ----

struct THFSExtentRecord16 {
    uint16_t xdrStABN;
    uint16_t xdrNumABlks;
};
static_assert(sizeof(THFSExtentRecord16) == 4);

// Either the cache sizes of old volumes or, in an HFS wrapper, the signature
// and extent of the embedded HFS+ volume.
union THFSMDBAlternateFields {
    struct {
        uint16_t drVCSize;
        uint16_t drVBMCSize;
        uint16_t drCtlCSize;
    } Cache;
    struct {
        uint16_t drEmbedSigWord;
        THFSExtentRecord16 drEmbedExtent;
    } Embedded;
};
static_assert(sizeof(THFSMDBAlternateFields) == 6);

// The master directory block: 1024 bytes after the volume start, a copy
// 1024 bytes before its end.
struct THFSMasterDirectoryBlock {
    uint16_t drSigWord;
    uint32_t drCrDate;
    uint32_t drLsMod;
    uint16_t drAtrb;
    uint16_t drNmFls;
    uint16_t drVBMSt;
    uint16_t drAllocPtr;
    uint16_t drNmAlBlks;
    uint32_t drAlBlkSiz;
    uint32_t drClpSiz;
    uint16_t drAlBlSt;
    uint32_t drNxtCNID;
    uint16_t drFreeBks;
    uint8_t drVN[28];
    uint32_t drVolBkUp;
    uint16_t drVSeqNum;
    uint32_t drWrCnt;
    uint32_t drXTClpSiz;
    uint32_t drCTClpSiz;
    uint16_t drNmRtDirs;
    uint32_t drFilCnt;
    uint32_t drDirCnt;
    uint32_t drFndrInfo[8];
    THFSMDBAlternateFields drExFields;
    uint32_t drXTFlSize;
    THFSExtentRecord16 drXTExtRec[3];
    uint32_t drCTFlSize;
    THFSExtentRecord16 drCTExtRec[3];
};
static_assert(sizeof(THFSMasterDirectoryBlock) == 162);
static_assert(offsetof(THFSMasterDirectoryBlock, drExFields) == 124);
static_assert(offsetof(THFSMasterDirectoryBlock, drCTExtRec) == 150);

// ---- HFS+ ----

struct THFSPlusForkData {
    int64_t logicalSize;
    uint32_t clumpSize;
    uint32_t totalBlocks;
    TRunListRecord extents[8];  // start block, block count
};
static_assert(sizeof(THFSPlusForkData) == 80);

struct THFSPlusVolumeHeader {
    uint16_t vhSignature;
    uint16_t vhVersion;
    uint32_t vhAttributes;
    char vhLastMountedVersion[4];
    uint32_t vhJournalInfoBlock;
    uint32_t vhDateCreated;
    uint32_t vhDateModified;
    uint32_t vhDateBackedUp;
    uint32_t vhDateChecked;
    uint32_t vhFileCount;
    uint32_t vhFolderCount;
    uint32_t vhBlockSize;
    uint32_t vhTotalBlocks;
    uint32_t vhFreeBlocks;
    uint32_t vhNextAllocation;
    uint32_t vhRsrcClumpSize;
    uint32_t vhDataClumpSize;
    uint32_t vhNextCatalogID;
    uint32_t vhWriteCount;
    int64_t vhEncodingsBitmap;
    uint32_t vhFinderInfo[8];
    THFSPlusForkData vhAllocationFile;
    THFSPlusForkData vhExtentsFile;
    THFSPlusForkData vhCatalogFile;
    THFSPlusForkData vhAttributesFile;
    THFSPlusForkData vhStartupFile;
};
static_assert(sizeof(THFSPlusVolumeHeader) == 512);
static_assert(offsetof(THFSPlusVolumeHeader, vhCatalogFile) == 272);

struct THFSPlusJournalHeader {
    uint32_t magic;
    uint32_t endian;
    int64_t offs_start;
    int64_t offs_end;
    int64_t size;
    uint32_t blhdr_size;
    uint32_t checksum;
    uint32_t jhdr_size;
};
static_assert(sizeof(THFSPlusJournalHeader) == 44);

// ---- B-tree nodes ----

struct THFSBTreeNodeDescriptor {
    uint32_t ndFLink;
    uint32_t ndBLink;
    uint8_t ndType;  // 0 index, 1 header, 2 map, 0xFF leaf
    uint8_t ndNHeight;
    uint16_t ndNRecs;
    uint16_t ndResv2;
    uint8_t ndData[498];
};
static_assert(sizeof(THFSBTreeNodeDescriptor) == 512);

constexpr size_t HFS_NODE_DESCRIPTOR_SIZE = 14;

struct THFSBTHeaderRec {
    uint16_t bthDepth;
    uint32_t bthRoot;
    uint32_t bthNRecs;
    uint32_t bthFNode;
    uint32_t bthLNode;
    uint16_t bthNodeSize;
    uint16_t bthKeyLen;
    uint32_t bthNNodes;
    uint32_t bthFree;
    uint16_t bthResv1;
    uint32_t bthClumpSize;
    uint8_t bthBTreeType;
    uint8_t bthCompareType;
    uint32_t bthAttrs;
    uint8_t bthResv2[64];
};
static_assert(sizeof(THFSBTHeaderRec) == 106);

// ---- Catalog records ----

struct THFSBTCatKeyRec {
    uint8_t ckrKeyLen;
    uint8_t ckrResrv1;
    uint32_t ckrParID;
    uint8_t ckrCName[32];  // length byte and up to 31 characters
    uint32_t ckrPointer;   // child node number, index records only
};
static_assert(sizeof(THFSBTCatKeyRec) == 42);

struct THFSPlusBTCatKeyRec {
    uint16_t ckrKeyLen;
    uint32_t ckrParID;
    uint16_t ckrNameLen;
    uint16_t ckrName[255];
};
static_assert(sizeof(THFSPlusBTCatKeyRec) == 518);

struct THFSBTCatDataRecHeader {
    uint8_t cdrType;  // 1 folder, 2 file, 3 folder thread, 4 file thread
    uint8_t cdrResrv2;
};
static_assert(sizeof(THFSBTCatDataRecHeader) == 2);

struct THFSFInfo {
    uint32_t fdType;  // four-character codes, kept in reading order
    uint32_t fdCreator;
    uint16_t fdFlags;
    uint16_t fdLocationX;
    uint16_t fdLocationY;
    uint16_t fdFldr;
};
static_assert(sizeof(THFSFInfo) == 16);

struct THFSFXInfo {
    uint16_t fdIconID;
    uint8_t fdUnused[8];
    uint16_t fdComment;
    uint32_t fdPutAway;
};
static_assert(sizeof(THFSFXInfo) == 16);

struct THFSDInfo {
    uint16_t frRect[4];
    uint16_t frFlags;
    uint16_t frLocationX;
    uint16_t frLocationY;
    uint16_t frView;
};
static_assert(sizeof(THFSDInfo) == 16);

struct THFSDXInfo {
    uint16_t frScrollX;
    uint16_t frScrollY;
    uint32_t frOpenChain;
    uint16_t frUnused;
    uint16_t frComment;
    uint32_t frPutAway;
};
static_assert(sizeof(THFSDXInfo) == 16);

struct THFSPlusFXInfo {
    uint16_t fdReserved[4];
    uint16_t fdFinderFlags;
    uint16_t fdUnused;
    uint32_t fdPutAway;
};
static_assert(sizeof(THFSPlusFXInfo) == 16);

struct THFSPlusDXInfo {
    uint16_t frScrollX;
    uint16_t frScrollY;
    uint32_t frReserved;
    uint16_t frFlags;
    uint16_t frReserved1;
    uint32_t frPutAway;
};
static_assert(sizeof(THFSPlusDXInfo) == 16);

// iNodeNum, linkCount or rawDevice, by the file's kind.
union TBSDExtraUnion {
    uint32_t iNodeNum;
    uint32_t linkCount;
    uint32_t rawDevice;
};

struct THFSPlusBSDInfo {
    uint32_t ownerID;
    uint32_t groupID;
    uint8_t adminFlags;
    uint8_t ownerFlags;
    uint16_t fileMode;
    TBSDExtraUnion Extra;
};
static_assert(sizeof(THFSPlusBSDInfo) == 16);

struct THFSBTCatDirRec {
    THFSBTCatDataRecHeader cdrHeader;
    uint16_t dirFlags;
    uint16_t dirVal;
    uint32_t dirDirID;
    uint32_t dirCrDat;
    uint32_t dirMdDat;
    uint32_t dirBkDat;
    THFSDInfo dirUsrInfo;
    THFSDXInfo dirFndrInfo;
    uint32_t dirResrv[4];
};
static_assert(sizeof(THFSBTCatDirRec) == 70);

struct THFSBTCatFileRec {
    THFSBTCatDataRecHeader cdrHeader;
    uint8_t filFlags;
    uint8_t filTyp;
    THFSFInfo filUsrWds;
    uint32_t filFlNum;
    uint16_t filStBlk;
    uint32_t filLgLen;
    uint32_t filPyLen;
    uint16_t filRStBlk;
    uint32_t filRLgLen;
    uint32_t filRPyLen;
    uint32_t filCrDat;
    uint32_t filMdDat;
    uint32_t filBkDat;
    THFSFXInfo filFndrInfo;
    uint16_t filClpSize;
    THFSExtentRecord16 filExtRec[3];
    THFSExtentRecord16 filRExtRec[3];
    uint32_t filResrv;
};
static_assert(sizeof(THFSBTCatFileRec) == 102);
static_assert(offsetof(THFSBTCatFileRec, filExtRec) == 74);

struct THFSBTCatThdRec {
    THFSBTCatDataRecHeader cdrHeader;
    uint32_t thdResrv[2];
    uint32_t thdParID;
    uint8_t thdCName[32];
};
static_assert(sizeof(THFSBTCatThdRec) == 46);

struct THFSPlusBTCatDirRec {
    uint16_t recType;
    uint16_t flags;
    uint32_t valence;
    uint32_t folderID;
    uint32_t createDate;
    uint32_t contentModDate;
    uint32_t attributeModDate;
    uint32_t accessDate;
    uint32_t backupDate;
    THFSPlusBSDInfo permissions;
    THFSDInfo FolderInfo;
    THFSPlusDXInfo finderInfo;
    uint32_t textEncoding;
    uint32_t reserved;
};
static_assert(sizeof(THFSPlusBTCatDirRec) == 88);

struct THFSPlusBTCatFileRec {
    uint16_t recType;
    uint16_t flags;
    uint32_t reserved1;
    uint32_t fileID;
    uint32_t createDate;
    uint32_t contentModDate;
    uint32_t attributeModDate;
    uint32_t accessDate;
    uint32_t backupDate;
    THFSPlusBSDInfo permissions;
    THFSFInfo userInfo;
    THFSPlusFXInfo finderInfo;
    uint32_t textEncoding;
    uint32_t reserved2;
    THFSPlusForkData dataFork;
    THFSPlusForkData resourceFork;
};
static_assert(sizeof(THFSPlusBTCatFileRec) == 248);
static_assert(offsetof(THFSPlusBTCatFileRec, dataFork) == 88);

struct THFSPlusBTCatThdRec {
    uint16_t recType;
    uint16_t reserved;
    uint32_t parentID;
    uint16_t nodeNameLen;
    uint16_t nodeName[255];
};
static_assert(sizeof(THFSPlusBTCatThdRec) == 520);

// ---- Extents-overflow keys ----

struct THFSBTExtentKey {
    uint8_t xkrKeyLen;  // 7
    uint8_t xkrFkType;  // 0 data, 0xFF resource
    uint32_t xkrFNum;
    uint16_t xkrFABN;
    uint32_t Data;  // child node number in index records
};
static_assert(sizeof(THFSBTExtentKey) == 12);

struct THFSPlusBTExtentKey {
    uint16_t keyLength;  // 10
    uint8_t forkType;
    uint8_t pad;
    uint32_t fileID;
    uint32_t startBlock;
    uint32_t Data;  // child node number in index records
};
static_assert(sizeof(THFSPlusBTExtentKey) == 16);

#pragma pack(pop)

// ---- Engine-side types ----

// A fork as the engine keeps it: runs of (start block, block count) in
// allocation blocks of the volume.
struct TForkStream {
    int64_t Size = 0;          // logical length in bytes
    uint32_t ClustersCnt = 0;  // allocation blocks
    TRunList RunList;
};

enum TForkType : uint8_t { fkData = 0, fkResource = 1 };
enum TCatLeafItemType : uint8_t { itDir = 0, itFile = 1, itDirThd = 2, itFileThd = 3 };
enum THFSBTreeNodeType : uint8_t { ntIndex = 0, ntHeader = 1, ntMap = 2, ntLeaf = 3 };
enum THFSBTNodeClass : uint8_t {
    btnUnknown = 0,
    btnHeader = 1,
    btnMap = 2,
    btnCatIndex = 3,
    btnCatIndexPlus = 4,
    btnCatLeaf = 5,
    btnCatLeafPlus = 6,
    btnExtIndex = 7,
    btnExtIndexPlus = 8,
    btnExtLeaf = 9,
    btnExtLeafPlus = 10
};

// The folder of hard-link targets, named by four NUL characters.
constexpr char16_t HFSPLUS_PRIVATE_DATA_NAME[] = u"\0\0\0\0HFS+ Private Data";
constexpr int HFSPLUS_PRIVATE_DATA_NAME_LEN = 21;
