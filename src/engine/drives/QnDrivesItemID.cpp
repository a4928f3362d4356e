// Item identifiers: their stored form, the GUID and hex texts, CHS
// arithmetic, and building and resolving identifiers over the device index.
#include <algorithm>
#include <cstring>

#include "engine/base/QnByteOrder.h"
#include "engine/drives/QnDrivesInterface.h"
#include "platform/CodePages.h"

namespace {

// Indexed by a four-bit value, 0 to 15. The letters are upper case, so GUID and identifier texts
// come out in upper case.
const char HexDigits[] = "0123456789ABCDEF";

// Goes from the highest digit asked for down to the lowest, so leading zeros are kept and bits
// above the asked digits are dropped: 0x1AB gives "01AB" with 4 digits and "AB" with 2.
void AppendHex(std::string& S, uint64_t Value, int Digits) {
    for (int i = Digits - 1; i >= 0; --i) S += HexDigits[(Value >> (4 * i)) & 0xF];
}

// Digits hex digits of Text from Pos; false on any other character.
bool ParseHex(const std::string& Text, size_t Pos, int Digits, uint64_t& Value) {
    // The caller must have checked that Text reaches Pos + Digits, as no length is tested here.
    // After a false result Value holds only the digits before the bad one and must not be used.
    // More than 16 digits would push the first ones out of the 64 bits.
    Value = 0;
    for (int i = 0; i < Digits; ++i) {
        const int v = HexDigitValue(Text[Pos + static_cast<size_t>(i)]);
        if (v < 0) return false;
        Value = Value << 4 | static_cast<uint64_t>(v);
    }
    return true;
}

// Appends Value's low Bytes bytes, least significant first.
void PutLE(TItemID& Id, uint64_t Value, int Bytes) {
    // The buffer takes the whole 64-bit value and only its front is copied, so Bytes may be at
    // most 8. 0x1234 put with 2 bytes is stored as 34 12.
    uint8_t bytes[8];
    PutLE64(bytes, Value);
    Id.insert(Id.end(), bytes, bytes + Bytes);
}

void PutGUID(TItemID& Id, const TGUID& G) {
    uint8_t bytes[16];
    GUIDToBytes(G, bytes);
    Id.insert(Id.end(), bytes, bytes + 16);
}

// A text as a short string of at most 10 characters: length byte and 10 bytes.
void PutShortString10(TItemID& Id, const std::string& S) {
    // The field takes 11 bytes whatever the length of the text, which keeps the offsets behind it
    // fixed for IndexOfId. A 12-character text is stored as length 10 and its first ten
    // characters, so it can later be compared only as a prefix.
    const size_t n = std::min<size_t>(S.size(), 10);
    Id.push_back(static_cast<uint8_t>(n));
    for (size_t i = 0; i < 10; ++i) Id.push_back(i < n ? static_cast<uint8_t>(S[i]) : 0);
}

// A stored length byte beyond the 10 bytes is cut to them.
std::string GetShortString10(const TItemID& Id, size_t Pos) {
    const size_t n = std::min<size_t>(Id[Pos], 10);
    return std::string(reinterpret_cast<const char*>(Id.data() + Pos + 1), n);
}

// The field-order swap of dynamic-disk GUIDs: bytes 8..15 to 0..7, the 16-bit
// field at 6 to 8, the one at 4 to 10 and the 32-bit field at 0 to 12.
TGUID SwapGUIDFields(const TGUID& G) {
    uint8_t in[16], out[16];
    GUIDToBytes(G, in);
    std::memcpy(out, in + 8, 8);
    std::memcpy(out + 8, in + 6, 2);
    std::memcpy(out + 10, in + 4, 2);
    std::memcpy(out + 12, in, 4);
    return GUIDFromBytes(out);
}

// Text begins with Prefix; a non-empty prefix against any text, or both empty.
bool MatchesStoredPrefix(const std::string& Stored, const std::string& Text) {
    // An empty stored text needs its own case: comparing zero characters would succeed against
    // every Text, and a volume without a name would then match named ones.
    if (Stored.empty()) return Text.empty();
    return Text.compare(0, Stored.size(), Stored) == 0;
}

// Kind and form (2), two short strings (11 each), 2 zero bytes, start (8), size (8) and the flag
// with its 7 zero bytes (8) make 50. The identifier of the disk, if there is one, begins at this
// offset.
constexpr size_t SIMPLE_VOLUME_ID_SIZE = 50;
// Kind and form (2), volume type (2), size (8) and member count (2) make 14; the member records
// follow.
constexpr size_t NT4_VOLUME_ID_SIZE = 14;
// Start (8), size (8), disk signature (4) and 4 zero bytes make 24 for one member.
constexpr size_t NT4_MEMBER_ID_SIZE = 24;

}  // namespace

// ---- stream routines ----

void StreamWriteItemId(TStream& Stream, const TItemID& Value) {
    // The string is built from a range and not from a C text, so zero bytes inside the identifier
    // are kept.
    StreamWriteString(Stream, std::string(Value.begin(), Value.end()));
}

TItemID StreamReadItemId(TStream& Stream) {
    // The stored form is that of a string: Integer length, then the bytes.
    const std::string bytes = StreamReadString(Stream);
    return TItemID(bytes.begin(), bytes.end());
}

// The order of these writes is the stored format, and StreamReadDynamicInfo must read in the same
// order. The fields are written even when GotDynamicInfo is false, so the record has the same
// fields in both cases.
void StreamWriteDynamicInfo(TStream& Stream, const TDynamicInfo& Info) {
    StreamWriteBoolean(Stream, Info.GotDynamicInfo);
    StreamWriteGUID(Stream, Info.DiskId);
    StreamWriteGUID(Stream, Info.GroupId);
    StreamWriteGUID(Stream, Info.HostId);
    StreamWriteString(Stream, Info.GroupName);
    StreamWriteInt64(Stream, Info.LogicalStart);
    StreamWriteInt64(Stream, Info.LogicalSize);
}

void StreamReadDynamicInfo(TStream& Stream, TDynamicInfo& Info) {
    Info.GotDynamicInfo = StreamReadBoolean(Stream);
    Info.DiskId = StreamReadGUID(Stream);
    Info.GroupId = StreamReadGUID(Stream);
    Info.HostId = StreamReadGUID(Stream);
    Info.GroupName = StreamReadString(Stream);
    Info.LogicalStart = StreamReadInt64(Stream);
    Info.LogicalSize = StreamReadInt64(Stream);
}

// ---- texts ----

std::string GUIDToString(const TGUID& Value) {
    std::string s = "{";
    AppendHex(s, Value.D1, 8);
    s += '-';
    AppendHex(s, Value.D2, 4);
    s += '-';
    AppendHex(s, Value.D3, 4);
    s += '-';
    for (uint8_t b : Value.D4) AppendHex(s, b, 2);
    s += '}';
    return s;
}

// Takes the bare 36-character form without braces. Value is cleared first and set only at the end,
// so a failed call leaves a zero GUID and never a half-read one.
bool StringToGUID(const std::string& Text, TGUID& Value) {
    Value = TGUID();
    // The length test must stay first, since the hyphen tests and ParseHex index the text without
    // checking it.
    if (Text.size() != 36 || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' || Text[23] != '-') return false;
    uint64_t d1, d2, d3, d4a, d4b;
    if (!ParseHex(Text, 0, 8, d1) || !ParseHex(Text, 9, 4, d2) || !ParseHex(Text, 14, 4, d3) ||
        !ParseHex(Text, 19, 4, d4a) || !ParseHex(Text, 24, 12, d4b)) {
        return false;
    }
    TGUID g;
    g.D1 = static_cast<uint32_t>(d1);
    g.D2 = static_cast<uint16_t>(d2);
    g.D3 = static_cast<uint16_t>(d3);
    // The last two groups fill D4 in text order: "0102-030405060708" gives D4[0] = 01, D4[1] = 02
    // and D4[7] = 08. LDMGUIDFromText fills D4 the other way round.
    g.D4[0] = static_cast<uint8_t>(d4a >> 8);
    g.D4[1] = static_cast<uint8_t>(d4a);
    for (int i = 0; i < 6; ++i) g.D4[2 + i] = static_cast<uint8_t>(d4b >> (8 * (5 - i)));
    Value = g;
    return true;
}

// Finds the GUID inside a longer name such as "\\?\Volume{...}\" by taking the 36 characters after
// the first opening brace. A name with no brace, or with too few or wrong characters behind it,
// gives a zero GUID.
TGUID GUIDFromVolumeName(const std::string& GUIDName) {
    TGUID g;
    const size_t brace = GUIDName.find('{');
    if (brace != std::string::npos) StringToGUID(GUIDName.substr(brace + 1, 36), g);
    return g;
}

std::string ItemIdToHexStr(const TItemID& Id) {
    std::string s;
    s.reserve(Id.size() * 2);
    for (uint8_t b : Id) AppendHex(s, b, 2);
    return s;
}

// ---- CHS ----

void LBAToCHS(int64_t LBA, uint32_t Heads, uint32_t SectorsPerTrack, uint32_t& Sector, uint32_t& Head,
              int64_t& Cylinder) {
    // With no usable geometry or a negative LBA the three outputs are left as they were, so the
    // caller must set them beforehand. The test also keeps the divisions below from dividing by
    // zero.
    if (Heads == 0 || SectorsPerTrack == 0 || LBA < 0) return;
    // Sectors count from 1, heads and cylinders from 0. With 255 heads and 63 sectors, LBA 16129
    // gives sector 2 (16129 % 63 + 1), head 1 (256 % 255) and cylinder 1 (16129 / 16065).
    Sector = static_cast<uint32_t>(LBA % SectorsPerTrack + 1);
    Head = static_cast<uint32_t>(LBA / SectorsPerTrack % Heads);
    Cylinder = LBA / (static_cast<int64_t>(Heads) * SectorsPerTrack);
}

int64_t CHSToLBA(uint32_t Heads, uint32_t SectorsPerTrack, int64_t Cylinder, uint32_t Sector, uint32_t Head) {
    // All zeros is no real address, as sectors count from 1; without this case the formula would
    // give -1. Otherwise it reverses LBAToCHS: cylinder 1, head 1, sector 2 with 255 heads and 63
    // sectors is 2 + 63 * 256 - 1 = 16129.
    if (Cylinder == 0 && Sector == 0 && Head == 0) return 0;
    return static_cast<int64_t>(Sector) +
           static_cast<int64_t>(SectorsPerTrack) * (static_cast<int64_t>(Head) + static_cast<int64_t>(Heads) * Cylinder) -
           1;
}

// ---- building identifiers ----

TItemID TDrives::GetItemIdByIndex(int32_t Index) const { return ItemIdOf(Index, 0); }

// The first byte of an identifier is the entry's kind and the second the form of what follows;
// IndexOfId reads the same offsets, so both must change together. A missing entry, an entry
// without an object or an unhandled kind gives an empty identifier. Depth counts how many
// identifiers this one is nested in.
TItemID TDrives::ItemIdOf(int32_t Index, int32_t Depth) const {
    TItemID id;
    const TDriveIndexEntry* e = Entry(Index);
    if (e == nullptr || e->DiskClass == nullptr) return id;
    const auto kind = static_cast<uint8_t>(e->DiskType);
    switch (e->DiskType) {
        case INDEX_PHYSICAL: {
            const auto* d = static_cast<const TST_PhysicalDrive*>(e->DiskClass);
            // The forms are tried from the most to the least specific: serial number, dynamic disk
            // GUID, then plain geometry. Sector count and signature go along with the serial
            // number, which therefore starts at byte 14 and runs to the end.
            if (!d->SerialNumber.empty()) {
                id = {kind, ITEMID_SERIALNUMBER};
                PutLE(id, static_cast<uint64_t>(d->SectCnt), 8);
                PutLE(id, d->Signature, 4);
                id.insert(id.end(), d->SerialNumber.begin(), d->SerialNumber.end());
            } else if (d->DynInfo.GotDynamicInfo) {
                id = {kind, ITEMID_GUID};
                PutGUID(id, d->DynInfo.DiskId);
            } else {
                id = {kind, ITEMID_DRIVE_CONFIG};
                // The index is stored as a hint only: IndexOfId tries that entry first and
                // otherwise searches by the values behind it. With the 4 zero bytes at the end
                // this form is 34 bytes long.
                PutLE(id, static_cast<uint32_t>(Index), 4);
                PutLE(id, d->C, 4);
                PutLE(id, d->H, 4);
                PutLE(id, d->S, 4);
                PutLE(id, static_cast<uint64_t>(d->SectCnt), 8);
                PutLE(id, d->Signature, 4);
                PutLE(id, 0, 4);
            }
            break;
        }
        case INDEX_SIMPLE: {
            const auto* v = static_cast<const TSL_SimpleVolume*>(e->DiskClass);
            if (!v->GUIDName.empty()) {
                id = {kind, ITEMID_GUID};
                PutGUID(id, GUIDFromVolumeName(v->GUIDName));
                break;
            }
            id = {kind, ITEMID_VOLUME_INFO};
            PutShortString10(id, v->Name);
            PutShortString10(id, v->Sys);
            PutLE(id, 0, 2);
            PutLE(id, static_cast<uint64_t>(v->VolumeStart), 8);
            PutLE(id, static_cast<uint64_t>(v->VolumeSize), 8);
            // Remembers where the flag byte lies (offset 42), because it can be set only after the
            // identifier of the disk has been built.
            const size_t assignedAt = id.size();
            PutLE(id, 0, 8);  // svDiskAssigned and 7 bytes zero
            // The disk's own identifier is appended behind the 50 fixed bytes. The depth limit
            // ends the recursion if volumes and disks refer to each other in a circle. At the
            // limit, or when the disk gives no identifier, the flag stays 0 and the volume is
            // later resolved without regard to its disk.
            if (v->DiskAssigned && Depth < MAX_DISK_NESTING) {
                const TItemID disk = ItemIdOf(v->DiskIndex, Depth + 1);
                if (!disk.empty()) {
                    id[assignedAt] = 1;
                    id.insert(id.end(), disk.begin(), disk.end());
                }
            }
            break;
        }
        case INDEX_LDM:
        case INDEX_USER:
            id = {kind, ITEMID_GUID};
            PutGUID(id, static_cast<const TST_LDMVolume*>(e->DiskClass)->Data.VolumeGUID);
            break;
        case INDEX_FTNT4: {
            const auto* v = static_cast<const TST_NT4FTVolume*>(e->DiskClass);
            std::vector<const TSL_NT4FTMember*> members;
            for (int32_t i = 0; i < v->GetMembersCount(); ++i) {
                if (const TSL_NT4FTMember* m = v->GetMembers(i)) members.push_back(m);
            }
            id = {kind, ITEMID_VOLUME_INFO};
            PutLE(id, v->VolumeType & 0xFFFF, 2);
            PutLE(id, static_cast<uint64_t>(v->Size), 8);
            PutLE(id, members.size(), 2);
            for (const TSL_NT4FTMember* m : members) {
                PutLE(id, static_cast<uint64_t>(m->Partition.Start), 8);
                PutLE(id, static_cast<uint64_t>(m->Partition.Size), 8);
                PutLE(id, m->Partition.DiskSign, 4);
                PutLE(id, 0, 4);
            }
            break;
        }
        case INDEX_LOST_VOLUME: {
            const std::string& text = static_cast<const TSL_SimpleVolume*>(e->DiskClass)->GUIDName;
            id = {kind, ITEMID_GUIDSTR};
            // The text is stored as it is, without a length, so it runs to the end of the
            // identifier.
            id.insert(id.end(), text.begin(), text.end());
            break;
        }
        case INDEX_DISK_IMAGE:
            id = {kind, ITEMID_GUID};
            PutGUID(id, static_cast<const TST_DiskImage*>(e->DiskClass)->FImageGUID);
            break;
        case INDEX_DISK_COPY:
            id = {kind, ITEMID_GUID};
            PutGUID(id, static_cast<const TAbstractDiskCopy*>(e->DiskClass)->GetDiskCopyGUID());
            break;
        default:
            break;
    }
    return id;
}

// ---- resolving identifiers ----

int32_t TDrives::GetItemIndexById(const TItemID& Id) const { return IndexOfId(Id, 0); }

int32_t TDrives::IndexOfId(const TItemID& Id, int32_t Depth) const {
    // Fewer than 3 bytes means there is nothing behind kind and form, and the test also covers the
    // empty identifier that ItemIdOf gives for a missing entry. It must come before the reads of
    // Id[0] and Id[1].
    if (Id.size() < 3 || Id[0] > INDEX_DISK_COPY) return -1;
    const int32_t kind = Id[0];
    const uint8_t form = Id[1];
    const int32_t count = GetCount();
    // The first live entry of the identifier's kind that Match accepts.
    auto find = [&](auto Match) -> int32_t {
        for (int32_t i = 0; i < count; ++i) {
            // The kind has to be compared before Match runs, because the Match functions cast the
            // object to the class of that kind without a check of their own.
            if (FIndex[static_cast<size_t>(i)].DiskType == kind && FIndex[static_cast<size_t>(i)].DiskClass != nullptr &&
                Match(i, FIndex[static_cast<size_t>(i)].DiskClass)) {
                return i;
            }
        }
        return -1;
    };
    // Two leading bytes and the 16 of the GUID make 18. With a shorter identifier hasGUID stays
    // false, so the GUID branches are not taken.
    const bool hasGUID = form == ITEMID_GUID && Id.size() >= 18;
    const TGUID guid = hasGUID ? GUIDFromBytes(Id.data() + 2) : TGUID();

    switch (kind) {
        case INDEX_PHYSICAL:
            if (hasGUID) {
                // A disk GUID may be held in either of two field orders. The swap is not its own
                // inverse, so it is tried in both directions: the identifier swapped against the
                // disk, and the disk swapped against the identifier.
                const TGUID swapped = SwapGUIDFields(guid);
                return find([&](int32_t, TStaticLeaf* n) {
                    const auto* d = static_cast<const TST_PhysicalDrive*>(n);
                    if (!d->DynInfo.GotDynamicInfo) return false;
                    return d->DynInfo.DiskId == guid || d->DynInfo.DiskId == swapped ||
                           SwapGUIDFields(d->DynInfo.DiskId) == guid;
                });
            }
            if (form == ITEMID_DRIVE_CONFIG && Id.size() >= 34) {
                const auto dcIndex = static_cast<int32_t>(LE32(Id.data() + 2));
                auto same = [&](int32_t, TStaticLeaf* n) {
                    const auto* d = static_cast<const TST_PhysicalDrive*>(n);
                    return d->C == LE32(Id.data() + 6) && d->H == LE32(Id.data() + 10) && d->S == LE32(Id.data() + 14) &&
                           static_cast<uint64_t>(d->SectCnt) == LE64(Id.data() + 18) && d->Signature == LE32(Id.data() + 26);
                };
                // Disks of the same model can agree in all compared values, so the entry at the
                // stored index is preferred if it still fits. Only when it does not, as after the
                // index has been rebuilt in another order, is the first fitting disk taken.
                const TDriveIndexEntry* e = Entry(dcIndex);
                if (e != nullptr && e->DiskType == INDEX_PHYSICAL && e->DiskClass != nullptr && same(dcIndex, e->DiskClass)) {
                    return dcIndex;
                }
                return find(same);
            }
            // The serial number begins at byte 14, so 15 bytes is the least that holds one
            // character of it.
            if (form == ITEMID_SERIALNUMBER && Id.size() >= 15) {
                const std::string serial(Id.begin() + 14, Id.end());
                return find([&](int32_t, TStaticLeaf* n) {
                    const auto* d = static_cast<const TST_PhysicalDrive*>(n);
                    return d->SerialNumber == serial && static_cast<uint64_t>(d->SectCnt) == LE64(Id.data() + 2) &&
                           d->Signature == LE32(Id.data() + 10);
                });
            }
            return -1;
        case INDEX_SIMPLE:
            if (hasGUID) {
                return find([&](int32_t, TStaticLeaf* n) {
                    const auto* v = static_cast<const TSL_SimpleVolume*>(n);
                    return !v->GUIDName.empty() && GUIDFromVolumeName(v->GUIDName) == guid;
                });
            }
            if (form == ITEMID_VOLUME_INFO && Id.size() >= SIMPLE_VOLUME_ID_SIZE) {
                int32_t disk = -1;
                // The nested identifier is resolved once, before the search, and its index is then
                // compared with each volume's DiskIndex. The depth limit matters here because the
                // bytes may come from a stored identifier nested to any depth.
                if (Id.size() > SIMPLE_VOLUME_ID_SIZE && Depth < MAX_DISK_NESTING) {
                    disk = IndexOfId(TItemID(Id.begin() + SIMPLE_VOLUME_ID_SIZE, Id.end()), Depth + 1);
                }
                const std::string svName = GetShortString10(Id, 2);
                const std::string svSys = GetShortString10(Id, 13);
                const auto start = static_cast<int64_t>(LE64(Id.data() + 26));
                const auto size = static_cast<int64_t>(LE64(Id.data() + 34));
                const bool diskAssigned = Id[42] != 0;
                return find([&](int32_t, TStaticLeaf* n) {
                    const auto* v = static_cast<const TSL_SimpleVolume*>(n);
                    // Start and size must agree exactly, the two texts only as far as their ten
                    // stored characters go. The disk counts only if the flag was set; if its
                    // identifier then resolved to nothing, disk is -1 and a volume on a known disk
                    // does not match.
                    return v->VolumeStart == start && v->VolumeSize == size && MatchesStoredPrefix(svName, v->Name) &&
                           MatchesStoredPrefix(svSys, v->Sys) &&
                           (!diskAssigned || (v->DiskAssigned && v->DiskIndex == disk));
                });
            }
            return -1;
        case INDEX_LDM:
        case INDEX_USER:
            if (!hasGUID) return -1;
            return find([&](int32_t, TStaticLeaf* n) { return static_cast<const TST_LDMVolume*>(n)->Data.VolumeGUID == guid; });
        case INDEX_FTNT4: {
            if (form != ITEMID_VOLUME_INFO || Id.size() < NT4_VOLUME_ID_SIZE) return -1;
            const auto volumeType = static_cast<uint32_t>(LE16(Id.data() + 2));
            const auto size = static_cast<int64_t>(LE64(Id.data() + 4));
            const auto membersCnt = static_cast<size_t>(LE16(Id.data() + 12));
            // The member count comes from the identifier itself, so the length must be checked
            // against it before the loop reads that far. Two members need 14 + 2 * 24 = 62 bytes.
            if (Id.size() < NT4_VOLUME_ID_SIZE + NT4_MEMBER_ID_SIZE * membersCnt) return -1;
            return find([&](int32_t, TStaticLeaf* n) {
                const auto* v = static_cast<const TST_NT4FTVolume*>(n);
                if (v->VolumeType != volumeType || v->Size != size ||
                    static_cast<size_t>(v->GetMembersCount()) != membersCnt) {
                    return false;
                }
                // Members are compared in order, so the same partitions in another order are a
                // different volume.
                for (size_t m = 0; m < membersCnt; ++m) {
                    const TSL_NT4FTMember* member = v->GetMembers(static_cast<int32_t>(m));
                    const size_t at = NT4_VOLUME_ID_SIZE + NT4_MEMBER_ID_SIZE * m;
                    if (member == nullptr || static_cast<uint64_t>(member->Partition.Start) != LE64(Id.data() + at) ||
                        static_cast<uint64_t>(member->Partition.Size) != LE64(Id.data() + at + 8) ||
                        member->Partition.DiskSign != LE32(Id.data() + at + 16)) {
                        return false;
                    }
                }
                return true;
            });
        }
        case INDEX_LOST_VOLUME: {
            if (form != ITEMID_GUIDSTR) return -1;
            const std::string text(Id.begin() + 2, Id.end());
            return find([&](int32_t, TStaticLeaf* n) { return static_cast<const TSL_SimpleVolume*>(n)->GUIDName == text; });
        }
        case INDEX_DISK_IMAGE:
            if (!hasGUID) return -1;
            return find([&](int32_t, TStaticLeaf* n) { return static_cast<const TST_DiskImage*>(n)->FImageGUID == guid; });
        case INDEX_DISK_COPY:
            if (!hasGUID) return -1;
            return find(
                [&](int32_t, TStaticLeaf* n) { return static_cast<const TAbstractDiskCopy*>(n)->GetDiskCopyGUID() == guid; });
        default:
            return -1;
    }
}

bool TDrives::IsDeviceAvailableForRead(const TItemID& Id) const { return AvailableForRead(Id, 0); }

// Resolves the identifier anew against the present index and then asks the object found. This
// relies on Entry giving nullptr for the -1 of an identifier that matches nothing.
bool TDrives::AvailableForRead(const TItemID& Id, int32_t Depth) const {
    const int32_t index = GetItemIndexById(Id);
    const TDriveIndexEntry* e = Entry(index);
    if (e == nullptr || e->DiskClass == nullptr) return false;
    switch (e->DiskType) {
        case INDEX_PHYSICAL:
        // For disks and simple volumes it is enough that the identifier was resolved; no read is
        // tried.
        case INDEX_SIMPLE:
            return true;
        // A volume made of several parts counts as available as soon as one of its disks is there,
        // so true does not mean that all its data can be read.
        case INDEX_LDM:
        case INDEX_USER:
            return static_cast<const TST_LDMVolume*>(e->DiskClass)->GetAtLeastOneDiskAssigned();
        case INDEX_FTNT4:
            return static_cast<const TST_NT4FTVolume*>(e->DiskClass)->GetAtLeastOneDiskAssigned();
        case INDEX_LOST_VOLUME:
            // A lost volume whose disk identifier names a lost volume again
            // must not send this round for ever.
            return Depth < MAX_DISK_NESTING &&
                   AvailableForRead(static_cast<const TSL_SimpleVolume*>(e->DiskClass)->DiskId, Depth + 1);
        case INDEX_DISK_IMAGE:
            return static_cast<const TST_DiskImage*>(e->DiskClass)->FOpened;
        case INDEX_DISK_COPY:
            return static_cast<const TAbstractDiskCopy*>(e->DiskClass)->GetParentDiskAssigned();
        default:
            return false;
    }
}
