/*
 * Writes NTFS structures into byte buffers for the tests and reads files back out of a generated
 * NTFS image. The builders place fields with PutWord and its wider forms and apply the update
 * sequence last, so that it covers the finished content. The image constructor goes from the boot
 * sector to the $MFT's own record, whose runs then place the other records. Reading a file passes
 * through RecordSector, Record, FindAttribute, AttributeRuns and ReadRuns. The members that read
 * records need an image for which Available() is true.
 */
#include "NtfsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "engine/ntfs/QnNTfs.h"
#include "support/TestSupport.h"

namespace ntfstest {

void PutWord(Bytes& b, size_t pos, uint16_t v) {
    // at() throws std::out_of_range when the second byte does not fit, before either is written;
    // the two plain stores below have no check of their own.
    b.at(pos + 1);
    b[pos] = uint8_t(v);
    b[pos + 1] = uint8_t(v >> 8);
}
void PutDWord(Bytes& b, size_t pos, uint32_t v) {
    PutWord(b, pos, uint16_t(v));
    PutWord(b, pos + 2, uint16_t(v >> 16));
}
void PutQWord(Bytes& b, size_t pos, uint64_t v) {
    PutDWord(b, pos, uint32_t(v));
    PutDWord(b, pos + 4, uint32_t(v >> 32));
}

namespace {

// Rounds up to a multiple of 8, the alignment of attributes and index entries: 24 stays 24, 106
// becomes 112.
size_t Align8(size_t n) { return (n + 7) & ~size_t(7); }

void PutName(Bytes& b, size_t pos, const std::u16string& name) {
    for (size_t i = 0; i < name.size(); ++i) PutWord(b, pos + 2 * i, name[i]);
}

// Reads the characters byte-wise, so p may be unaligned. The caller must have checked that 2 *
// chars bytes lie inside the buffer.
std::u16string GetName(const uint8_t* p, size_t chars) {
    std::u16string s;
    for (size_t i = 0; i < chars; ++i) s.push_back(char16_t(LE16(p + 2 * i)));
    return s;
}

}  // namespace

void ProtectWithFixups(Bytes& b, uint16_t FixupOffs, uint32_t Sectors, uint16_t Usn) {
    PutWord(b, FixupOffs, Usn);
    for (uint32_t i = 1; i <= Sectors; ++i) {
        const size_t last = size_t(i) * 512 - 2;
        // The word must be saved before the number replaces it. For the same reason a buffer can
        // be protected only once: a second pass would save the number itself and lose the original
        // words.
        PutWord(b, FixupOffs + 2 * i, LE16(&b[last]));
        PutWord(b, last, Usn);
    }
}

Bytes FileNameValue(uint32_t ParentRecord, uint8_t NameSpace, const std::u16string& Name) {
    // The fixed part takes 66 bytes, the name two per character: "file.txt" gives 82. The length
    // byte at 64 counts characters, so a name may have at most 255.
    Bytes v(66 + 2 * Name.size());
    PutDWord(v, 0, ParentRecord);
    // The top 16 bits of the parent reference are its sequence number, the lower 48 the record
    // number.
    PutWord(v, 6, 1);
    v[64] = uint8_t(Name.size());
    v[65] = NameSpace;
    PutName(v, 66, Name);
    return v;
}

TFileRecordBuilder::TFileRecordBuilder(uint32_t AllocSize) : FAllocSize(AllocSize) {}

TFileRecordBuilder& TFileRecordBuilder::Resident(uint32_t Type, const Bytes& Value, const std::u16string& Name) {
    // The value starts at the next multiple of 8 after the 24-byte header and the name: 24 without
    // a name, 32 for "$I30". The whole attribute is padded too, so an 82-byte value without a name
    // makes 112 bytes.
    const size_t valueOffs = Align8(24 + 2 * Name.size());
    Bytes a(Align8(valueOffs + Value.size()));
    PutDWord(a, 0, Type);
    PutWord(a, 4, uint16_t(a.size()));
    a[9] = uint8_t(Name.size());
    PutWord(a, 10, Name.empty() ? 0 : 24);
    PutWord(a, 16, uint16_t(Value.size()));
    PutWord(a, 20, uint16_t(valueOffs));
    PutName(a, 24, Name);
    std::copy(Value.begin(), Value.end(), a.begin() + valueOffs);
    FAttrs.push_back(a);
    return *this;
}

TFileRecordBuilder& TFileRecordBuilder::NonResident(uint32_t Type, const Bytes& MappingPairs, int64_t StartVcn,
                                                    int64_t LastVcn, int64_t Allocated, int64_t Size,
                                                    const std::u16string& Name) {
    // The header is 64 bytes here, so the name sits at 64 and the mapping pairs follow it,
    // aligned: at 64 without a name, at 72 for "$I30".
    const size_t mpOffs = Align8(64 + 2 * Name.size());
    Bytes a(Align8(mpOffs + MappingPairs.size()));
    PutDWord(a, 0, Type);
    PutWord(a, 4, uint16_t(a.size()));
    a[8] = 1;
    a[9] = uint8_t(Name.size());
    PutWord(a, 10, Name.empty() ? 0 : 64);
    PutQWord(a, 16, uint64_t(StartVcn));
    PutQWord(a, 24, uint64_t(LastVcn));
    PutWord(a, 32, uint16_t(mpOffs));
    PutQWord(a, 40, uint64_t(Allocated));
    // The same number serves as the real and the initialized size, so the attribute has no
    // uninitialized tail.
    PutQWord(a, 48, uint64_t(Size));
    PutQWord(a, 56, uint64_t(Size));
    PutName(a, 64, Name);
    std::copy(MappingPairs.begin(), MappingPairs.end(), a.begin() + mpOffs);
    FAttrs.push_back(a);
    return *this;
}

TFileRecordBuilder& TFileRecordBuilder::Raw(const Bytes& Attribute) {
    // Build and AttrPos go by the vector's size and not by the length field inside it, so a wrong
    // length field does not move the attributes that follow.
    FAttrs.push_back(Attribute);
    return *this;
}

TFileRecordBuilder& TFileRecordBuilder::Flags(uint16_t Flags) {
    FFlags = Flags;
    return *this;
}

uint32_t TFileRecordBuilder::AttrOffset() const {
    // The sequence has one word for the number and one per sector. A 1024-byte record gives 48 + 2
    // * 3 = 54, aligned to 56; a 4096-byte one gives 48 + 2 * 9 = 66, aligned to 72.
    return uint32_t(Align8(FixupOffs + 2 * (FAllocSize / 512 + 1)));
}

uint32_t TFileRecordBuilder::AttrPos(size_t i) const {
    uint32_t pos = AttrOffset();
    // Adds the sizes of the attributes before i, so i may be at most their count; the count itself
    // gives the place of the end marker.
    for (size_t k = 0; k < i; ++k) pos += uint32_t(FAttrs[k].size());
    return pos;
}

Bytes TFileRecordBuilder::Build(bool Protect) const {
    Bytes r(FAllocSize);
    std::copy_n("FILE", 4, r.begin());
    const uint32_t sectors = FAllocSize / 512;
    PutWord(r, 4, FixupOffs);
    PutWord(r, 6, uint16_t(sectors + 1));
    PutWord(r, 16, 1);
    PutWord(r, 18, 1);
    PutWord(r, 20, uint16_t(AttrOffset()));
    PutWord(r, 22, FFlags);
    // The attributes and 8 bytes for the end marker must fit between this offset and FAllocSize.
    uint32_t pos = AttrOffset();
    for (const Bytes& a : FAttrs) {
        std::copy(a.begin(), a.end(), r.begin() + pos);
        pos += uint32_t(a.size());
    }
    PutDWord(r, pos, NTFS_ATTR_END);
    // The used size counts the 4-byte marker and 4 bytes of padding, so the marker can be found
    // again at the used size minus 8.
    PutDWord(r, 24, pos + 8);
    PutDWord(r, 28, FAllocSize);
    if (Protect) ProtectWithFixups(r, FixupOffs, sectors, Usn);
    return r;
}

Bytes IndexEntry(uint32_t Record, const std::u16string& Name, std::optional<int64_t> ChildVcn) {
    const Bytes key = FileNameValue(5, NTFS_FILENAME_WIN32POSIX, Name);
    // Header and key are padded first and the child VCN comes after them. "a.txt" has a 76-byte
    // key: 16 + 76 = 92 becomes 96, or 104 with a child.
    Bytes e(Align8(16 + key.size()) + (ChildVcn ? 8 : 0));
    PutDWord(e, 0, Record);
    PutWord(e, 8, uint16_t(e.size()));
    PutWord(e, 10, uint16_t(key.size()));
    e[12] = ChildVcn ? 1 : 0;
    std::copy(key.begin(), key.end(), e.begin() + 16);
    // The child VCN is found from the end of the entry, as its last 8 bytes, whatever the key's
    // length.
    if (ChildVcn) PutQWord(e, e.size() - 8, uint64_t(*ChildVcn));
    return e;
}

Bytes LastIndexEntry(std::optional<int64_t> ChildVcn) {
    Bytes e(ChildVcn ? 24 : 16);
    PutWord(e, 8, uint16_t(e.size()));
    // Flag 2 closes the list and flag 1 announces a child VCN. The closing entry has no key, so
    // its child follows the 16-byte header directly.
    e[12] = uint8_t(2 | (ChildVcn ? 1 : 0));
    if (ChildVcn) PutQWord(e, 16, uint64_t(*ChildVcn));
    return e;
}

Bytes BuildIndxBuffer(int64_t Vcn, const std::vector<Bytes>& Entries, bool Protect) {
    Bytes b(4096);
    std::copy_n("INDX", 4, b.begin());
    PutWord(b, 4, 40);
    PutWord(b, 6, 9);
    PutQWord(b, 16, uint64_t(Vcn));
    // The nine words of the update sequence run from 40 to 58, so the entries start at the next
    // multiple of 8.
    const uint32_t first = 64;
    uint32_t pos = first;
    for (const Bytes& e : Entries) {
        std::copy(e.begin(), e.end(), b.begin() + pos);
        pos += uint32_t(e.size());
    }
    // The three sizes count from the index header at 24, not from the start of the buffer: the
    // first entry at 64 is stored as 40, the allocation as 4072.
    PutDWord(b, 24, first - 24);
    PutDWord(b, 28, pos - 24);
    PutDWord(b, 32, 4096 - 24);
    if (Protect) ProtectWithFixups(b, 40, 8, 0x0C0D);
    return b;
}

Bytes BuildRstrSector() {
    Bytes s(512);
    std::copy_n("RSTR", 4, s.begin());
    PutWord(s, 4, 0x1E);  // update sequence of a 4096-byte page
    PutWord(s, 6, 9);
    PutDWord(s, 16, 4096);  // system page size
    PutDWord(s, 20, 4096);  // log page size
    PutWord(s, 24, 0x30);   // restart area
    PutWord(s, 26, 1);
    PutWord(s, 28, 1);
    // Only the first sector of the page exists here, so one word is saved and the other seven stay
    // zero. The nine words from 0x1E end at 0x30, just where the restart area begins.
    ProtectWithFixups(s, 0x1E, 1, 0x0003);
    return s;
}

Bytes BuildRcrdSector() {
    Bytes s(512);
    std::copy_n("RCRD", 4, s.begin());
    PutWord(s, 4, 0x28);
    PutWord(s, 6, 9);
    PutQWord(s, 8, 0x1000);  // last LSN
    PutWord(s, 20, 1);       // page count
    PutWord(s, 22, 1);       // page position
    PutWord(s, 24, 0x40);    // next record offset
    // As in the restart page, nine words are declared and one sector is fixed up; they end at
    // 0x3A, below the first record at 0x40.
    ProtectWithFixups(s, 0x28, 1, 0x0004);
    return s;
}

std::vector<std::u16string> IndexEntryNames(const Bytes& b, size_t Pos, size_t Span) {
    std::vector<std::u16string> names;
    const size_t end = std::min(b.size(), Pos + Span);
    while (Pos + 16 <= end) {
        const uint16_t length = LE16(&b[Pos + 8]);
        const uint8_t flags = b[Pos + 12];
        // A length below 16 cannot hold an entry header, and a length of 0 would keep the loop in
        // place for ever.
        if (flags & 2 || length < 16) break;
        if (Pos + 16 + 66 <= end) {
            const size_t chars = b[Pos + 16 + 64];
            // An entry whose name runs past the end adds nothing to the list, but the walk still
            // moves on by its length.
            if (Pos + 16 + 66 + 2 * chars <= end) names.push_back(GetName(&b[Pos + 16 + 66], chars));
        }
        Pos += length;
    }
    return names;
}

std::optional<TAttrRef> FindAttribute(const Bytes& Record, uint32_t Type, const std::u16string& Name) {
    size_t pos = LE16(&Record[20]);
    while (pos + 16 <= Record.size()) {
        const uint32_t type = LE32(&Record[pos]);
        const uint16_t length = LE16(&Record[pos + 4]);
        // A zero length would never advance pos. An attribute that runs past the record ends the
        // search as the end marker does.
        if (type == NTFS_ATTR_END || length == 0 || pos + length > Record.size()) break;
        const size_t nameLen = Record[pos + 9];
        const size_t nameOffs = LE16(&Record[pos + 10]);
        // The first match wins. Names are compared exactly, so an empty Name finds just an unnamed
        // attribute and never a named stream of the same type.
        if (type == Type && pos + nameOffs + 2 * nameLen <= Record.size() &&
            GetName(&Record[pos + nameOffs], nameLen) == Name)
            return TAttrRef{uint32_t(pos), (Record[pos + 8] & 1) != 0};
        pos += length;
    }
    return std::nullopt;
}

TRunList AttributeRuns(const Bytes& Record, const TAttrRef& Attr, bool& Sparse) {
    const uint8_t* a = &Record[Attr.Pos];
    const uint32_t length = LE16(a + 4);
    // Offset 32 holds the mapping pairs' place in a non-resident header only, so Attr must have
    // NonResident set. The pairs may use the rest of the attribute, length - mp bytes.
    const uint32_t mp = LE16(a + 32);
    TRunList runs;
    NTFS_DecodeRunList(a + mp, int32_t(length - mp), runs, Sparse);
    return runs;
}

TNtfsImage::TNtfsImage() {
    if (!qntest::HaveTool("mkntfs") || !qntest::HaveTool("python3") || !qntest::HaveTool("fls")) return;
    // Static, so that the directory object lives on after the constructor returns, while FPath is
    // still handed out.
    static qntest::TempDir dir;
    FDir = dir.Path();
    FPath = dir.File("ntfs.img");
    const std::string script = std::string(QN_SOURCE_DIR) + "/tests/fixtures/ntfs/make_ntfs_image.py";
    const qntest::CommandResult made = qntest::Run("python3 " + qntest::ShellQuote(script) + " " +
                                                   qntest::ShellQuote(FPath));
    if (made.ExitCode != 0) {
        ADD_FAILURE() << made.Output;
        return;
    }
    FFull = made.Output.find("full") != std::string::npos;
    FBytes = qntest::ReadFileBytes(FPath);
    const TNTFSBootRecord boot = TNTFSBootRecord::Read(FBytes.data());
    FClusterSize = uint32_t(boot.BytesPerSector) * boot.SectorsPerCluster;
    // A negative byte is a power of two in bytes, a positive one a count of clusters: 0xF6 is -10
    // and gives 1024, while 1 with 4096-byte clusters gives 4096.
    const int8_t perRecord = int8_t(boot.ClustPerFileRec & 0xFF);
    FRecordSize = perRecord < 0 ? 1u << -perRecord : uint32_t(perRecord) * FClusterSize;

    // The $MFT's own record gives the placement of all the others.
    const size_t mft = size_t(boot.MFT_LCN) * FClusterSize;
    // The check undoes the fix-ups in the buffer it is given, so it works on a copy and FBytes
    // keeps the bytes as stored.
    Bytes record0(FBytes.begin() + long(mft), FBytes.begin() + long(mft + FRecordSize));
    if (!IsNTFILERecordValid(record0.data(), Sectors(), uint32_t(record0.size()))) {
        ADD_FAILURE() << "record 0 of the $MFT is not valid";
        // Empty bytes make Available() false, so tests can tell that there is nothing to read.
        FBytes.clear();
        return;
    }
    bool sparse = false;
    FMftRuns = AttributeRuns(record0, *FindAttribute(record0, NTFS_ATTR_DATA), sparse);

    std::istringstream fls(qntest::RunOrFail("fls -r -p " + qntest::ShellQuote(FPath)));
    // Lines read "r/r [* ]NO-TYPE-ID:<tab>PATH".
    for (std::string text; std::getline(fls, text);) {
        const size_t tab = text.find(":\t");
        size_t at = text.find(' ');
        if (tab == std::string::npos || at == std::string::npos || at > tab) continue;
        // A deleted file has a star before its number. In "r/r * 64-128-2:" at moves from 3 to 5
        // and the number is the text from 6 up to the dash at 8, "64". Searching for the dash from
        // at on passes over one in the type field.
        if (text.compare(at, 3, " * ") == 0) at += 2;
        const std::string number = text.substr(at + 1, text.find('-', at) - at - 1);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) continue;
        // emplace keeps the first number when a path is listed again.
        FRecords.emplace(text.substr(tab + 2), uint32_t(std::stoul(number)));
    }
}

uint32_t TNtfsImage::RecordCount() const {
    uint64_t clusters = 0;
    for (const TRunListRecord& r : FMftRuns) clusters += r.Size;
    // This is the room in the $MFT's runs, not the number of records in use: with 4096-byte
    // clusters and 1024-byte records each cluster counts as four.
    return uint32_t(clusters * FClusterSize / FRecordSize);
}

uint32_t TNtfsImage::RecordOf(const std::string& Path) const {
    const auto it = FRecords.find(Path);
    EXPECT_NE(it, FRecords.end()) << Path;
    // The failed expectation does not stop the test, which goes on with 0, the record of the $MFT
    // itself.
    return it == FRecords.end() ? 0 : it->second;
}

int64_t TNtfsImage::RecordSector(uint32_t No) const {
    // Records never straddle runs here: each lies inside one cluster or a
    // whole number of them.
    uint64_t offset = uint64_t(No) * FRecordSize;
    for (const TRunListRecord& r : FMftRuns) {
        const uint64_t bytes = uint64_t(r.Size) * FClusterSize;
        if (offset < bytes) {
            const uint64_t start = uint64_t(r.LCN) * FClusterSize + offset;
            // A record that would cross the end of its run or of the image has no single place, so
            // it is reported like one beyond the last run.
            if (offset + FRecordSize > bytes || start + FRecordSize > FBytes.size()) return -1;
            return int64_t(start / 512);
        }
        // What is left is the offset into the next run. With 1024-byte records and a first run of
        // 65536 bytes, record 70 starts at 71680 and so 6144 bytes into the second.
        offset -= bytes;
    }
    return -1;
}

Bytes TNtfsImage::RawRecord(uint32_t No) const {
    const int64_t sector = RecordSector(No);
    if (sector < 0) return {};
    const size_t start = size_t(sector) * 512;
    return Bytes(FBytes.begin() + long(start), FBytes.begin() + long(start + FRecordSize));
}

Bytes TNtfsImage::Record(uint32_t No) const {
    Bytes r = RawRecord(No);
    // The emptiness test comes first, so the check never gets a buffer without bytes. The check
    // also undoes the fix-ups in r, which is why r is returned after it.
    EXPECT_TRUE(!r.empty() && IsNTFILERecordValid(r.data(), Sectors(), uint32_t(r.size()))) << "record " << No;
    return r;
}

Bytes TNtfsImage::ReadRuns(const TRunList& RunList, bool Sparse) const {
    Bytes out;
    for (const TRunListRecord& r : RunList) {
        const size_t bytes = size_t(r.Size) * FClusterSize;
        // LCN 0 means a hole only when Sparse is set. Otherwise it is the real first cluster of
        // the volume, which $Boot occupies.
        if (Sparse && r.LCN == 0) {
            out.insert(out.end(), bytes, 0);
            continue;
        }
        const size_t start = size_t(r.LCN) * FClusterSize;
        if (start + bytes > FBytes.size()) {
            ADD_FAILURE() << "run beyond the image";
            return {};
        }
        out.insert(out.end(), FBytes.begin() + long(start), FBytes.begin() + long(start + bytes));
    }
    return out;
}

Bytes TNtfsImage::ReadData(uint32_t No) const {
    const Bytes rec = Record(No);
    const std::optional<TAttrRef> data = FindAttribute(rec, NTFS_ATTR_DATA);
    if (!data) return {};
    const uint8_t* a = &rec[data->Pos];
    if (!data->NonResident) {
        const TMFTResidentAttribute h = TMFTResidentAttribute::Read(a);
        return Bytes(a + h.Offset_res, a + h.Offset_res + h.Size);
    }
    const TMFTNonResidentAttribute h = TMFTNonResidentAttribute::Read(a);
    bool sparse = false;
    const TRunList runs = AttributeRuns(rec, *data, sparse);
    if ((h.Compressed & 1) == 0) {
        Bytes out = ReadRuns(runs, sparse);
        // Runs cover whole clusters, so the tail after the file's size is cut off: 10000 bytes in
        // three 4096-byte clusters lose 2288.
        out.resize(size_t(h.Size));
        return out;
    }
    // A compression unit with all its clusters present is stored as it is,
    // one without any is zeros, others hold LZNT1 data in their leading clusters.
    const uint32_t unitClusters = 1u << h.CompEngine;
    // Runs need not begin or end at unit borders, so they are spread into single clusters first,
    // with -1 for a hole.
    std::vector<int64_t> clusters;
    for (const TRunListRecord& r : runs)
        for (uint32_t i = 0; i < r.Size; ++i) clusters.push_back(sparse && r.LCN == 0 ? -1 : int64_t(r.LCN) + i);
    Bytes out;
    for (size_t u = 0; u * unitClusters < clusters.size() && out.size() < size_t(h.Size); ++u) {
        TRunList present;
        for (size_t i = u * unitClusters; i < std::min(clusters.size(), (u + 1) * unitClusters); ++i)
            if (clusters[i] >= 0) present.push_back({uint32_t(clusters[i]), 1});
        const size_t unitBytes = size_t(unitClusters) * FClusterSize;
        // The last unit gives only what the file still needs: with 65536-byte units a file of
        // 100000 bytes takes 34464 from its second.
        const size_t wanted = std::min(unitBytes, size_t(h.Size) - out.size());
        // Filled with zeros from the start, which is already the answer for a unit without
        // clusters.
        Bytes unit(wanted, 0);
        // Holes were left out of present, so LCN 0 in it would be a real cluster and Sparse is
        // false.
        const Bytes src = ReadRuns(present, false);
        if (present.size() == unitClusters) {
            std::copy_n(src.begin(), wanted, unit.begin());
        } else if (!present.empty()) {
            EXPECT_TRUE(NTFS_decompress(src.data(), unit.data(), uint32_t(src.size()), int32_t(wanted)))
                << "record " << No << " unit " << u;
        }
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

const TNtfsImage& SharedImage() {
    // Built on the first call, so failures reported by the constructor count against the test that
    // happens to call first.
    static const std::unique_ptr<TNtfsImage> image = std::make_unique<TNtfsImage>();
    return *image;
}

}  // namespace ntfstest
