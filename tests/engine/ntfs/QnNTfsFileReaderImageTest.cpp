// The FILE record reader over a volume made by mkntfs and filled through
// ntfs-3g: every record fls lists, read from the image with its extension
// records merged, agrees with sleuthkit's istat on names, parents, times,
// sizes and clusters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <cctype>
#include <ctime>

#include <set>
#include <sstream>

#include "NtfsTestSupport.h"
#include "engine/base/QnStreams64.h"
#include "engine/ntfs/QnNTfs.h"
#include "engine/ntfs/QnNTfsFileReader.h"
#include "platform/CodePages.h"
#include "platform/Files.h"
#include "support/TestSupport.h"

using namespace ntfstest;

namespace {

const TNtfsImage& Image() { return SharedImage(); }

// One "Type:" line of istat's attribute list, with the cluster numbers printed on the lines below
// it. Clusters stays empty for a resident attribute and for a stream that is one single hole.
struct TIstatAttr {
    uint32_t Type = 0;
    std::string Name;  // "N/A" for none
    bool Resident = false;
    int64_t Size = 0;
    std::vector<uint32_t> Clusters;
};

// A name is stored with parent 0 until the "Parent MFT Entry" line that follows it fills in the
// number.
struct TIstat {
    bool Allocated = false;
    std::vector<std::pair<std::string, uint32_t>> Names;  // with their parents
    std::map<std::string, std::string> StdTimes;           // "Created" .. "Accessed"
    std::vector<TIstatAttr> Attrs;
};

// Runs istat on one record and parses its text line by line. Up to the "Attributes:" line the last
// "... Attribute Values:" header decides what a line means; after it, a "Type:" line opens an
// attribute and the lines that follow add clusters to it.
TIstat Istat(uint32_t No) {
    std::istringstream out(qntest::RunOrFail("istat " + qntest::ShellQuote(Image().Path()) + " " +
                                             std::to_string(No)));
    TIstat r;
    std::string section;
    bool inAttrs = false;
    for (std::string line; std::getline(out, line);) {
        // The whole line must match, so a line that only contains these words, such as one with
        // "Not" in front, leaves Allocated false.
        if (line == "Allocated File" || line == "Allocated Directory") r.Allocated = true;
        if (line.find("Attribute Values:") != std::string::npos) section = line;
        if (line.rfind("Attributes:", 0) == 0) inAttrs = true;
        if (!inAttrs) {
            // Times are taken under this header only. The same labels in another section must not
            // overwrite them, because the reader's times are checked against
            // $STANDARD_INFORMATION.
            if (section.rfind("$STANDARD_INFORMATION", 0) == 0) {
                for (const char* key : {"Created", "File Modified", "Accessed"})
                    if (line.rfind(std::string(key) + ":\t", 0) == 0)
                        r.StdTimes[key] = line.substr(std::string(key).size() + 2);
            }
            if (section.rfind("$FILE_NAME", 0) == 0) {
                if (line.rfind("Name: ", 0) == 0) r.Names.emplace_back(line.substr(6), 0);
                if (line.rfind("Parent MFT Entry: ", 0) == 0 && !r.Names.empty())
                    r.Names.back().second = uint32_t(std::stoul(line.substr(18)));
            }
            continue;
        }
        if (line.rfind("Type: ", 0) == 0) {
            TIstatAttr a;
            // From "(128-1)" the text after the bracket is "128-1)", and stoul stops at the dash,
            // which gives type 128 without the attribute's id.
            a.Type = uint32_t(std::stoul(line.substr(line.find('(') + 1)));
            // Three spaces end the name, so a stream name with single spaces in it stays whole.
            const size_t name = line.find("Name: ") + 6;
            a.Name = line.substr(name, line.find("   ", name) - name);
            // "Resident" is also part of "Non-Resident", so the test has to look for the longer
            // word.
            a.Resident = line.find("Non-Resident") == std::string::npos;
            a.Size = std::stoll(line.substr(line.find("size: ") + 6));
            r.Attrs.push_back(a);
            continue;
        }
        if (r.Attrs.empty()) continue;
        // A line that doesn't start with a number adds nothing, as the first extraction fails. A
        // hole is listed as 0, and that 0 is kept.
        std::istringstream numbers(line);
        for (uint32_t c; numbers >> c;) r.Attrs.back().Clusters.push_back(c);
    }
    return r;
}

// "2026-12-17 04:18:27" as DOS date and time words.
using TDosWords = std::pair<uint16_t, uint16_t>;

// Packs year since 1980, month and day into one word, and hour, minute and half seconds into the
// other. For 2026-12-17 04:18:27 the date is 46 << 9 | 12 << 5 | 17 = 0x5D91 and the time 4 << 11
// | 18 << 5 | 13 = 0x224D.
TDosWords DosWords(time_t T) {
    struct tm t {};
    gmtime_r(&T, &t);
    return {uint16_t(((t.tm_year + 1900 - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday),
            uint16_t((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2))};
}

// The DOS words a time istat prints ("yyyy-mm-dd hh:mm:ss.fffffffff (UTC)")
// may turn into: the reader rounds to whole milliseconds before it drops the
// odd second, so a time within half a millisecond of the next second may
// also give that second's words.
std::vector<TDosWords> DosWordsOf(const std::string& T) {
    struct tm t {};
    t.tm_year = std::stoi(T.substr(0, 4)) - 1900, t.tm_mon = std::stoi(T.substr(5, 2)) - 1;
    t.tm_mday = std::stoi(T.substr(8, 2));
    t.tm_hour = std::stoi(T.substr(11, 2)), t.tm_min = std::stoi(T.substr(14, 2)), t.tm_sec = std::stoi(T.substr(17, 2));
    // Going through time_t lets the extra second below carry into the minute, the day or the year,
    // as it must for 23:59:59.9999.
    const time_t whole = timegm(&t);
    double fraction = 0;
    if (T.size() > 19 && T[19] == '.') {
        size_t end = 20;
        while (end < T.size() && std::isdigit(static_cast<unsigned char>(T[end]))) ++end;
        fraction = std::stod("0" + T.substr(19, end - 19));
    }
    std::vector<TDosWords> r{DosWords(whole)};
    // The limit lies a little under 0.9995 so that a time right at the rounding edge is given both
    // answers. 04:18:27.9997 may come out with 13 or 14 in the seconds field; 04:18:26.9997 gives
    // 13 either way.
    if (fraction >= 0.9994) r.push_back(DosWords(whole + 1));
    return r;
}

// The attribute types the reader keeps as streams once they are joined. The stream counts are
// compared after this filter, so a type added here must also be one the reader returns.
bool ComparedType(uint32_t Type) {
    return Type == NTFS_ATTR_DATA || Type == NTFS_ATTR_INDEX_ALLOCATION || Type == NTFS_ATTR_LOGGED_UTILITY_STREAM;
}

}  // namespace

TEST(NtfsFileReaderImage, EveryRecordAgreesWithIstat) {
    QN_REQUIRE_TOOL("mkntfs");
    QN_REQUIRE_TOOL("istat");
    ASSERT_TRUE(Image().Available()) << "the NTFS image was not made";
    TFileStream64 disk(Image().Path(), fmOpenRead);
    const uint32_t sectorsPerCluster = Image().ClusterSize() / 512;
    // The division drops sectors at the end of the volume that don't fill a cluster.
    const uint32_t totalClusters = uint32_t(Image().Sectors() / sectorsPerCluster);

    // Extension records by their base record.
    std::map<uint32_t, std::vector<uint32_t>> extensions;
    for (uint32_t no = 0; no < Image().RecordCount(); ++no) {
        const Bytes raw = Image().RawRecord(no);
        // Below 48 bytes the base reference at ofsBaseFileRecord could not be read safely, and a
        // record without the signature has no such field.
        if (raw.size() < 48 || !std::equal(raw.begin(), raw.begin() + 4, "FILE")) continue;
        // The low 32 bits of the reference are enough for the record number; the sequence number
        // lies in its top 16 bits. A base of 0 is taken as a record that stands for itself.
        const uint32_t base = LE32(&raw[TNTFSFileRecord::ofsBaseFileRecord]);
        if (base != 0) extensions[base].push_back(no);
    }

    // A set, because one record can be listed under several paths and needs comparing only once.
    std::set<uint32_t> numbers;
    for (const auto& [path, no] : Image().Records()) numbers.insert(no);
    int compared = 0;
    bool sawNamedStream = false, sawExtension = false, sawDeleted = false;
    for (const uint32_t no : numbers) {
        const int64_t sector = Image().RecordSector(no);
        if (sector < 0) continue;  // sleuthkit's virtual entries
        SCOPED_TRACE("record " + std::to_string(no));
        TNTFSFileReader r;
        ASSERT_TRUE(r.InitFromStream(uint32_t(sector), 512, disk, nullptr, false, nullptr, false));
        EXPECT_EQ(r.GetSelfNo(), no);
        // For a record without extensions operator[] adds an empty vector, so the loop does
        // nothing.
        for (const uint32_t ext : extensions[no]) {
            TNTFSFileReader e;
            ASSERT_TRUE(e.InitFromStream(uint32_t(Image().RecordSector(ext)), 512, disk, nullptr, false, nullptr,
                                         false));
            EXPECT_EQ(e.GetBASE_File(), no);
            r.AddExtendedRecord(e);
            sawExtension = true;
        }
        // This has to come after the last AddExtendedRecord, since it joins the pieces collected
        // so far. Its answer is checked at the end against run limits worked out here.
        const bool fits = r.CustomizeDataStreams(totalClusters, sectorsPerCluster, 512);
        const TIstat is = Istat(no);
        EXPECT_EQ(r.GetDeleted(), !is.Allocated);
        sawDeleted |= r.GetDeleted();

        // The chosen name is one of the record's names, with that name's parent.
        const std::string name = WideToAnsi(r.GetName());
        const auto named = std::find_if(is.Names.begin(), is.Names.end(), [&](auto& n) { return n.first == name; });
        ASSERT_NE(named, is.Names.end()) << name;
        EXPECT_EQ(r.GetParentFile(), named->second);

        // mkntfs leaves some metadata times 0, which comes out as 1980-01-01
        // here and which istat misprints.
        if (!is.StdTimes.empty() && r.GetCDate() != 0x0021) {
            // Date and time are compared as a pair, so the date of one permitted second can't pass
            // together with the time of the other.
            EXPECT_THAT(std::make_pair(r.GetCDate(), r.GetCTime()), ::testing::AnyOfArray(DosWordsOf(is.StdTimes.at("Created"))));
            EXPECT_THAT(std::make_pair(r.GetMDate(), r.GetMTime()), ::testing::AnyOfArray(DosWordsOf(is.StdTimes.at("File Modified"))));
            EXPECT_THAT(std::make_pair(r.GetADate(), r.GetATime()), ::testing::AnyOfArray(DosWordsOf(is.StdTimes.at("Accessed"))));
        }

        // Each stream istat shows, by name, size and clusters.
        std::vector<const TIstatAttr*> theirs;
        for (const TIstatAttr& a : is.Attrs)
            if (ComparedType(a.Type)) theirs.push_back(&a);
        // The loop below only looks up istat's streams, so an extra one in the reader would show
        // up only in this count.
        ASSERT_EQ(size_t(r.GetDataStreamsCount()), theirs.size());
        bool allInside = true;
        for (const TIstatAttr* a : theirs) {
            const std::u16string want = a->Name == "N/A" ? u"" : AnsiToWide(a->Name);
            bool found = false;
            for (int32_t i = 0; i < r.GetDataStreamsCount() && !found; ++i) {
                const TNTFSReaderDataStream p = r.GetDataStreams(i);
                if (p.Name != want || p.IsResident() != a->Resident) continue;
                // An index allocation and a data stream may share name and residence, so the kind
                // has to match as well.
                const bool index = (p.Flags & NTFS_DATA_STREAM_INDEX_ALLOCATION) != 0;
                if (index != (a->Type == NTFS_ATTR_INDEX_ALLOCATION)) continue;
                found = true;
                sawNamedStream |= !want.empty() && a->Type == NTFS_ATTR_DATA;
                if (p.IsResident()) {
                    EXPECT_EQ(p.GetResSize(), a->Size) << a->Name;
                    continue;
                }
                EXPECT_EQ(p.GetRealSize(), a->Size) << a->Name;
                std::vector<uint32_t> clusters;
                const bool sparse = (p.Flags & NTFS_DATA_STREAM_SPARSE) != 0;
                // A run {100, 3} becomes 100, 101, 102 and a hole {0, 2} becomes 0, 0, the way
                // istat prints it. LCN 0 counts as a hole only in a sparse stream, because cluster
                // 0 is also a real cluster, the one $Boot starts in.
                for (const TRunListRecord& run : p.RunList)
                    for (uint32_t c = 0; c < run.Size; ++c)
                        clusters.push_back(sparse && run.LCN == 0 ? 0 : run.LCN + c);
                EXPECT_EQ(clusters.size(), uint64_t(p.LastVCN) + 1);
                // istat lists no clusters for a stream that is one hole ($BadClus:$Bad).
                if (a->Clusters.empty() && p.RunList.size() == 1 && sparse && p.RunList[0].LCN == 0) continue;
                // istat may go on over allocated clusters beyond the data size.
                clusters.resize(size_t((a->Size + Image().ClusterSize() - 1) / Image().ClusterSize()));
                // Both lists are cut to the clusters the data needs: 10000 bytes in 4096-byte
                // clusters give (10000 + 4095) / 4096 = 3.
                std::vector<uint32_t> listed = a->Clusters;
                ASSERT_GE(listed.size(), clusters.size()) << a->Name;
                listed.resize(clusters.size());
                EXPECT_EQ(clusters, listed) << a->Name;
                // A run may end exactly at totalClusters. The sum is done in 64 bits so that a
                // large LCN can't wrap round and look as if it were inside.
                for (const TRunListRecord& run : p.RunList)
                    allInside &= uint64_t(run.LCN) + run.Size <= totalClusters;
            }
            EXPECT_TRUE(found) << a->Type << " " << a->Name;
        }
        EXPECT_EQ(fits, allInside);
        ++compared;
    }
    // Without a lower bound the test would pass on an empty file listing.
    EXPECT_GT(compared, 20);
    if (Image().Full()) {
        EXPECT_TRUE(sawNamedStream);
        EXPECT_TRUE(sawExtension);
        EXPECT_TRUE(sawDeleted);
    }
}

// The records ntfs-3g wrote for particular files, read as the processor
// reads them.
TEST(NtfsFileReaderImage, ParticularFiles) {
    QN_REQUIRE_TOOL("mkntfs");
    ASSERT_TRUE(Image().Available()) << "the NTFS image was not made";
    if (!Image().Full()) GTEST_SKIP() << "no FUSE mount: only plain files";
    TFileStream64 disk(Image().Path(), fmOpenRead);
    // ASSERT_TRUE leaves only this lambda, so after a failed read the test goes on with a reader
    // that holds nothing.
    auto read = [&](const std::string& Path, TNTFSFileReader& R) {
        const uint32_t no = Image().RecordOf(Path);
        ASSERT_TRUE(R.InitFromStream(uint32_t(Image().RecordSector(no)), 512, disk, nullptr, false, nullptr, false));
        R.CustomizeDataStreams(uint32_t(Image().Sectors() / 8), 8, 512);
    };
    TNTFSFileReader comp, sparse, frag, links, mft;
    read("comp/text.txt", comp);
    EXPECT_NE(comp.GetFlags() & NTFS_FILE_COMPRESSED, 0u);
    // The compression unit is held as a power of two: 4 means 16 clusters, or 64 KB with 8 sectors
    // per cluster.
    EXPECT_EQ(comp.GetDataStreams(0).GetCompressBase(), 4);
    read("sparse.bin", sparse);
    EXPECT_NE(sparse.GetFlags() & NTFS_FILE_SPARSE, 0u);
    read("frag.bin", frag);
    // Two runs show that the file really is fragmented, and the clear corrupted flag that joining
    // them needed no repair.
    EXPECT_GE(frag.GetDataStreams(0).RunList.size(), 2u);
    EXPECT_EQ(frag.GetFlags() & NTFS_FILE_HAS_CORRUPTED_STREAM, 0u);
    read("links.bin", links);
    EXPECT_NE(links.GetFlags() & NTFS_FILE_HAS_ATTRLIST, 0u);
    read("$MFT", mft);
    // Sectors per cluster, which the reader works out from the $DATA attribute itself; nothing
    // passes it in before the join.
    EXPECT_EQ(mft.GetClustSize(), 8);
}
