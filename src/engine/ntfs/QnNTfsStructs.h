// NTFS on-disk layouts: the byte offsets of every structure the engine reads,
// and readers that turn raw little-endian bytes into host values field by
// field. The parsed structs are plain host records, never overlaid on disk
// bytes; the offsets are the only description of the disk layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/base/QnByteOrder.h"

// The size of the sectors that update-sequence fix-ups protect, whatever the
// device's sector size.
constexpr uint32_t NTFS_FIXUP_SECTOR = 512;

// The boot sector of an NTFS volume.
struct TNTFSBootRecord {
    static constexpr uint32_t SizeOf = 512;
    static constexpr uint32_t ofsJump = 0, ofsName = 3, ofsBytesPerSector = 11, ofsSectorsPerCluster = 13,
                              ofsReservedSectors = 14, ofsMediaType = 21, ofsReserved2 = 22,
                              ofsSectorsPerTrack = 24, ofsNumberOfHeads = 26, ofsHiddenSectors = 28,
                              ofsTotalSectors = 40, ofsMFT_LCN = 48, ofsMFTMirr_LCN = 56,
                              ofsClustPerFileRec = 64, ofsClustPerIndxBlock = 68,
                              ofsVolumeSerialNumber = 72, ofsChecksum = 80, ofsMagicNumber = 510;

    uint8_t Jump[3];
    char Name[8];
    uint16_t BytesPerSector;
    uint8_t SectorsPerCluster;
    uint16_t ReservedSectors;
    uint8_t MediaType;
    uint16_t Reserved2;
    uint16_t SectorsPerTrack;
    uint16_t NumberOfHeads;
    uint32_t HiddenSectors;
    uint64_t TotalSectors;
    uint64_t MFT_LCN;
    uint64_t MFTMirr_LCN;
    uint32_t ClustPerFileRec;
    uint32_t ClustPerIndxBlock;
    uint64_t VolumeSerialNumber;
    uint32_t Checksum;
    uint16_t MagicNumber;

    static TNTFSBootRecord Read(const uint8_t* p) {
        TNTFSBootRecord r{};
        std::memcpy(r.Jump, p + ofsJump, 3);
        std::memcpy(r.Name, p + ofsName, 8);
        r.BytesPerSector = LE16(p + ofsBytesPerSector);
        r.SectorsPerCluster = p[ofsSectorsPerCluster];
        r.ReservedSectors = LE16(p + ofsReservedSectors);
        r.MediaType = p[ofsMediaType];
        r.Reserved2 = LE16(p + ofsReserved2);
        r.SectorsPerTrack = LE16(p + ofsSectorsPerTrack);
        r.NumberOfHeads = LE16(p + ofsNumberOfHeads);
        r.HiddenSectors = LE32(p + ofsHiddenSectors);
        r.TotalSectors = LE64(p + ofsTotalSectors);
        r.MFT_LCN = LE64(p + ofsMFT_LCN);
        r.MFTMirr_LCN = LE64(p + ofsMFTMirr_LCN);
        r.ClustPerFileRec = LE32(p + ofsClustPerFileRec);
        r.ClustPerIndxBlock = LE32(p + ofsClustPerIndxBlock);
        r.VolumeSerialNumber = LE64(p + ofsVolumeSerialNumber);
        r.Checksum = LE32(p + ofsChecksum);
        r.MagicNumber = LE16(p + ofsMagicNumber);
        return r;
    }
};

// A reference to a FILE record: 48-bit record number and sequence number.
// Only the low 32 bits of record numbers are used anywhere in the engine.
struct TFileReference {
    static constexpr uint32_t SizeOf = 8;
    uint32_t FILERecordNumber_low;
    uint16_t FILERecordNumber_high;
    uint16_t SequenceNumber;

    static TFileReference Read(const uint8_t* p) {
        return TFileReference{LE32(p), LE16(p + 4), LE16(p + 6)};
    }
};

// The FILE record header.
struct TNTFSFileRecord {
    static constexpr uint32_t SizeOf = 48;
    static constexpr uint32_t ofsSign = 0, ofsFixupPatternOffs = 4, ofsFixupListCount = 6, ofsUnknown = 8,
                              ofsSequenceNumber = 16, ofsHardLnkCnt = 18, ofsAttrOffset = 20, ofsFlags = 22,
                              ofsRecSize = 24, ofsAllocSize = 28, ofsBaseFileRecord = 32,
                              ofsMaxAttrIdent = 40, ofsXPForAlign = 42, ofsXPMFTRecordNumber = 44;
    // Flags
    static constexpr uint16_t FLAG_IN_USE = 1, FLAG_DIRECTORY = 2;

    uint16_t FixupPatternOffs;
    uint16_t FixupListCount;
    uint64_t Unknown;
    uint16_t SequenceNumber;
    uint16_t HardLnkCnt;
    uint16_t AttrOffset;
    uint16_t Flags;
    uint32_t RecSize;
    uint32_t AllocSize;
    TFileReference BaseFileRecord;
    uint16_t MaxAttrIdent;
    uint16_t XPForAlign;
    uint32_t XPMFTRecordNumber;

    static TNTFSFileRecord Read(const uint8_t* p) {
        TNTFSFileRecord r{};
        r.FixupPatternOffs = LE16(p + ofsFixupPatternOffs);
        r.FixupListCount = LE16(p + ofsFixupListCount);
        r.Unknown = LE64(p + ofsUnknown);
        r.SequenceNumber = LE16(p + ofsSequenceNumber);
        r.HardLnkCnt = LE16(p + ofsHardLnkCnt);
        r.AttrOffset = LE16(p + ofsAttrOffset);
        r.Flags = LE16(p + ofsFlags);
        r.RecSize = LE32(p + ofsRecSize);
        r.AllocSize = LE32(p + ofsAllocSize);
        r.BaseFileRecord = TFileReference::Read(p + ofsBaseFileRecord);
        r.MaxAttrIdent = LE16(p + ofsMaxAttrIdent);
        r.XPForAlign = LE16(p + ofsXPForAlign);
        r.XPMFTRecordNumber = LE32(p + ofsXPMFTRecordNumber);
        return r;
    }
};

// Attribute type codes.
constexpr uint32_t NTFS_ATTR_STANDARD_INFORMATION = 0x10;
constexpr uint32_t NTFS_ATTR_ATTRIBUTE_LIST = 0x20;
constexpr uint32_t NTFS_ATTR_FILE_NAME = 0x30;
constexpr uint32_t NTFS_ATTR_OBJECT_ID = 0x40;
constexpr uint32_t NTFS_ATTR_SECURITY_DESCRIPTOR = 0x50;
constexpr uint32_t NTFS_ATTR_VOLUME_NAME = 0x60;
constexpr uint32_t NTFS_ATTR_VOLUME_INFORMATION = 0x70;
constexpr uint32_t NTFS_ATTR_DATA = 0x80;
constexpr uint32_t NTFS_ATTR_INDEX_ROOT = 0x90;
constexpr uint32_t NTFS_ATTR_INDEX_ALLOCATION = 0xA0;
constexpr uint32_t NTFS_ATTR_BITMAP = 0xB0;
constexpr uint32_t NTFS_ATTR_REPARSE_POINT = 0xC0;
constexpr uint32_t NTFS_ATTR_EA_INFORMATION = 0xD0;
constexpr uint32_t NTFS_ATTR_EA = 0xE0;
constexpr uint32_t NTFS_ATTR_LOGGED_UTILITY_STREAM = 0x100;
constexpr uint32_t NTFS_ATTR_END = 0xFFFFFFFF;

// The part every attribute header shares. Only the low half of the NTFS
// length field is used; the high half is Reserved.
struct TMFTAttributeHeader {
    static constexpr uint32_t SizeOf = 16;
    static constexpr uint32_t ofsAttrType = 0, ofsLength = 4, ofsReserved = 6, ofsResidency = 8,
                              ofsNameLen = 9, ofsOffset = 10, ofsCompressed = 12, ofsOtherFlags = 13,
                              ofsIdent = 14;

    uint32_t AttrType;
    uint16_t Length;
    uint8_t Residency;   // bit 0 set: non-resident
    uint8_t NameLen;     // characters
    uint16_t Offset;     // of the name
    uint8_t Compressed;  // bit 0: compressed
    uint8_t OtherFlags;  // bit 6: encrypted, bit 7: sparse
    uint16_t Ident;

    bool NonResident() const { return (Residency & 1) != 0; }

    static TMFTAttributeHeader Read(const uint8_t* p) {
        TMFTAttributeHeader r{};
        r.AttrType = LE32(p + ofsAttrType);
        r.Length = LE16(p + ofsLength);
        r.Residency = p[ofsResidency];
        r.NameLen = p[ofsNameLen];
        r.Offset = LE16(p + ofsOffset);
        r.Compressed = p[ofsCompressed];
        r.OtherFlags = p[ofsOtherFlags];
        r.Ident = LE16(p + ofsIdent);
        return r;
    }
};

struct TMFTResidentAttribute : TMFTAttributeHeader {
    static constexpr uint32_t SizeOf = 24;
    static constexpr uint32_t ofsSize = 16, ofsReserved1 = 18, ofsOffset_res = 20, ofsIndexFlag = 22;

    uint16_t Size;        // value length
    uint16_t Offset_res;  // value offset
    uint16_t IndexFlag;

    static TMFTResidentAttribute Read(const uint8_t* p) {
        TMFTResidentAttribute r{};
        static_cast<TMFTAttributeHeader&>(r) = TMFTAttributeHeader::Read(p);
        r.Size = LE16(p + ofsSize);
        r.Offset_res = LE16(p + ofsOffset_res);
        r.IndexFlag = LE16(p + ofsIndexFlag);
        return r;
    }
};

struct TMFTNonResidentAttribute : TMFTAttributeHeader {
    static constexpr uint32_t SizeOf = 64;
    static constexpr uint32_t ofsSegFirst = 16, ofsSegLast = 24, ofsOffset_res = 32, ofsCompEngine = 34,
                              ofsReserved1 = 36, ofsAllocated = 40, ofsSize = 48, ofsCompSize = 56;

    int64_t SegFirst;     // start VCN
    int64_t SegLast;      // last VCN
    uint16_t Offset_res;  // mapping-pairs offset
    uint16_t CompEngine;  // compression-unit exponent
    int64_t Allocated;
    int64_t Size;
    // On disk this word is the initialised data size; compressed and sparse
    // attributes keep the size of their stored clusters in 8 more bytes at 64.
    int64_t CompSize;

    static TMFTNonResidentAttribute Read(const uint8_t* p) {
        TMFTNonResidentAttribute r{};
        static_cast<TMFTAttributeHeader&>(r) = TMFTAttributeHeader::Read(p);
        r.SegFirst = LEInt64(p + ofsSegFirst);
        r.SegLast = LEInt64(p + ofsSegLast);
        r.Offset_res = LE16(p + ofsOffset_res);
        r.CompEngine = LE16(p + ofsCompEngine);
        r.Allocated = LEInt64(p + ofsAllocated);
        r.Size = LEInt64(p + ofsSize);
        r.CompSize = LEInt64(p + ofsCompSize);
        return r;
    }
};

struct TStandardInfoAttr {
    static constexpr uint32_t SizeOf = 36;
    static constexpr uint32_t ofsFileCreationTime = 0, ofsLastModification = 8, ofsLastModifOfFileRecord = 16,
                              ofsLastAccessTime = 24, ofsDosAttr = 32;

    int64_t FileCreationTime;
    int64_t LastModification;
    int64_t LastModifOfFileRecord;
    int64_t LastAccessTime;
    uint32_t DosAttr;

    static TStandardInfoAttr Read(const uint8_t* p) {
        return TStandardInfoAttr{LEInt64(p + ofsFileCreationTime), LEInt64(p + ofsLastModification),
                                 LEInt64(p + ofsLastModifOfFileRecord), LEInt64(p + ofsLastAccessTime),
                                 LE32(p + ofsDosAttr)};
    }
};

// Name spaces of $FILE_NAME values.
constexpr uint8_t NTFS_FILENAME_POSIX = 0;
constexpr uint8_t NTFS_FILENAME_WIN32POSIX = 1;
constexpr uint8_t NTFS_FILENAME_DOS = 2;
constexpr uint8_t NTFS_FILENAME_WIN32DOS = 3;

// The fixed part of a $FILE_NAME value; the UTF-16 name follows at UniName.
struct TFileNameAttr {
    static constexpr uint32_t SizeOf = 66;
    static constexpr uint32_t ofsFileRef = 0, ofsCreationTime = 8, ofsModificationTime = 16,
                              ofsRecordChangeTime = 24, ofsAccessTime = 32, ofsFileAllocatedSize = 40,
                              ofsFileRealSize = 48, ofsFlags = 56, ofsFileNameLength = 64,
                              ofsFileNameSpace = 65, ofsUniName = 66;

    TFileReference FileRef;  // the parent folder
    int64_t CreationTime;
    int64_t ModificationTime;
    int64_t RecordChangeTime;
    int64_t AccessTime;
    int64_t FileAllocatedSize;
    int64_t FileRealSize;
    uint64_t Flags;
    uint8_t FileNameLength;  // characters
    uint8_t FileNameSpace;

    static TFileNameAttr Read(const uint8_t* p) {
        TFileNameAttr r{};
        r.FileRef = TFileReference::Read(p + ofsFileRef);
        r.CreationTime = LEInt64(p + ofsCreationTime);
        r.ModificationTime = LEInt64(p + ofsModificationTime);
        r.RecordChangeTime = LEInt64(p + ofsRecordChangeTime);
        r.AccessTime = LEInt64(p + ofsAccessTime);
        r.FileAllocatedSize = LEInt64(p + ofsFileAllocatedSize);
        r.FileRealSize = LEInt64(p + ofsFileRealSize);
        r.Flags = LE64(p + ofsFlags);
        r.FileNameLength = p[ofsFileNameLength];
        r.FileNameSpace = p[ofsFileNameSpace];
        return r;
    }
};

// One entry of an $ATTRIBUTE_LIST value; the UTF-16 name follows at UniName.
struct TAttrListAttr {
    static constexpr uint32_t SizeOf = 26;
    static constexpr uint32_t ofsAttrType = 0, ofsRecordLength = 4, ofsNameSize = 6, ofsReserved = 7,
                              ofsStartingVCN = 8, ofsFileRef = 16, ofsIdentificator = 24, ofsUniName = 26;

    uint32_t AttrType;
    uint16_t RecordLength;
    uint8_t NameSize;  // characters
    int64_t StartingVCN;
    TFileReference FileRef;
    uint16_t Identificator;

    static TAttrListAttr Read(const uint8_t* p) {
        TAttrListAttr r{};
        r.AttrType = LE32(p + ofsAttrType);
        r.RecordLength = LE16(p + ofsRecordLength);
        r.NameSize = p[ofsNameSize];
        r.StartingVCN = LEInt64(p + ofsStartingVCN);
        r.FileRef = TFileReference::Read(p + ofsFileRef);
        r.Identificator = LE16(p + ofsIdentificator);
        return r;
    }
};

// An $INDEX_ROOT value. The offsets of its index header (at 16) count from
// the index header itself.
struct TIndexRootAttr {
    static constexpr uint32_t SizeOf = 32;
    static constexpr uint32_t ofsIndexAttrType = 0, ofsCollationRule = 4, ofsSizeOfIndexBuf = 8,
                              ofsNumberOfClustPerIB = 12, ofsIndexHeader = 16,
                              ofsOffsetToFirstIndxEntry = 16, ofsTotalSizeOfIndexEntries = 20,
                              ofsAllocatedSizeOfIndexEntries = 24, ofsFlags = 28;

    uint32_t IndexAttrType;
    uint32_t CollationRule;
    uint32_t SizeOfIndexBuf;
    uint8_t NumberOfClustPerIB;
    uint32_t OffsetToFirstIndxEntry;
    uint32_t TotalSizeOfIndexEntries;
    uint32_t AllocatedSizeOfIndexEntries;
    uint8_t Flags;

    static TIndexRootAttr Read(const uint8_t* p) {
        TIndexRootAttr r{};
        r.IndexAttrType = LE32(p + ofsIndexAttrType);
        r.CollationRule = LE32(p + ofsCollationRule);
        r.SizeOfIndexBuf = LE32(p + ofsSizeOfIndexBuf);
        r.NumberOfClustPerIB = p[ofsNumberOfClustPerIB];
        r.OffsetToFirstIndxEntry = LE32(p + ofsOffsetToFirstIndxEntry);
        r.TotalSizeOfIndexEntries = LE32(p + ofsTotalSizeOfIndexEntries);
        r.AllocatedSizeOfIndexEntries = LE32(p + ofsAllocatedSizeOfIndexEntries);
        r.Flags = p[ofsFlags];
        return r;
    }
};

// The head of an index entry; the key (a TFileNameAttr in folder indexes)
// follows at 16, and with INDEX_ENTRY_HAS_CHILD the entry's last 8 bytes are
// the child buffer's VCN.
struct TIndexEntry {
    static constexpr uint32_t SizeOf = 16;
    static constexpr uint32_t ofsFileRef = 0, ofsLength = 8, ofsStreamLen = 10, ofsFlags = 12, ofsKey = 16;
    static constexpr uint8_t INDEX_ENTRY_HAS_CHILD = 1, INDEX_ENTRY_LAST = 2;

    TFileReference FileRef;
    uint16_t Length;
    uint16_t StreamLen;
    uint8_t Flags;

    static TIndexEntry Read(const uint8_t* p) {
        return TIndexEntry{TFileReference::Read(p + ofsFileRef), LE16(p + ofsLength),
                           LE16(p + ofsStreamLen), p[ofsFlags]};
    }
};

struct TVolumeInformation {
    static constexpr uint32_t SizeOf = 11;
    static constexpr uint32_t ofsMajVersion = 8, ofsMinVersion = 9, ofsCheckDisk = 10;

    uint8_t MajVersion;
    uint8_t MinVersion;
    uint8_t CheckDisk;

    static TVolumeInformation Read(const uint8_t* p) {
        return TVolumeInformation{p[ofsMajVersion], p[ofsMinVersion], p[ofsCheckDisk]};
    }
};

// The header of an index buffer (INDX). Its three offsets count from 24.
struct TINDXbuffer {
    static constexpr uint32_t SizeOf = 42;
    static constexpr uint32_t ofsSign = 0, ofsFixupPatternOffs = 4, ofsFixupListCount = 6, ofsUnknown = 8,
                              ofsVCN = 16, ofsIndexHeader = 24, ofsIndxEntriesOffs = 24, ofsUnknown1 = 26,
                              ofsIndxEntrEndOffs = 28, ofsINDXEndOffs = 32, ofsFlag = 36,
                              ofsFixupPattern = 40;

    uint16_t FixupPatternOffs;
    uint16_t FixupListCount;
    uint64_t Unknown;
    int64_t VCN;
    uint16_t IndxEntriesOffs;  // low half of the NTFS 32-bit field
    uint16_t Unknown1;
    uint32_t IndxEntrEndOffs;  // total size of the entries
    uint32_t INDXEndOffs;      // allocated size
    uint32_t Flag;
    uint16_t FixupPattern;

    static TINDXbuffer Read(const uint8_t* p) {
        TINDXbuffer r{};
        r.FixupPatternOffs = LE16(p + ofsFixupPatternOffs);
        r.FixupListCount = LE16(p + ofsFixupListCount);
        r.Unknown = LE64(p + ofsUnknown);
        r.VCN = LEInt64(p + ofsVCN);
        r.IndxEntriesOffs = LE16(p + ofsIndxEntriesOffs);
        r.Unknown1 = LE16(p + ofsUnknown1);
        r.IndxEntrEndOffs = LE32(p + ofsIndxEntrEndOffs);
        r.INDXEndOffs = LE32(p + ofsINDXEndOffs);
        r.Flag = LE32(p + ofsFlag);
        r.FixupPattern = LE16(p + ofsFixupPattern);
        return r;
    }
};

// The first 512-byte sector of a $LogFile restart page (RSTR) or record page
// (RCRD). The word at 24 is the restart-area offset in RSTR and RecordLength
// in RCRD.
struct TRSTRrecord {
    static constexpr uint32_t SizeOf = 512;
    static constexpr uint32_t ofsSign = 0, ofsFixupPatternOffs = 4, ofsFixupListCount = 6, ofsAttrOffset = 24,
                              ofsFixup = 510;

    uint16_t FixupPatternOffs;
    uint16_t FixupListCount;
    uint16_t AttrOffset;
    uint16_t Fixup;

    static TRSTRrecord Read(const uint8_t* p) {
        return TRSTRrecord{LE16(p + ofsFixupPatternOffs), LE16(p + ofsFixupListCount),
                           LE16(p + ofsAttrOffset), LE16(p + ofsFixup)};
    }
};

struct TRCRDrecord {
    static constexpr uint32_t SizeOf = 512;
    static constexpr uint32_t ofsSign = 0, ofsFixupPatternOffs = 4, ofsFixupListCount = 6,
                              ofsRecordLength = 24, ofsFixup = 510;

    uint16_t FixupPatternOffs;
    uint16_t FixupListCount;
    uint16_t RecordLength;
    uint16_t Fixup;

    static TRCRDrecord Read(const uint8_t* p) {
        return TRCRDrecord{LE16(p + ofsFixupPatternOffs), LE16(p + ofsFixupListCount),
                           LE16(p + ofsRecordLength), LE16(p + ofsFixup)};
    }
};

// A 48-bit unsigned size in six little-endian bytes (a 32-bit low part, then
// a 16-bit high part), for records that keep a real size in little room. It
// has no padding, so it can sit at any byte offset of a record.
struct TFileSize {
    uint8_t Bytes[6];
};
static_assert(sizeof(TFileSize) == 6 && alignof(TFileSize) == 1, "TFileSize is six packed bytes");
