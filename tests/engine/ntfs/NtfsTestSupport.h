// Small NTFS structures built byte by byte for the tests, and an NTFS image
// made at test time by mkntfs and ntfs-3g, read through the unit's own checks
// and run lists.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/ntfs/QnNTfsRunList.h"

namespace ntfstest {

using Bytes = std::vector<uint8_t>;

void PutWord(Bytes& b, size_t pos, uint16_t v);
void PutDWord(Bytes& b, size_t pos, uint32_t v);
void PutQWord(Bytes& b, size_t pos, uint64_t v);

// Writes the update sequence over Sectors 512-byte sectors: the sequence
// number at FixupOffs, each sector's last word saved after it and replaced by
// the number.
void ProtectWithFixups(Bytes& b, uint16_t FixupOffs, uint32_t Sectors, uint16_t Usn);

// A $FILE_NAME value.
Bytes FileNameValue(uint32_t ParentRecord, uint8_t NameSpace, const std::u16string& Name);

// A FILE record of AllocSize bytes with the attributes added in order, an
// end marker, and the update sequence applied.
class TFileRecordBuilder {
public:
    explicit TFileRecordBuilder(uint32_t AllocSize = 1024);
    TFileRecordBuilder& Resident(uint32_t Type, const Bytes& Value, const std::u16string& Name = u"");
    TFileRecordBuilder& NonResident(uint32_t Type, const Bytes& MappingPairs, int64_t StartVcn, int64_t LastVcn,
                                    int64_t Allocated, int64_t Size, const std::u16string& Name = u"");
    // An attribute given whole, its length field as the caller set it.
    TFileRecordBuilder& Raw(const Bytes& Attribute);
    TFileRecordBuilder& Flags(uint16_t Flags);

    static constexpr uint16_t FixupOffs = 48;
    static constexpr uint16_t Usn = 0x0A0B;
    uint32_t AttrOffset() const;
    // The offset of attribute i in the built record.
    uint32_t AttrPos(size_t i) const;
    Bytes Build(bool Protect = true) const;

private:
    uint32_t FAllocSize;
    uint16_t FFlags = 1;
    std::vector<Bytes> FAttrs;
};

// An index entry whose key is a $FILE_NAME value, and the closing entry.
Bytes IndexEntry(uint32_t Record, const std::u16string& Name, std::optional<int64_t> ChildVcn = std::nullopt);
Bytes LastIndexEntry(std::optional<int64_t> ChildVcn = std::nullopt);
// A 4096-byte INDX buffer holding the entries, protected.
Bytes BuildIndxBuffer(int64_t Vcn, const std::vector<Bytes>& Entries, bool Protect = true);

// The first sector of a $LogFile restart page and of a record page.
Bytes BuildRstrSector();
Bytes BuildRcrdSector();

// The names of the index entries from Pos over Span bytes (a fixed-up INDX
// buffer or an $INDEX_ROOT value).
std::vector<std::u16string> IndexEntryNames(const Bytes& b, size_t Pos, size_t Span);

// An attribute found in a fixed-up FILE record.
struct TAttrRef {
    uint32_t Pos = 0;
    bool NonResident = false;
};
std::optional<TAttrRef> FindAttribute(const Bytes& Record, uint32_t Type, const std::u16string& Name = u"");
// The decoded run list of a non-resident attribute.
TRunList AttributeRuns(const Bytes& Record, const TAttrRef& Attr, bool& Sparse);

class TNtfsImage {
public:
    // Makes the image; Available() is false when the tools are missing.
    TNtfsImage();
    bool Available() const { return !FBytes.empty(); }
    // Whether compressed and deleted files were written (a FUSE mount worked).
    bool Full() const { return FFull; }
    const std::string& Path() const { return FPath; }
    const Bytes& Image() const { return FBytes; }
    int64_t Sectors() const { return int64_t(FBytes.size() / 512); }
    uint32_t ClusterSize() const { return FClusterSize; }
    uint32_t RecordSize() const { return FRecordSize; }
    uint32_t RecordCount() const;
    // Record numbers by path, from sleuthkit's fls (deleted files too).
    const std::map<std::string, uint32_t>& Records() const { return FRecords; }
    uint32_t RecordOf(const std::string& Path) const;
    // The record's raw bytes as stored (fix-ups not undone).
    Bytes RawRecord(uint32_t No) const;
    // The first 512-byte sector of record No; -1 when it lies nowhere.
    int64_t RecordSector(uint32_t No) const;
    // The record with its fix-ups undone by IsNTFILERecordValid.
    Bytes Record(uint32_t No) const;
    // Bytes of the clusters of RunList, sparse runs as zeros.
    Bytes ReadRuns(const TRunList& RunList, bool Sparse) const;
    // The content of a file's unnamed $DATA: resident, plain, sparse or
    // compressed (decompressed unit by unit with NTFS_decompress).
    Bytes ReadData(uint32_t No) const;

private:
    std::string FDir;
    std::string FPath;
    bool FFull = false;
    Bytes FBytes;
    uint32_t FClusterSize = 0;
    uint32_t FRecordSize = 0;
    TRunList FMftRuns;
    std::map<std::string, uint32_t> FRecords;
};

// One image per test program, made on first use.
const TNtfsImage& SharedImage();

}  // namespace ntfstest
