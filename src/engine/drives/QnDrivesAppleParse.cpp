// Apple RAID member headers and their property lists.
#include <pugixml.hpp>

#include <algorithm>
#include <cstring>

#include "engine/base/QnByteOrder.h"
#include "engine/drives/QnDrivesApple.h"
#include "platform/CodePages.h"

namespace {

// Recognises and decodes the 4096-byte headers of Apple RAID members. TAppleRAIDMember::Init tries
// the version 1 layout, fixed big-endian fields, and then version 2, two UUID texts followed by an
// XML property list that TPlist searches by key. Both paths fill the same member fields, with
// chunk sizes turned into 512-byte units. CompareAppleRAIDMembers then defines the order by which
// TAppleRAIDMembersList::Sort brings the members of one set together.
constexpr char kSignature[16] = "AppleRAIDHeader";  // with its NUL

// Version 1 layout.
namespace V1 {
constexpr size_t HeaderSize = 16, HeaderVersion = 20, Sequence = 24, Level = 28, UUID = 32, SetName = 48,
                 MemberCount = 80, MemberIndex = 84, ChunkSize = 88, ChunkCount = 92;
}
// Version 2 layout.
namespace V2 {
// A UUID field spans 64 bytes, so the member's text starts at 16 + 64 = 80, although the text
// needs just 37 bytes with its NUL.
constexpr size_t RaidUUID = 16, MemberUUID = 80, UUIDField = 64, Plist = 152;
}

// 36 characters in the 8-4-4-4-12 form.
bool ParseUUID36(const char* t, TGUID& Value) {
    uint8_t b[16];
    int n = 0;
    for (int i = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (t[i] != '-') return false;
            continue;
        }
        const int hi = HexDigitValue(t[i]), lo = HexDigitValue(t[i + 1]);
        if (hi < 0 || lo < 0) return false;
        b[n++] = static_cast<uint8_t>(hi * 16 + lo);
        // Steps over the low digit, which was consumed with the high one. The groups have even
        // lengths, so a pair does not straddle a hyphen position and t[i + 1] stays within the 36
        // characters.
        ++i;
    }
    TGUID g;
    g.D1 = BE32(b);
    g.D2 = BE16(b + 4);
    g.D3 = BE16(b + 6);
    // Group 4 is one 16-bit value stored least significant byte first.
    g.D4[0] = b[9];
    // For the text group "B468", b[8] is B4 and b[9] is 68, so D4 begins 68 B4; the last six bytes
    // keep their text order.
    g.D4[1] = b[8];
    std::memcpy(g.D4 + 2, b + 10, 6);
    Value = g;
    return true;
}

// Key lookup in a property list. Nesting is bounded so that a hostile
// document cannot exhaust the stack.
class TPlist {
public:
    explicit TPlist(const pugi::xml_document& Doc) : FRoot(Doc.document_element()) {}

    pugi::xml_node Value(const std::string& Key) const { return Resolve(FindKey(FRoot, Key, 0)); }

    bool Integer(const std::string& Key, int64_t& Out) const { return ToInteger(Value(Key), Out); }
    bool String(const std::string& Key, std::string& Out) const {
        const pugi::xml_node v = Value(Key);
        if (!v || std::strcmp(v.name(), "string") != 0) return false;
        Out = v.text().get();
        return true;
    }
    // One malformed entry rejects the whole array and can leave Out partly filled, so InitV2
    // passes a local vector and takes it over after its checks have passed.
    bool UUIDArray(const std::string& Key, std::vector<TGUID>& Out) const {
        const pugi::xml_node v = Value(Key);
        if (!v || std::strcmp(v.name(), "array") != 0) return false;
        Out.clear();
        for (pugi::xml_node item = v.first_child(); item; item = item.next_sibling()) {
            if (item.type() != pugi::node_element) continue;
            const pugi::xml_node r = Resolve(item);
            const std::string text = Trim(r ? r.text().get() : "");
            TGUID g;
            if (text.size() != 36 || !ParseUUID36(text.c_str(), g)) return false;
            Out.push_back(g);
            if (Out.size() > 1024) return false;
        }
        return true;
    }

private:
    static constexpr int kMaxDepth = 64;

    // Depth-first search in document order: the first matching key wins, and its value is the next
    // sibling element. Nested dict elements are entered, arrays are not. A key without a following
    // element gives a null node, which the typed readers treat as missing.
    static pugi::xml_node FindKey(pugi::xml_node Node, const std::string& Key, int Depth) {
        if (!Node || Depth > kMaxDepth) return {};
        for (pugi::xml_node c = Node.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element) continue;
            if (std::strcmp(c.name(), "key") == 0 && SameText(c.text().get(), Key)) {
                pugi::xml_node v = c.next_sibling();
                while (v && v.type() != pugi::node_element) v = v.next_sibling();
                return v;
            }
            if (std::strcmp(c.name(), "dict") == 0) {
                if (pugi::xml_node found = FindKey(c, Key, Depth + 1)) return found;
            }
        }
        return {};
    }

    static pugi::xml_node FindId(pugi::xml_node Node, long long Id, int Depth) {
        if (!Node || Depth > kMaxDepth) return {};
        for (pugi::xml_node c = Node.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element) continue;
            if (pugi::xml_attribute a = c.attribute("ID"); a && a.as_llong(0) == Id) return c;
            if (pugi::xml_node found = FindId(c, Id, Depth + 1)) return found;
        }
        return {};
    }

    // Follows a reference such as IDREF="3" to the element with ID="3", searching from the
    // document node so that the root element is covered too. It takes one step and does not
    // resolve the target again, so references that point at each other cannot loop. A missing
    // target gives a null node.
    pugi::xml_node Resolve(pugi::xml_node V) const {
        if (!V) return V;
        if (pugi::xml_attribute ref = V.attribute("IDREF"); ref && ref.as_llong(0) > 0) {
            return FindId(FRoot.parent(), ref.as_llong(0), 0);
        }
        return V;
    }

    // Accepts an optional sign and decimal or 0x-prefixed digits: "0x1F" gives 31 and "-0x10"
    // gives -16. Out is written on success alone.
    static bool ToInteger(pugi::xml_node V, int64_t& Out) {
        if (!V || std::strcmp(V.name(), "integer") != 0) return false;
        std::string t = Trim(V.text().get());
        bool negative = false;
        size_t i = 0;
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
        int base = 10;
        if (t.size() >= i + 2 && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
            base = 16;
            i += 2;
        }
        if (i >= t.size()) return false;
        int64_t v = 0;
        for (; i < t.size(); ++i) {
            const int d = HexDigitValue(t[i]);
            if (d < 0 || d >= base) return false;
            v = v * base + d;
            // Testing the bound after each digit keeps v small enough that the next multiplication
            // cannot overflow 64 bits. The extra 1 for negatives admits -2147483648.
            if (v > int64_t{INT32_MAX} + (negative ? 1 : 0)) return false;
        }
        Out = negative ? -v : v;
        return true;
    }

    pugi::xml_node FRoot;
};

}  // namespace

TGUID AppleRAIDGroupId() {
    TGUID g;
    g.D1 = 0x7A077305;
    g.D2 = 0x3DEB;
    g.D3 = 0x4D6E;
    const uint8_t d4[8] = {0xB4, 0x68, 0xE9, 0xBF, 0x6E, 0x99, 0xB2, 0xDD};
    std::memcpy(g.D4, d4, 8);
    return g;
}

bool IsAppleRAIDHeaderV1(const void* Header, int64_t PartitionSectors) {
    const auto* p = static_cast<const uint8_t*>(Header);
    if (std::memcmp(p, kSignature, 16) != 0) return false;
    if (BE32(p + V1::HeaderSize) != APPLE_RAID_HEADER_SIZE || BE32(p + V1::HeaderVersion) != 0x00010000) return false;
    if (BE32(p + V1::Sequence) == 0) return false;
    const uint32_t level = BE32(p + V1::Level);
    if (level != 0 && level != 1 && level != 256) return false;
    const uint32_t count = BE32(p + V1::MemberCount), index = BE32(p + V1::MemberIndex);
    // The lower bound on count also protects the division by it below and the one in InitV1.
    if (count < 1 || count > uint32_t{APPLE_RAID_MAX_MEMBERS} || index >= count) return false;
    const uint32_t chunkSize = BE32(p + V1::ChunkSize), chunkCount = BE32(p + V1::ChunkCount);
    if (chunkSize == 0 || chunkSize % 512 != 0 || chunkCount == 0) return false;
    // Widened to 64 bits before multiplying, as two 32-bit factors could overflow. With chunks of
    // 32768 bytes and a count of 1000 the total is 1000 * 64 = 64000 sectors.
    const int64_t total = int64_t{chunkCount} * (chunkSize / 512);
    if (level == 1) return total < PartitionSectors;
    // A stripe's count covers the whole set, so a member holds its share: 64000 sectors over two
    // members need 32000 here, whereas a mirror member must have room for the full total.
    if (level == 0) return total / count < PartitionSectors;
    return true;
}

bool AppleUUIDFromText(const char* Text, size_t Size, TGUID& Value) {
    // The size test comes first, so that Text[36] is read only inside the field.
    if (Size < 37 || Text[36] != '\0') return false;
    return ParseUUID36(Text, Value);
}

bool IsAppleRAIDHeaderV2(const void* Header) {
    const auto* p = static_cast<const char*>(Header);
    TGUID g;
    return std::memcmp(p, kSignature, 16) == 0 && AppleUUIDFromText(p + V2::RaidUUID, V2::UUIDField, g) &&
           AppleUUIDFromText(p + V2::MemberUUID, V2::UUIDField, g);
}

int64_t AppleRAIDV2BlockStart(int64_t PartitionSectors, uint32_t SectorSize) {
    if (SectorSize == 0 || SectorSize > APPLE_RAID_HEADER_SIZE) return -1;
    const int64_t k = APPLE_RAID_HEADER_SIZE / SectorSize;
    if (PartitionSectors <= k) return 0;
    // Rounds down to a whole number of 4096-byte blocks and steps back one. With 512-byte sectors
    // k is 8, so partitions of 1000 and of 1003 sectors both give 992. A partition of k sectors or
    // fewer has been answered with 0 above.
    return (PartitionSectors / k) * k - k;
}

bool TAppleRAIDMember::Init(const void* Header, int32_t Index, int64_t PrtSectorsCount, int64_t PrtStartSector) {
    // The partition fields are set before parsing because InitV2 checks the chunk total against
    // FPrtSectorsCount.
    FDiskIndex = Index;
    FPrtSectorsCount = PrtSectorsCount;
    FPrtStartSector = PrtStartSector;
    const auto* p = static_cast<const uint8_t*>(Header);
    if (IsAppleRAIDHeaderV1(p, PrtSectorsCount)) return InitV1(p);
    if (IsAppleRAIDHeaderV2(p)) return InitV2(p);
    return false;
}

bool TAppleRAIDMember::InitV1(const uint8_t* p) {
    FRAIDVersion = arV1;
    FChunkSize = BE32(p + V1::ChunkSize) / 512;
    FChunkCount = BE32(p + V1::ChunkCount);
    FArrayID = GUIDFromBytes(p + V1::UUID);
    // A name that fills its 32 bytes has no NUL, hence the bounded length.
    FArrayName = Utf8ToUtf16(std::string(reinterpret_cast<const char*>(p + V1::SetName),
                                         strnlen(reinterpret_cast<const char*>(p + V1::SetName), 32)));
    FMemberIndex = BE32(p + V1::MemberIndex);
    FMemberCount = BE32(p + V1::MemberCount);
    FMemberSequenceNumber = BE32(p + V1::Sequence);
    FMemberID = TGUID{};
    FMembers.clear();
    FSpare = false;
    switch (BE32(p + V1::Level)) {
        case 0:
            FRAIDLevel = rlStripe;
            // Turns the set's chunk count into the member's own, so GetDataSectorsCount answers
            // for one member. The division rounds down: 1001 chunks over two members give 500.
            FChunkCount = FChunkCount / FMemberCount;
            break;
        case 1: FRAIDLevel = rlMirror; break;
        // Only level 256 arrives here, since IsAppleRAIDHeaderV1 has refused other values.
        default: FRAIDLevel = rlConcat; break;
    }
    return true;
}

bool TAppleRAIDMember::InitV2(const uint8_t* p) {
    FRAIDVersion = arV2;
    const auto* text = reinterpret_cast<const char*>(p);
    if (!AppleUUIDFromText(text + V2::RaidUUID, V2::UUIDField, FArrayID) ||
        !AppleUUIDFromText(text + V2::MemberUUID, V2::UUIDField, FMemberID)) {
        return false;
    }
    // The list may run to the end of the header without a NUL, so the search stops after 4096 -
    // 152 = 3944 bytes.
    const size_t plistSize = strnlen(text + V2::Plist, APPLE_RAID_HEADER_SIZE - V2::Plist);
    pugi::xml_document doc;
    if (!doc.load_buffer(text + V2::Plist, plistSize, pugi::parse_default, pugi::encoding_utf8)) return false;
    const TPlist plist(doc);
    // Values are collected in locals and the fields they feed are assigned after the last check. A
    // rejected header has still changed FRAIDVersion and possibly the two IDs, so a member whose
    // Init failed must not be used.
    int64_t chunkCount = 0, chunkSize = 0, memberIndex = 0, sequence = 0;
    std::string levelName, memberType, setName;
    std::vector<TGUID> members;
    if (!plist.Integer("AppleRAID-ChunkCount", chunkCount) || chunkCount <= 0) return false;
    if (!plist.String("AppleRAID-LevelName", levelName)) return false;
    if (!plist.Integer("AppleRAID-ChunkSize", chunkSize) || chunkSize <= 0 || chunkSize % 512 != 0) return false;
    // Integer caps both numbers at INT32_MAX, so this product fits in 64 bits.
    if (chunkCount * (chunkSize / 512) > FPrtSectorsCount) return false;
    if (!plist.String("AppleRAID-MemberType", memberType)) return false;
    if (!plist.String("AppleRAID-SetName", setName)) return false;
    if (!plist.Integer("AppleRAID-MemberIndex", memberIndex) || memberIndex < 0) return false;
    if (!plist.Integer("AppleRAID-SequenceNumber", sequence)) return false;
    if (!plist.UUIDArray("AppleRAID-Members", members) || members.empty()) return false;
    if (memberIndex >= static_cast<int64_t>(members.size())) return false;
    if (members.size() > size_t{APPLE_RAID_MAX_MEMBERS}) return false;
    if (SameText(levelName, "Mirror")) {
        FRAIDLevel = rlMirror;
    } else if (SameText(levelName, "Stripe")) {
        FRAIDLevel = rlStripe;
    } else if (SameText(levelName, "Concat")) {
        FRAIDLevel = rlConcat;
    } else {
        return false;
    }
    FChunkCount = chunkCount;
    FChunkSize = chunkSize / 512;
    FArrayName = Utf8ToUtf16(setName);
    FMemberIndex = memberIndex;
    FMemberSequenceNumber = sequence;
    FMembers = std::move(members);
    // Counted from FMembers, because the local vector has just been moved from.
    FMemberCount = static_cast<int64_t>(FMembers.size());
    FSpare = !SameText(memberType, "AppleRAID-Members");
    return true;
}

int CompareAppleRAIDMembers(const TAppleRAIDMember& A, const TAppleRAIDMember& B) {
    // Compares instead of subtracting, as a 64-bit difference could lose its sign when narrowed to
    // int.
    auto cmp = [](auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); };
    if (int c = cmp(A.FRAIDVersion, B.FRAIDVersion)) return c;
    if (int c = cmp(A.FRAIDLevel, B.FRAIDLevel)) return c;
    uint8_t a[16], b[16];
    GUIDToBytes(A.FArrayID, a);
    GUIDToBytes(B.FArrayID, b);
    // The ID is compared as four words in the machine's byte order, not byte by byte. On a
    // little-endian machine 01 00 00 00 is 1 and sorts before 00 01 00 00, which is 256.
    for (int w = 0; w < 4; ++w) {
        uint32_t x, y;
        std::memcpy(&x, a + 4 * w, 4);
        std::memcpy(&y, b + 4 * w, 4);
        if (int c = cmp(x, y)) return c;
    }
    // The operands are swapped so that the higher sequence number comes first: within one set, 7
    // precedes 5.
    if (int c = cmp(B.FMemberSequenceNumber, A.FMemberSequenceNumber)) return c;
    if (int c = cmp(A.FMemberCount, B.FMemberCount)) return c;
    return cmp(A.FMemberIndex, B.FMemberIndex);
}

void TAppleRAIDMembersList::Sort() {
    // Members that compare equal keep the order they were added in. Sorting moves the owning
    // pointers and not the objects, so references from Member() stay valid while indexes change.
    std::stable_sort(FItems.begin(), FItems.end(), [](const auto& a, const auto& b) {
        return CompareAppleRAIDMembers(*a, *b) < 0;
    });
}
