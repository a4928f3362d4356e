// NTFS on-disk layouts: the byte offsets of every structure the engine reads,
// and readers that turn raw little-endian bytes into host values field by
// field. The parsed structs are plain host records, never overlaid on disk
// bytes; the offsets are the only description of the disk layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Little-endian access to unaligned bytes.
inline uint16_t NTFSGetWord(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t NTFSGetDWord(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t NTFSGetQWord(const uint8_t* p) {
    return uint64_t(NTFSGetDWord(p)) | (uint64_t(NTFSGetDWord(p + 4)) << 32);
}
inline int64_t NTFSGetInt64(const uint8_t* p) { return static_cast<int64_t>(NTFSGetQWord(p)); }
inline void NTFSSetWord(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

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
        r.BytesPerSector = NTFSGetWord(p + ofsBytesPerSector);
        r.SectorsPerCluster = p[ofsSectorsPerCluster];
        r.ReservedSectors = NTFSGetWord(p + ofsReservedSectors);
        r.MediaType = p[ofsMediaType];
        r.Reserved2 = NTFSGetWord(p + ofsReserved2);
        r.SectorsPerTrack = NTFSGetWord(p + ofsSectorsPerTrack);
        r.NumberOfHeads = NTFSGetWord(p + ofsNumberOfHeads);
        r.HiddenSectors = NTFSGetDWord(p + ofsHiddenSectors);
        r.TotalSectors = NTFSGetQWord(p + ofsTotalSectors);
        r.MFT_LCN = NTFSGetQWord(p + ofsMFT_LCN);
        r.MFTMirr_LCN = NTFSGetQWord(p + ofsMFTMirr_LCN);
        r.ClustPerFileRec = NTFSGetDWord(p + ofsClustPerFileRec);
        r.ClustPerIndxBlock = NTFSGetDWord(p + ofsClustPerIndxBlock);
        r.VolumeSerialNumber = NTFSGetQWord(p + ofsVolumeSerialNumber);
        r.Checksum = NTFSGetDWord(p + ofsChecksum);
        r.MagicNumber = NTFSGetWord(p + ofsMagicNumber);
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
        return TFileReference{NTFSGetDWord(p), NTFSGetWord(p + 4), NTFSGetWord(p + 6)};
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
        r.FixupPatternOffs = NTFSGetWord(p + ofsFixupPatternOffs);
        r.FixupListCount = NTFSGetWord(p + ofsFixupListCount);
        r.Unknown = NTFSGetQWord(p + ofsUnknown);
        r.SequenceNumber = NTFSGetWord(p + ofsSequenceNumber);
        r.HardLnkCnt = NTFSGetWord(p + ofsHardLnkCnt);
        r.AttrOffset = NTFSGetWord(p + ofsAttrOffset);
        r.Flags = NTFSGetWord(p + ofsFlags);
        r.RecSize = NTFSGetDWord(p + ofsRecSize);
        r.AllocSize = NTFSGetDWord(p + ofsAllocSize);
        r.BaseFileRecord = TFileReference::Read(p + ofsBaseFileRecord);
        r.MaxAttrIdent = NTFSGetWord(p + ofsMaxAttrIdent);
        r.XPForAlign = NTFSGetWord(p + ofsXPForAlign);
        r.XPMFTRecordNumber = NTFSGetDWord(p + ofsXPMFTRecordNumber);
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
        r.AttrType = NTFSGetDWord(p + ofsAttrType);
        r.Length = NTFSGetWord(p + ofsLength);
        r.Residency = p[ofsResidency];
        r.NameLen = p[ofsNameLen];
        r.Offset = NTFSGetWord(p + ofsOffset);
        r.Compressed = p[ofsCompressed];
        r.OtherFlags = p[ofsOtherFlags];
        r.Ident = NTFSGetWord(p + ofsIdent);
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
        r.Size = NTFSGetWord(p + ofsSize);
        r.Offset_res = NTFSGetWord(p + ofsOffset_res);
        r.IndexFlag = NTFSGetWord(p + ofsIndexFlag);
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
        r.SegFirst = NTFSGetInt64(p + ofsSegFirst);
        r.SegLast = NTFSGetInt64(p + ofsSegLast);
        r.Offset_res = NTFSGetWord(p + ofsOffset_res);
        r.CompEngine = NTFSGetWord(p + ofsCompEngine);
        r.Allocated = NTFSGetInt64(p + ofsAllocated);
        r.Size = NTFSGetInt64(p + ofsSize);
        r.CompSize = NTFSGetInt64(p + ofsCompSize);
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
        return TStandardInfoAttr{NTFSGetInt64(p + ofsFileCreationTime), NTFSGetInt64(p + ofsLastModification),
                                 NTFSGetInt64(p + ofsLastModifOfFileRecord), NTFSGetInt64(p + ofsLastAccessTime),
                                 NTFSGetDWord(p + ofsDosAttr)};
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
        r.CreationTime = NTFSGetInt64(p + ofsCreationTime);
        r.ModificationTime = NTFSGetInt64(p + ofsModificationTime);
        r.RecordChangeTime = NTFSGetInt64(p + ofsRecordChangeTime);
        r.AccessTime = NTFSGetInt64(p + ofsAccessTime);
        r.FileAllocatedSize = NTFSGetInt64(p + ofsFileAllocatedSize);
        r.FileRealSize = NTFSGetInt64(p + ofsFileRealSize);
        r.Flags = NTFSGetQWord(p + ofsFlags);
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
        r.AttrType = NTFSGetDWord(p + ofsAttrType);
        r.RecordLength = NTFSGetWord(p + ofsRecordLength);
        r.NameSize = p[ofsNameSize];
        r.StartingVCN = NTFSGetInt64(p + ofsStartingVCN);
        r.FileRef = TFileReference::Read(p + ofsFileRef);
        r.Identificator = NTFSGetWord(p + ofsIdentificator);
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
        r.IndexAttrType = NTFSGetDWord(p + ofsIndexAttrType);
        r.CollationRule = NTFSGetDWord(p + ofsCollationRule);
        r.SizeOfIndexBuf = NTFSGetDWord(p + ofsSizeOfIndexBuf);
        r.NumberOfClustPerIB = p[ofsNumberOfClustPerIB];
        r.OffsetToFirstIndxEntry = NTFSGetDWord(p + ofsOffsetToFirstIndxEntry);
        r.TotalSizeOfIndexEntries = NTFSGetDWord(p + ofsTotalSizeOfIndexEntries);
        r.AllocatedSizeOfIndexEntries = NTFSGetDWord(p + ofsAllocatedSizeOfIndexEntries);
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
        return TIndexEntry{TFileReference::Read(p + ofsFileRef), NTFSGetWord(p + ofsLength),
                           NTFSGetWord(p + ofsStreamLen), p[ofsFlags]};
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
        r.FixupPatternOffs = NTFSGetWord(p + ofsFixupPatternOffs);
        r.FixupListCount = NTFSGetWord(p + ofsFixupListCount);
        r.Unknown = NTFSGetQWord(p + ofsUnknown);
        r.VCN = NTFSGetInt64(p + ofsVCN);
        r.IndxEntriesOffs = NTFSGetWord(p + ofsIndxEntriesOffs);
        r.Unknown1 = NTFSGetWord(p + ofsUnknown1);
        r.IndxEntrEndOffs = NTFSGetDWord(p + ofsIndxEntrEndOffs);
        r.INDXEndOffs = NTFSGetDWord(p + ofsINDXEndOffs);
        r.Flag = NTFSGetDWord(p + ofsFlag);
        r.FixupPattern = NTFSGetWord(p + ofsFixupPattern);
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
        return TRSTRrecord{NTFSGetWord(p + ofsFixupPatternOffs), NTFSGetWord(p + ofsFixupListCount),
                           NTFSGetWord(p + ofsAttrOffset), NTFSGetWord(p + ofsFixup)};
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
        return TRCRDrecord{NTFSGetWord(p + ofsFixupPatternOffs), NTFSGetWord(p + ofsFixupListCount),
                           NTFSGetWord(p + ofsRecordLength), NTFSGetWord(p + ofsFixup)};
    }
};

// A 48-bit unsigned size in six little-endian bytes (a 32-bit low part, then
// a 16-bit high part), for records that keep a real size in little room. It
// has no padding, so it can sit at any byte offset of a record.
struct TFileSize {
    uint8_t Bytes[6];
};
static_assert(sizeof(TFileSize) == 6 && alignof(TFileSize) == 1, "TFileSize is six packed bytes");
