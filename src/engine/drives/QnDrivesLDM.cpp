// LDM structures: GUID forms, the private header, the database header and
// the VBLK records.
#include "engine/drives/QnDrivesLDM.h"

#include <algorithm>
#include <cstring>

#include "engine/base/QnByteOrder.h"
#include "platform/CodePages.h"
#include "platform/Exceptions.h"

namespace {

// A fixed-size text field up to its first NUL.
std::string FixedText(const uint8_t* p, size_t Size) {
    // A field that is full and has no NUL is taken whole, so the scan never goes beyond Size
    // bytes.
    size_t n = 0;
    while (n < Size && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Does not check the characters, so the text must have passed the IsHex test first. Count may be
// at most 16, or the leading digits are shifted out.
uint64_t HexNumber(const std::string& Text, size_t From, size_t Count) {
    uint64_t v = 0;
    for (size_t i = From; i < From + Count; ++i) v = (v << 4) | HexDigitValue(Text[i]);
    return v;
}

// Turns the exception of LDMGUIDFromText into a result. An empty text does not parse either, so
// callers that allow an empty field must test for that themselves.
bool GUIDTextParses(const std::string& Text) {
    try {
        LDMGUIDFromText(Text);
        return true;
    } catch (const EConvertError&) {
        return false;
    }
}

// A GUID text field: empty stays zero, unparsable text too.
TGUID GUIDOrZero(const std::string& Text) {
    if (Text.empty()) return TGUID{};
    try {
        return LDMGUIDFromText(Text);
    } catch (const EConvertError&) {
        return TGUID{};
    }
}

// Reads the fields of one record, never past Limit.
class TFieldReader {
public:
    // Pos must not lie beyond Limit, nor Limit beyond the end of Data. Data is held by reference
    // and has to outlive the reader.
    TFieldReader(const std::vector<uint8_t>& Data, size_t Pos, size_t Limit) : FData(Data), FPos(Pos), FLimit(Limit) {}

    bool Ok() const { return FOk; }

    // Failure is sticky: once a read does not fit, all later ones return zero or empty and the
    // position stays, so a caller may read a whole record and ask Ok once at the end. FPos never
    // passes FLimit, which keeps the unsigned subtraction from wrapping.
    bool Need(size_t Count) {
        if (!FOk || Count > FLimit - FPos) FOk = false;
        return FOk;
    }
    void Skip(size_t Count) {
        if (Need(Count)) FPos += Count;
    }
    uint8_t Byte() {
        if (!Need(1)) return 0;
        return FData[FPos++];
    }
    int64_t Fixed64() {
        if (!Need(8)) return 0;
        const int64_t v = BEInt64(&FData[FPos]);
        FPos += 8;
        return v;
    }
    // Length byte n, then n bytes most significant first; of more than 8
    // bytes the first n - 8 are skipped.
    int64_t Number() {
        // The bytes 02 01 00 give 256 and move the position on by 3. With n = 10 the first two
        // bytes are passed over and the last eight are read.
        const size_t n = Byte();
        if (!Need(n)) return 0;
        const size_t skip = n > 8 ? n - 8 : 0;
        const int64_t v = static_cast<int64_t>(BEN(&FData[FPos + skip], n - skip));
        FPos += n;
        return v;
    }
    std::string Text() {
        const size_t n = Byte();
        if (!Need(n)) return {};
        std::string s(reinterpret_cast<const char*>(&FData[FPos]), n);
        FPos += n;
        return s;
    }
    std::string FixedText(size_t Count) {
        if (!Need(Count)) return {};
        std::string s = ::FixedText(&FData[FPos], Count);
        FPos += Count;
        return s;
    }
    TGUID ReversedGUID() {
        if (!Need(16)) return {};
        const TGUID g = LDMGUIDFromReversedBytes(&FData[FPos]);
        FPos += 16;
        return g;
    }

private:
    const std::vector<uint8_t>& FData;
    size_t FPos;
    size_t FLimit;
    bool FOk = true;
};

// Fields have no tags, so each is found only by reading everything before it in this order.
// Skipped bytes and unused texts must still be consumed, or all later fields would shift.
void ReadVolume(TFieldReader& R, uint8_t Flags, TVBLKVolume& V) {
    V.ObjectId = R.Number();
    V.Name = R.Text();
    V.VolumeType = R.Text();
    R.Skip(1);
    V.VolumeState = R.FixedText(14);
    V.VolumeTypeByte = R.Byte();
    R.Skip(1);
    V.VolumeNumber = R.Byte();
    R.Skip(3);
    V.VolumeFlags = R.Byte();
    V.ChildrenCount = static_cast<int32_t>(R.Number());
    R.Skip(16);
    V.Size = R.Number();
    R.Skip(4);
    V.PartitionType = R.Byte();
    V.VolumeGUID = R.ReversedGUID();
    // Flags tells which optional fields are present. They follow in this order, which is not that
    // of the bits. The first two texts are read only to get past them.
    if (Flags & 0x08) R.Text();
    if (Flags & 0x20) R.Text();
    if (Flags & 0x80) V.ExSize = R.Number();
    if (Flags & 0x02) V.DriveHint = R.Text();
}

void ReadComponent(TFieldReader& R, uint8_t Flags, TVBLKComponent& C) {
    C.ObjectId = R.Number();
    C.Name = R.Text();
    C.VolumeState = R.Text();
    C.ComponentType = R.Byte();
    R.Skip(4);
    C.ChildrenCount = static_cast<int32_t>(R.Number());
    R.Skip(16);
    C.ParentId = R.Number();
    // Without this flag the record ends earlier, and the stripe fields keep the values they had in
    // the new object.
    if (Flags & 0x10) {
        R.Skip(1);
        C.StripeSize = R.Number();
        C.NumberOfColumns = R.Number();
    }
}

void ReadPartition(TFieldReader& R, uint8_t Flags, TVBLKPartition& P) {
    P.ObjectId = R.Number();
    P.Name = R.Text();
    R.Skip(12);
    // Start and volume offset are plain 8-byte numbers, while the size and the identifiers around
    // them carry a length byte.
    P.Start = R.Fixed64();
    P.VolumeOffset = R.Fixed64();
    P.Size = R.Number();
    P.ParentId = R.Number();
    P.DiskId = R.Number();
    if (Flags & 0x08) P.ComponentIndex = R.Number();
}

void ReadDisk(TFieldReader& R, uint8_t Type, TVBLKDisk& D) {
    D.ObjectId = R.Number();
    D.Name = R.Text();
    if (Type == LDM_VBLK_DISK_TEXT) {
        // A GUID text that does not parse gives a zero GUID and does not make the record invalid.
        D.DiskGUID = GUIDOrZero(R.Text());
        D.AlternateName = R.Text();
    } else {
        D.DiskGUID = R.ReversedGUID();
    }
}

// Parses the record at Start; Records may be nullptr for the check alone.
bool ParseRecord(const std::vector<uint8_t>& Data, size_t Start, TLDMRecords* Records) {
    // Start is compared first so that the subtraction after it cannot wrap. The data size below is
    // likewise compared with what is left and not added to a position.
    if (Start > Data.size() || Data.size() - Start < LDM_VBLK_DATA_HEADER_SIZE) return false;
    const uint8_t* h = &Data[Start];
    const uint8_t Flags = h[2];
    const uint8_t Type = h[3];
    const uint64_t DataSize = BE32(h + 4);
    const size_t FieldsStart = Start + LDM_VBLK_DATA_HEADER_SIZE;
    if (DataSize > Data.size() - FieldsStart) return false;
    TFieldReader R(Data, FieldsStart, FieldsStart + static_cast<size_t>(DataSize));
    switch (Type) {
        case LDM_VBLK_VOLUME: {
            TVBLKVolume V;
            ReadVolume(R, Flags, V);
            // A record is stored only after all its fields were read within its own data size, so
            // Records never receives a half-filled one. Bytes left over behind the last field are
            // accepted.
            if (R.Ok() && Records) Records->Volumes.push_back(std::move(V));
            return R.Ok();
        }
        case LDM_VBLK_COMPONENT: {
            TVBLKComponent C;
            ReadComponent(R, Flags, C);
            if (R.Ok() && Records) Records->Components.push_back(std::move(C));
            return R.Ok();
        }
        case LDM_VBLK_PARTITION: {
            TVBLKPartition P;
            ReadPartition(R, Flags, P);
            if (R.Ok() && Records) Records->Partitions.push_back(std::move(P));
            return R.Ok();
        }
        case LDM_VBLK_DISK_TEXT:
        case LDM_VBLK_DISK_BINARY: {
            TVBLKDisk D;
            ReadDisk(R, Type, D);
            if (R.Ok() && Records) Records->Disks.push_back(std::move(D));
            return R.Ok();
        }
        case LDM_VBLK_DISKGROUP_3:
        case LDM_VBLK_DISKGROUP_4:
            R.Number();
            R.Text();
            return R.Ok() && Records == nullptr;  // checked, not kept
        default:
            return false;
    }
}

}  // namespace

// ---- GUIDs ----

TGUID LDMGUIDFromText(const std::string& Text) {
    bool ok = Text.size() == 36;
    // The loop does not start unless the length is 36, so the indexing stays inside the text.
    for (size_t i = 0; ok && i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            ok = Text[i] == '-';
        else
            ok = IsHex(Text[i]);
    }
    if (!ok) throw EConvertError("Error - GUID not valid");
    TGUID g;
    g.D1 = static_cast<uint32_t>(HexNumber(Text, 0, 8));
    g.D2 = static_cast<uint16_t>(HexNumber(Text, 9, 4));
    g.D3 = static_cast<uint16_t>(HexNumber(Text, 14, 4));
    // The last 16 digits are joined to one number and stored lowest byte first:
    // "0102-030405060708" gives D4[0] = 08 and D4[7] = 01, the reverse of what StringToGUID does.
    const uint64_t last = (HexNumber(Text, 19, 4) << 48) | HexNumber(Text, 24, 12);
    for (int i = 0; i < 8; ++i) g.D4[i] = static_cast<uint8_t>(last >> (8 * i));
    return g;
}

// Input bytes 0 to 15 come out in the order 8 to 15, 6, 7, 4, 5, 0 to 3. Applying it twice does
// not give the first value back.
TGUID LDMSwapGUIDFields(const TGUID& Value) {
    uint8_t in[16];
    uint8_t out[16];
    GUIDToBytes(Value, in);
    std::memcpy(out, in + 8, 8);
    std::memcpy(out + 8, in + 6, 2);
    std::memcpy(out + 10, in + 4, 2);
    std::memcpy(out + 12, in, 4);
    return GUIDFromBytes(out);
}

TGUID LDMGUIDFromReversedBytes(const uint8_t* Bytes) {
    uint8_t b[16];
    for (int i = 0; i < 16; ++i) b[i] = Bytes[15 - i];
    return GUIDFromBytes(b);
}

// ---- checks ----

bool IsPrivHeadValid(const uint8_t* Buffer, size_t Size, int64_t DeviceSectors, TPrivHeadStructure& Head) {
    // The size test comes before any read and must cover the last field, which ends at byte 355 +
    // 4 = 359.
    if (Size < LDM_PRIVHEAD_SIZE || std::memcmp(Buffer, "PRIVHEAD", 8) != 0) return false;
    TPrivHeadStructure H;
    H.Timestamp = BE64(Buffer + 16);
    H.DiskID_GUID = FixedText(Buffer + 48, 64);
    H.HostID_GUID = FixedText(Buffer + 112, 64);
    H.GroupID_GUID = FixedText(Buffer + 176, 64);
    H.GroupID_Name = FixedText(Buffer + 240, 32);
    H.LogicalDiskStart = BEInt64(Buffer + 283);
    H.LogicalDiskSize = BEInt64(Buffer + 291);
    H.ConfigurationStart = BEInt64(Buffer + 299);
    H.ConfigurationSize = BEInt64(Buffer + 307);
    H.NumberOfTOCs = BEInt64(Buffer + 315);
    H.TOCSize = BEInt64(Buffer + 323);
    H.NumberOfConfigs = BE32(Buffer + 331);
    H.NumberOfLogs = BE32(Buffer + 335);
    H.SizeOfConfig = BEInt64(Buffer + 339);
    H.SizeOfLog = BEInt64(Buffer + 347);
    H.DiskSignature = BE32(Buffer + 355);

    // With S = 1000, a logical disk of 800 sectors from 63 ends at 863, so the configuration may
    // start at 863 at the earliest and then hold at most 137 sectors, which its config and log
    // must share. A device size of 0 or less fails every header.
    const int64_t S = DeviceSectors;
    // Each sum below adds two values already known to lie in 0..S, so none overflows.
    const bool ok = H.LogicalDiskStart > 0 && H.LogicalDiskStart < S && H.LogicalDiskSize > 0 &&
                    H.LogicalDiskSize < S && H.LogicalDiskStart + H.LogicalDiskSize <= S &&
                    H.ConfigurationStart > 0 && H.ConfigurationStart < S && H.ConfigurationSize > 0 &&
                    H.ConfigurationSize < S && H.ConfigurationStart + H.ConfigurationSize <= S &&
                    H.ConfigurationStart >= H.LogicalDiskStart + H.LogicalDiskSize && H.NumberOfTOCs >= 0 &&
                    H.NumberOfTOCs <= 128 && H.TOCSize >= 0 && H.TOCSize <= H.ConfigurationSize &&
                    H.NumberOfConfigs == 1 && H.NumberOfLogs == 1 && H.SizeOfConfig >= 0 &&
                    H.SizeOfConfig <= H.ConfigurationSize && H.SizeOfLog >= 0 &&
                    H.SizeOfLog <= H.ConfigurationSize && H.SizeOfConfig + H.SizeOfLog <= H.ConfigurationSize;
    if (!ok) return false;
    // An empty GUID field is allowed, but one with text in it must parse. Head is written only
    // after this, so a false result leaves the caller's value as it was.
    for (const std::string* g : {&H.DiskID_GUID, &H.HostID_GUID, &H.GroupID_GUID})
        if (!g->empty() && !GUIDTextParses(*g)) return false;
    Head = std::move(H);
    return true;
}

bool IsVMDBValid(const uint8_t* Buffer, size_t Size, int64_t DeviceSectors, TVMDBStructure& Head) {
    if (Size < LDM_VMDB_SIZE || std::memcmp(Buffer, "VMDB", 4) != 0) return false;
    TVMDBStructure H;
    H.LastVBLKSequenceNumber = BE32(Buffer + 4);
    H.VBLKSize = BE32(Buffer + 8);
    H.FirstVBLKOffset = BE32(Buffer + 12);
    H.DiskGroupID_GUID = FixedText(Buffer + 53, 64);
    // The sequence number has 32 bits and cannot reach the sector count of a device with 2^32
    // sectors or more, so it is tested only on smaller ones.
    if (DeviceSectors < (int64_t(1) << 32) && int64_t(H.LastVBLKSequenceNumber) >= DeviceSectors) return false;
    if (H.VBLKSize < 24 || H.VBLKSize > 1024 || H.FirstVBLKOffset >= 2050) return false;
    // Unlike the GUIDs of the private header, this one may not be empty.
    if (!GUIDTextParses(H.DiskGroupID_GUID)) return false;
    Head = std::move(H);
    return true;
}

bool IsVBLKRecordValid(const std::vector<uint8_t>& Data, size_t Start) { return ParseRecord(Data, Start, nullptr); }

// Gives false for the disk group records too, although IsVBLKRecordValid accepts them, so false
// here does not prove that a record is damaged.
bool ParseVBLKRecord(const std::vector<uint8_t>& Data, size_t Start, TLDMRecords& Records) {
    return ParseRecord(Data, Start, &Records);
}

// Checks nothing itself and sets GotDynamicInfo in any case, so Head should have passed
// IsPrivHeadValid. After that check a GUID field that was empty simply becomes zero. The group's
// identifier and name are handed out twice, in Info and in the two separate outputs.
void DynInfoFromPrivHead(const TPrivHeadStructure& Head, TGUID& GroupId, std::string& GroupName,
                         TDynamicInfo& Info) {
    Info.GotDynamicInfo = true;
    Info.LogicalStart = Head.LogicalDiskStart;
    Info.LogicalSize = Head.LogicalDiskSize;
    Info.GroupName = Head.GroupID_Name;
    Info.DiskId = GUIDOrZero(Head.DiskID_GUID);
    Info.HostId = GUIDOrZero(Head.HostID_GUID);
    Info.GroupId = GUIDOrZero(Head.GroupID_GUID);
    GroupId = Info.GroupId;
    GroupName = Info.GroupName;
}
