// FAT12/16/32 and MBR on-disk layouts, the attribute and flag words, and the
// in-memory records the folder reader produces (unit QnFATfs).
//
// The packed layouts document the bytes; the checks and the reader read the
// fields by offset from the sector buffer, little-endian, so a buffer never has
// to be aligned or copied into one of these structs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/ntfs/QnNTfsRunList.h"
#include "platform/Types.h"

#pragma pack(push, 1)

// Boot sector of FAT12 and FAT16.
struct TFAT16_BootRecord {
    uint8_t Jump[3];
    char OEMID[8];
    uint16_t BytesPerSector;
    uint8_t SectPerCluster;
    uint16_t ReservedSectors;
    uint8_t NumberOfFATs;
    uint16_t RootEntries;
    uint16_t SmallSectors;
    uint8_t Media;
    uint16_t SectorsPerFAT;
    uint16_t SectorsPerTrack;
    uint16_t NumberOfHeads;
    uint32_t HiddenSectors;
    uint32_t LargeSectors;
    uint8_t ExDriveNo;
    uint8_t Reserved;
    uint8_t ExBootSign;
    uint32_t ExSerialNumber;
    char ExVolumeLabel[11];
    char ExFSType[8];
    uint8_t BootCode[448];
    uint16_t Sign;
};
static_assert(sizeof(TFAT16_BootRecord) == 512);
static_assert(offsetof(TFAT16_BootRecord, LargeSectors) == 32);
static_assert(offsetof(TFAT16_BootRecord, ExBootSign) == 38);

struct TFAT32_BootRecord {
    uint8_t Jump[3];
    char OEMID[8];
    uint16_t BytesPerSector;
    uint8_t SectPerCluster;
    uint16_t ReservedSectors;
    uint8_t NumberOfFATs;
    uint16_t RootEntries;
    uint16_t SmallSectors;
    uint8_t Media;
    uint16_t Reserved;  // the 16-bit FAT size, 0 on FAT32
    uint16_t SectorsPerTrack;
    uint16_t NumberOfHeads;
    uint32_t HiddenSectors;
    uint32_t LargeSectors;
    uint32_t SectorsPerFAT;
    uint16_t ExFlags;
    uint16_t FSVersion;
    uint32_t RootCluster;
    uint16_t FSINFO_Sector;
    uint16_t BackUpBoot;
    uint8_t Reserved2[12];
    uint8_t ExDriveNo;
    uint8_t Reserved3;
    uint8_t ExBootSign;
    uint32_t ExSerialNumber;
    char ExVolumeLabel[11];
    char ExFSType[8];
    uint8_t BootCode[420];
    uint16_t Sign;
};
static_assert(sizeof(TFAT32_BootRecord) == 512);
static_assert(offsetof(TFAT32_BootRecord, RootCluster) == 44);
static_assert(offsetof(TFAT32_BootRecord, ExBootSign) == 66);

struct TFSInfo_Sector {
    uint32_t FSI_LeadSig;
    uint8_t FSI_Reserved1[480];
    uint32_t FSI_StrucSig;
    uint32_t FSI_Free_Count;
    uint32_t FSI_Nxt_Free;
    uint8_t FSI_Reserved2[12];
    uint32_t FSI_TrailSig;
};
static_assert(sizeof(TFSInfo_Sector) == 512);
static_assert(offsetof(TFSInfo_Sector, FSI_StrucSig) == 484);

// One short directory entry (all three FAT kinds).
struct TFAT32_FileDescriptor {
    uint8_t Name[8];
    uint8_t Ext[3];
    uint8_t Attr;
    uint8_t NTRes;
    uint8_t CrtTimeTenth;
    uint16_t CrTime;
    uint16_t CrDate;
    uint16_t LstAccDate;
    uint16_t High_cl;
    uint16_t WrTime;
    uint16_t WrDate;
    uint16_t First_cl;
    uint32_t Length;
};
static_assert(sizeof(TFAT32_FileDescriptor) == 32);

// One long-name entry.
struct TFAT32_LFN {
    uint8_t No;
    uint16_t Str1[5];
    uint8_t Attr;
    uint8_t LFNType;
    uint8_t CheckSum;
    uint16_t Str2[6];
    uint16_t Cluster;
    uint16_t Str3[2];
};
static_assert(sizeof(TFAT32_LFN) == 32);
static_assert(offsetof(TFAT32_LFN, Str2) == 14 && offsetof(TFAT32_LFN, Str3) == 28);

struct TMBRPartition {
    uint8_t Flag;
    uint8_t StartHead;
    uint16_t SectCyl;
    uint8_t System;
    uint8_t LastHead;
    uint16_t LastSectCyl;
    uint32_t RelativeSec;
    uint32_t SectCount;
};
static_assert(sizeof(TMBRPartition) == 16);

struct TMBR {
    uint8_t Prg[440];
    uint32_t NTSignature;
    uint16_t Reserved;
    TMBRPartition PR1, PR2, PR3, PR4;
    uint16_t Flag;
};
static_assert(sizeof(TMBR) == 512);

#pragma pack(pop)

// Byte offsets of the fields the checks read, so that nothing depends on
// casting a sector buffer to the layouts above.
namespace FATOffs {
constexpr size_t Jump = 0, BytesPerSector = 11, SectPerCluster = 13, ReservedSectors = 14,
                 NumberOfFATs = 16, RootEntries = 17, SmallSectors = 19, Media = 21, SectorsPerFAT16 = 22,
                 SectorsPerTrack = 24, NumberOfHeads = 26, LargeSectors = 32, ExBootSign16 = 38,
                 SectorsPerFAT32 = 36, RootCluster = 44, FSINFO_Sector = 48, BackUpBoot = 50,
                 ExBootSign32 = 66, Sign = 510;
// Directory entry.
constexpr size_t Attr = 11, NTRes = 12, CrtTimeTenth = 13, CrTime = 14, CrDate = 16, LstAccDate = 18, High_cl = 20,
                 WrTime = 22, WrDate = 24, First_cl = 26, Length = 28;
// Long-name entry.
constexpr size_t LfnNo = 0, LfnStr1 = 1, LfnCheckSum = 13, LfnStr2 = 14, LfnStr3 = 28;
}  // namespace FATOffs

constexpr uint32_t FAT_DIR_ENTRY_SIZE = 32;

// Attribute bits of a directory entry.
constexpr uint8_t ATTR_READ_ONLY = 0x01;
constexpr uint8_t ATTR_HIDDEN = 0x02;
constexpr uint8_t ATTR_SYSTEM = 0x04;
constexpr uint8_t ATTR_VOLUME_ID = 0x08;
constexpr uint8_t ATTR_DIRECTORY = 0x10;
constexpr uint8_t ATTR_ARCHIVE = 0x20;
constexpr uint8_t ATTR_LONG_NAME = 0x0F;

// Flags of a file descriptor (bits 0-6 are the entry's attribute byte).
constexpr uint16_t FAT_FILE_DELETED = 0x0080;
constexpr uint16_t FAT_FILE_DISK_FAT_XLINK = 0x0100;
constexpr uint16_t FAT_FILE_FIRST_CLUST_XLINK = 0x0200;
constexpr uint16_t FAT_FILE_UNKNOWN = 0x0400;
constexpr uint16_t FAT_FILE_RAW = 0x0800;
constexpr uint16_t FAT_FILE_CORRUPTED = 0x1000;
constexpr uint16_t FAT_FILE_SELECTED = 0x2000;
constexpr uint16_t FAT_FILE_RESERVED = 0x4000;
constexpr uint16_t FAT_FILE_REALLY_DELETED = 0x8000;

// Flags of a folder (bits 0-6 are the attribute byte of the folder's own entry).
constexpr uint32_t FAT_FOLDER_DELETED = 0x0080;
constexpr uint32_t FAT_FOLDER_MARKED = 0x0100;
constexpr uint32_t FAT_FOLDER_ARTEFACT = 0x0200;
constexpr uint32_t FAT_FOLDER_FILE_DESCRIPTOR_FOUND = 0x0400;
constexpr uint32_t FAT_FOLDER_UNKNOWN = 0x0800;
constexpr uint32_t FAT_FOLDER_RAW = 0x1000;
constexpr uint32_t FAT_FOLDER_SELECTED = 0x2000;

// Bits of a short entry's NT byte: the base name, the extension is lower case.
constexpr uint8_t FAT_NT_LOWER_BASE = 0x08;
constexpr uint8_t FAT_NT_LOWER_EXT = 0x10;

// The first byte of a deleted directory entry.
constexpr uint8_t FAT_DELETED_MARK = 0xE5;

// Answers of CheckFATFileDescriptor.
constexpr int32_t FAT_ENTRY_VALID = 0;
constexpr int32_t FAT_ENTRY_EMPTY = 1;
constexpr int32_t FAT_ENTRY_LONG_NAME = 2;
constexpr int32_t FAT_ENTRY_INVALID = 3;

// One file or folder entry as the reader parsed it.
struct TFATFileDescriptor {
    WideString Name;       // the long name when one was assembled, else the short name
    uint32_t Cluster = 0;  // High_cl shl 16 or First_cl
    uint16_t Attr = 0;     // attribute byte and FAT_FILE_* flags
    uint16_t ADate = 0;
    uint32_t Length = 0;
    TRunList RunList;  // empty until the virtual FAT or the processor assigns one
    uint16_t MTime = 0;
    uint16_t MDate = 0;
    uint16_t CTime = 0;
    uint16_t CDate = 0;
    // A file found by its content signature carries, in place of the times,
    // the scan result's raw item and the checker of its file type. They are
    // kept beside the time words because pointers do not fit in them here.
    void* Item = nullptr;
    void* Checker = nullptr;
};
using TFATFileDescriptorsArray = std::vector<TFATFileDescriptor*>;

// One folder cluster as it was read. The record owns its descriptors.
struct TClusterRecord {
    uint32_t Cluster = 0;  // 0 for the fixed root directory of FAT12/16
    bool Meat = false;     // the cluster does not start with "." and ".."
    bool HasFirstLFN = false;
    uint8_t FirstCheckSum = 0;
    uint8_t FirstNumber = 0;
    bool HasLastLFN = false;
    WideString LastLFN;
    uint8_t LastCheckSum = 0;
    uint8_t LastNumber = 0;
    bool HasFirstDescriptor = false;
    uint8_t FirstNameCheckSum = 0;
    // Removed names: their pieces have lost their sequence numbers, so a
    // name split at a cluster boundary is joined by checksums alone.
    // HasFirstRemoved: the cluster begins with a removed entry (its long-name
    // pieces, all full, then its short entry, or the short entry alone)
    // whose higher pieces may lie in an earlier cluster. With pieces,
    // FirstRemovedCheckSum is theirs (the short entry matched it); without,
    // FirstRemovedShortName holds the short entry's 11 name bytes (the first
    // one lost).
    bool HasFirstRemoved = false;
    bool FirstRemovedHasPieces = false;
    uint8_t FirstRemovedCheckSum = 0;
    uint8_t FirstRemovedShortName[11] = {};
    // HasLastRemovedLFN: the cluster ends with removed long-name pieces of
    // one checksum and no short entry; LastRemovedLFN is their text.
    bool HasLastRemovedLFN = false;
    WideString LastRemovedLFN;
    uint8_t LastRemovedCheckSum = 0;
    TFATFileDescriptorsArray Files;

    TClusterRecord() = default;
    ~TClusterRecord();
    TClusterRecord(const TClusterRecord&) = delete;
    TClusterRecord& operator=(const TClusterRecord&) = delete;
};
