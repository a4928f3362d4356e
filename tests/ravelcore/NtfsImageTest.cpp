// The NTFS attribute objects on a volume that mkntfs and ntfs-3g made
// (fragmented, sparse, compressed, named-stream and attribute-list files),
// checked against sleuthkit on the same image: the decoded runs against
// istat's cluster lists, whole reads and saved files against icat. The MFT
// records are taken from icat's copy of the $MFT, so that these tests stand
// on the peer's reading of the volume, not on the library's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "NtfsTestSupport.h"
#include "platform/CodePages.h"
#include "ravelcore/NtfsAttribute.h"

using namespace ravelcore;
using namespace ravelcoretest;

namespace {

// One $DATA attribute of a file: its extents in VCN order.
struct TStream {
    // Number of the base MFT record. Attributes kept in an extension record are filed under the
    // base it refers to, not under the extension's own number.
    uint64_t base = 0;
    uint16_t id = 0;
    std::u16string name;
    uint16_t flags = 0;
    // These point into the buffers of Records and stay valid only while Records is unchanged. The
    // first one holds the lowest VCN, so its header gives the stream's sizes.
    std::vector<const uint8_t*> extents;
    // Sleuthkit's record-type-id form, where 128 is 0x80, the $DATA type: id 2 of record 30
    // becomes "30-128-2".
    std::string Address() const { return std::to_string(base) + "-128-" + std::to_string(id); }
};

class NtfsImage : public NtfsVolumeTest {
protected:
    static void SetUpTestSuite() {
        // A missing tool leaves Dir null, and SetUp takes that as the sign to skip the test.
        for (const char* tool : {"mkntfs", "python3", "icat", "istat", "ifind"})
            if (!qntest::HaveTool(tool)) return;
        Dir = std::make_unique<qntest::TempDir>();
        const std::string script = std::string(QN_SOURCE_DIR) + "/tests/fixtures/ntfs/make_ntfs_image.py";
        Full = qntest::RunOrFail("python3 " + qntest::ShellQuote(script) + " " + Image()).find("full") !=
               std::string::npos;
        RecordSize = 1024;
        const TBytes mft = Icat("0");
        // The copy of the $MFT is cut into 1024-byte slices, so the index in Records is the record
        // number. A record that fails its fix-up is emptied but not removed, as removal would
        // shift the numbers after it.
        for (size_t at = 0; at + RecordSize <= mft.size(); at += RecordSize) {
            Records.emplace_back(mft.begin() + long(at), mft.begin() + long(at + RecordSize));
            if (!Fixup(Records.back())) Records.back().clear();
        }
        // The key is the base record and attribute id; the value holds each piece's first VCN and
        // its address.
        std::map<std::pair<uint64_t, uint16_t>, std::vector<std::pair<int64_t, const uint8_t*>>> extents;
        for (size_t n = 0; n < Records.size(); ++n) {
            const TBytes& r = Records[n];
            if (r.empty() || !(LE16(&r[22]) & 1)) continue;
            // The low 48 bits at 0x20 name the base record and are zero in a base record itself.
            // Record 41 with a reference to 40 adds its attributes to 40.
            const uint64_t base = LE48(&r[0x20]) ? LE48(&r[0x20]) : n;
            // At least 24 bytes must be left, so that the header fields read below, up to the VCN
            // at 16, lie inside the record.
            for (uint32_t at = LE16(&r[20]); at + 24 <= r.size() && LE32(&r[at]) != 0xFFFFFFFF;) {
                const uint32_t length = LE32(&r[at + 4]);
                // A length of 0 would keep the walk in place for ever. Comparing with what is
                // left, not adding to the offset, avoids overflow on a huge length.
                if (length < 24 || length > r.size() - at) break;
                if (LE32(&r[at]) == 0x80) {
                    auto& list = extents[{base, LE16(&r[at + 14])}];
                    // Byte 8 is set for a non-resident attribute, which has its first VCN at 16. A
                    // resident one has no VCN there and counts as 0.
                    list.push_back({r[at + 8] ? LEInt64(&r[at + 16]) : 0, &r[at]});
                }
                at += length;
            }
        }
        for (auto& [key, list] : extents) {
            // Pairs compare by their first member, so this puts the pieces in VCN order, as Open
            // needs them.
            std::sort(list.begin(), list.end());
            TStream s{key.first, key.second, {}, LE16(list[0].second + 12), {}};
            // Byte 9 is the name's length in UTF-16 units and the word at 10 its offset from the
            // attribute's start.
            for (uint32_t i = 0; i < list[0].second[9]; ++i)
                s.name += char16_t(LE16(list[0].second + LE16(list[0].second + 10) + 2 * i));
            for (const auto& e : list) s.extents.push_back(e.second);
            Streams.push_back(s);
        }
    }
    static void TearDownTestSuite() {
        Streams.clear();
        Records.clear();
        Dir.reset();
    }
    void SetUp() override {
        NtfsVolumeTest::SetUp();
        if (!Dir) GTEST_SKIP() << "needs mkntfs, python3 and sleuthkit";
        const TBytes image = qntest::ReadFileBytes(Dir->File("ntfs.img"));
        // The boot sector is copied in and the record size set by hand, so the attribute objects
        // get their geometry without the library opening the MFT.
        std::memcpy(m_volume.m_oBootSector, image.data(), NTFS_BOOT_SECTOR_SIZE);
        m_volume.m_oMftFile.SetRecordSize(RecordSize);
    }

    static std::string Image() { return qntest::ShellQuote(Dir->File("ntfs.img")); }
    static TBytes Icat(const std::string& address) {
        // Each call overwrites the same file, so the bytes are read back before the next one.
        const std::string out = Dir->File("icat.out");
        qntest::RunOrFail("icat " + Image() + " " + address + " > " + qntest::ShellQuote(out));
        return qntest::ReadFileBytes(out);
    }
    // The clusters istat lists for the attribute, sparse ones as 0.
    static std::vector<int64_t> IstatClusters(const TStream& s) {
        std::istringstream text(qntest::RunOrFail("istat " + Image() + " " + std::to_string(s.base)));
        const std::string head = "Type: $DATA (128-" + std::to_string(s.id) + ")";
        std::vector<int64_t> clusters;
        bool inside = false;
        for (std::string line; std::getline(text, line);) {
            if (line.rfind("Type: ", 0) == 0) {
                // The closing bracket in the head keeps id 1 from matching "128-12". Any other
                // Type line ends the attribute's cluster list.
                inside = line.rfind(head, 0) == 0;
                continue;
            }
            if (!inside) continue;
            std::istringstream numbers(line);
            // Extraction stops at the first word that is no number, so a line of text adds
            // nothing.
            for (int64_t c; numbers >> c;) clusters.push_back(c);
        }
        return clusters;
    }
    // Puts back the last two bytes of every 512-byte block. A refused record may be left half
    // changed, which is harmless here because the caller empties it.
    static bool Fixup(TBytes& r) {
        if (std::memcmp(r.data(), "FILE", 4) != 0) return false;
        const uint32_t at = LE16(&r[4]), count = LE16(&r[6]);
        // One sequence word plus one saved word per block: a 1024-byte record needs a count of 3.
        if (count != r.size() / 512 + 1 || at + 2 * count > r.size()) return false;
        for (uint32_t i = 1; i < count; ++i) {
            if (LE16(&r[i * 512 - 2]) != LE16(&r[at])) return false;
            r[i * 512 - 2] = r[at + 2 * i];
            r[i * 512 - 1] = r[at + 2 * i + 1];
        }
        return true;
    }
    bool Open(const TStream& s, CNtfsAttribute& a) {
        if (!a.Init(s.extents[0])) return false;
        // The first piece sets up the attribute, and the later ones extend it in VCN order.
        for (size_t i = 1; i < s.extents.size(); ++i)
            if (!a.AddExtent(s.extents[i])) return false;
        return true;
    }

    static inline std::unique_ptr<qntest::TempDir> Dir;
    static inline bool Full = false;
    static inline uint32_t RecordSize = 0;
    static inline std::vector<TBytes> Records;
    static inline std::vector<TStream> Streams;
    CNtfsFileSystem m_volume;
};

TEST_F(NtfsImage, RunsReadsAndSavedFilesAgreeWithSleuthkit) {
    MapDrive(Dir->File("ntfs.img"));
    // Gathered over all streams and checked at the end, to prove that the volume held each kind of
    // layout.
    bool compressed = false, sparse = false, named = false, fragmented = false;
    for (const TStream& s : Streams) {
        SCOPED_TRACE(s.Address());
        // sleuthkit reads nothing of the bad-cluster list $BadClus:$Bad.
        if (s.base == 8) continue;
        CNtfsAttribute a(&m_volume);
        ASSERT_TRUE(Open(s, a));
        uint64_t size = 0;
        ASSERT_TRUE(a.GetDataSize(size));
        if (a.IsNonResident()) {
            // istat lists clusters past the initialised size (64-bit at 56) as 0.
            const int64_t initialised = int64_t((LE64(s.extents[0] + 56) + 4095) / 4096);
            std::vector<int64_t> clusters;
            // The cast holds only because IsNonResident was true.
            const auto* external = static_cast<CNtfsAttributeExternal*>(a.GetAttribute());
            for (const _tag_runlistitem& item : external->GetRunList()->Items()) {
                // A run at VCN 4 with 3 clusters from LCN 100, on a stream initialised for 6
                // clusters, gives 100, 101, 0.
                for (int64_t i = 0; i < item.iLength; ++i)
                    clusters.push_back(item.iType == NTFS_RUN_SPARSE || item.iVcn + i >= initialised ? 0 : item.iLcn + i);
                sparse = sparse || item.iType == NTFS_RUN_SPARSE;
            }
            fragmented = fragmented || external->GetRunList()->Items().size() > 1;
            // Of a compressed stream it lists the clusters up to the data size.
            if (s.flags & NTFS_ATTR_COMPRESSED) clusters.resize(std::min(clusters.size(), size_t((size + 4095) / 4096)));
            EXPECT_EQ(clusters, IstatClusters(s));
        }
        compressed = compressed || (s.flags & NTFS_ATTR_COMPRESSED);
        named = named || !s.name.empty();
        const TBytes expected = Icat(s.Address());
        ASSERT_EQ(expected.size(), size);
        if (size > 0) {
            TBytes out(size);
            EXPECT_TRUE(a.Read(0, size, out.data()));
            EXPECT_TRUE(out == expected);
        }
        // Saved beside a file P as P, or P:name for a named stream.
        const std::string target = m_dir.File("P" + std::to_string(s.base));
        bool cancelled = false;
        EXPECT_TRUE(a.SaveToFile(Utf8ToUtf16(target), nullptr, &cancelled));
        EXPECT_FALSE(cancelled);
        EXPECT_TRUE(qntest::ReadFileBytes(s.name.empty() ? target : target + ":" + Utf16ToUtf8(s.name)) == expected);
    }
    if (Full) EXPECT_TRUE(compressed && sparse && named && fragmented);
}

}  // namespace

namespace {

TEST_F(NtfsImage, UnreadableSectorsAreSavedAsZerosAndReported) {
    if (!Full) GTEST_SKIP() << "needs an ntfs-3g mount for the fragmented file";
    const uint64_t frag = std::stoull(qntest::RunOrFail("ifind -n /frag.bin " + Image()));
    const auto it = std::find_if(Streams.begin(), Streams.end(),
                                 [&](const TStream& s) { return s.base == frag && s.name.empty(); });
    ASSERT_NE(it, Streams.end());
    CNtfsAttribute a(&m_volume);
    ASSERT_TRUE(Open(*it, a));
    const auto* list = static_cast<CNtfsAttributeExternal*>(a.GetAttribute())->GetRunList();
    ASSERT_GE(list->Items().size(), 2u) << "frag.bin is fragmented";
    // Sector 3 of the second run's first cluster, and the first two of the
    // last cluster; their bytes in the file.
    const _tag_runlistitem& second = list->Items()[1];
    const _tag_runlistitem& last = list->Items().back();
    // A cluster has 8 sectors of 512 bytes, so LCN 100 gives sector 803. The same place in the
    // file is found from the VCN instead, as at1 below.
    const uint64_t bad1 = uint64_t(second.iLcn) * 8 + 3;
    const uint64_t bad2 = uint64_t(last.iLcn + last.iLength - 1) * 8;
    MapDrive(Dir->File("ntfs.img"), "bad=" + std::to_string(bad1) + "," + std::to_string(bad2) + "-" +
                                        std::to_string(bad2 + 1));
    // icat reads the image file itself, so the bad sectors do not touch this copy, and the zeros
    // are put in by hand.
    TBytes expected = Icat(it->Address());
    const uint64_t at1 = uint64_t(second.iVcn) * 4096 + 3 * 512;
    const uint64_t at2 = uint64_t(last.iVcn + last.iLength - 1) * 4096;
    ASSERT_LT(at2 + 1024, expected.size() + 4096);
    std::memset(&expected[at1], 0, 512);
    // The file may end inside the last cluster: with 600 bytes left there, 600 are cleared and not
    // 1024.
    std::memset(&expected[at2], 0, std::min<uint64_t>(1024, expected.size() - at2));

    TBytes out(expected.size());
    // The read reports failure but still fills the whole buffer, with good data around the zeros.
    // Callers must not take false to mean that nothing was read.
    EXPECT_FALSE(a.Read(0, out.size(), out.data()));
    EXPECT_TRUE(out == expected);
    const std::string target = m_dir.File("frag.bin");
    EXPECT_FALSE(a.SaveToFile(Utf8ToUtf16(target), nullptr, nullptr));
    EXPECT_TRUE(qntest::ReadFileBytes(target) == expected);
}

}  // namespace
