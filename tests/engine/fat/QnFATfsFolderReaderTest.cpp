/*
 * Runs the folder reader over real FAT images and over hand-built clusters, and checks the names,
 * lengths, first clusters and deleted marks it reports. On an image, ReadFolder parses the
 * clusters of a chain and joins them, ListTree descends from the root, and PeerTree makes lines of
 * the same form from sleuthkit for ExpectSameTree to compare. The synthetic tests parse single
 * clusters with Parse and join two readers in both orders, because a long name cut by a cluster
 * boundary must come out the same whichever cluster comes first. The last tests cover failing
 * reads, cancelling, handing descriptors to child folders, and parent links.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "engine/fat/FatTestSupport.h"
#include "engine/fat/QnFATfsChecks.h"
#include "engine/fat/QnFATfsFolderReader.h"
#include "platform/CodePages.h"
#include "engine/base/QnUtils.h"
#include "support/TestSupport.h"

using namespace fattest;

namespace {

std::string U8(const WideString& s) { return Utf16ToUtf8(s); }

// A folder read the way the FAT processor reads it: each cluster of the
// chain by its own reader, joined to the first one in the given order.
std::unique_ptr<TFATFolderReader> ReadFolder(TFatImage& img, uint32_t firstCluster, bool reversed) {
    auto folder = std::make_unique<TFATFolderReader>();
    // The reader takes a pointer to a cancel flag; nothing sets this one, so the reads run to
    // their end.
    bool cancel = false;
    if (firstCluster == 0) {  // the fixed root directory of FAT12/16
        // The fixed root is one run of sectors outside the cluster area, so it is read in one go
        // as cluster 0, with its length in sectors given where other folders pass the sectors per
        // cluster.
        folder->InitializeFromStream(img.RootSector, img.Stream(), 0, img.RootSectors, img.TotalClusters,
                                     img.BytesPerSector, true, true, false, &cancel);
        return folder;
    }
    // The chain begins with firstCluster itself and must not be empty, as chain[0] is read without
    // a check.
    std::vector<uint32_t> chain = img.Chain(firstCluster);
    folder->InitializeFromStream(img.ClusterSector(chain[0]), img.Stream(), chain[0], img.SectorsPerCluster,
                                 img.TotalClusters, img.BytesPerSector, true, true, false, &cancel);
    // The first cluster keeps its place because the others are joined to it; it is the one with
    // the "." and ".." entries. A chain 5, 6, 7, 8 is joined as 5, 8, 7, 6.
    if (reversed) std::reverse(chain.begin() + 1, chain.end());
    for (size_t i = 1; i < chain.size(); ++i) {
        TFATFolderReader meat;
        meat.InitializeFromStream(img.ClusterSector(chain[i]), img.Stream(), chain[i], img.SectorsPerCluster,
                                  img.TotalClusters, img.BytesPerSector, true, true, false, &cancel);
        // Moves the cluster records out of meat into folder. The count of 0 checked next shows
        // that meat holds none afterwards, so it can be destroyed at the end of the pass without
        // harm to folder.
        folder->AddMeatClusters(&meat);
        EXPECT_EQ(meat.GetClustersCount(), 0);
    }
    return folder;
}

// "path|size|first cluster|deleted" of every entry, folders without size.
void ListTree(TFatImage& img, uint32_t firstCluster, const std::string& prefix, bool reversed,
              std::set<std::string>& out) {
    auto folder = ReadFolder(img, firstCluster, reversed);
    for (int32_t i = 0; i < folder->GetFileDescriptorsCount(); ++i) {
        const TFATFileDescriptor* d = folder->GetFileDescriptor(i);
        const bool dir = d->Attr & ATTR_DIRECTORY, deleted = d->Attr & FAT_FILE_DELETED;
        const std::string path = prefix + U8(d->Name);
        std::ostringstream line;
        // The first cluster is part of the line, so two entries with equal names and lengths stay
        // apart in the set, and an entry joined to the wrong name shows up as a difference.
        line << path << '|' << (dir ? 0 : d->Length) << '|' << d->Cluster << '|' << deleted;
        out.insert(line.str());
        // Goes down into live folders only, as the chain of a deleted one is no longer in the FAT.
        // The recursion ends because the reader does not report "." and ".." as descriptors; if it
        // did, "." would lead back to the same folder without end.
        if (dir && !deleted) ListTree(img, d->Cluster, path + "/", reversed, out);
    }
}

// Empty fields between separators are kept, which matters for counting columns, but a separator at
// the very end adds no empty part.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::stringstream ss(s);
    for (std::string p; std::getline(ss, p, sep);) parts.push_back(p);
    return parts;
}

// The same list from sleuthkit: fls for names, sizes and deleted marks,
// istat for the first sector of each entry's clusters.
std::set<std::string> PeerTree(const std::string& image, const TFatImage& img) {
    std::set<std::string> out;
    // With -l, fls separates its columns by tabs: type and inode, path, four times, then the size
    // in f[6].
    for (const std::string& line : Split(qntest::RunOrFail("fls -r -p -l " + qntest::ShellQuote(image)), '\n')) {
        const auto f = Split(line, '\t');
        // Drops short lines and the virtual entries, typed v or V, which sleuthkit adds for areas
        // such as the FATs and which no directory holds.
        if (f.size() < 7 || f[0][0] == 'v' || f[0][0] == 'V') continue;
        const bool dir = f[0][0] == 'd', deleted = f[0].find('*') != std::string::npos;
        std::string path = f[1];
        const std::string label = " (Volume Label Entry)";
        const bool isLabel = path.size() > label.size() && path.ends_with(label);
        // sleuthkit appends this text to the volume label. It is cut off together with the padding
        // blanks, so that the path equals the name the reader gives.
        if (isLabel) {
            path.resize(path.size() - label.size());
            while (!path.empty() && path.back() == ' ') path.pop_back();
        }
        // sleuthkit shows the lost first character of a deleted short name as
        // "_", the reader as "x".
        const size_t slash = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
        if (deleted && path[slash] == '_') path[slash] = 'x';
        const uint32_t size = dir ? 0 : uint32_t(std::stoul(f[6]));
        uint32_t cluster = 0;
        // Labels and empty files own no clusters, so their cluster stays 0 and istat is not run
        // for them.
        if (!isLabel && (dir || size > 0)) {
            // The first column looks like "r/r * 5:" for a deleted file. Cutting at the colon
            // gives "r/r * 5", and the last word of that is the inode, 5, whether or not the
            // asterisk is there.
            const std::string inode = Split(Split(f[0], ':')[0], ' ').back();
            const std::string stat = qntest::RunOrFail("istat " + qntest::ShellQuote(image) + " " + inode);
            const size_t at = stat.find("Sectors:\n");
            EXPECT_NE(at, std::string::npos) << stat;
            if (at != std::string::npos) {
                // The search text has 9 characters, so the substring starts at the sector list,
                // and stoul stops after its first number.
                const uint32_t sector = uint32_t(std::stoul(stat.substr(at + 9)));
                // The inverse of ClusterSector. With data starting at sector 100 and one sector
                // per cluster, sector 103 is cluster 103 - 100 + 2 = 5, as cluster numbers start
                // at 2.
                cluster = (sector - img.FirstDataSector) / img.SectorsPerCluster + 2;
            }
        }
        std::ostringstream l;
        l << path << '|' << size << '|' << cluster << '|' << deleted;
        out.insert(l.str());
    }
    return out;
}

// Makes one string of the set, so that a failed comparison prints the lists line by line.
std::string Join(const std::set<std::string>& s) {
    std::string out;
    for (const auto& l : s) out += l + "\n";
    return out;
}

// The cast is needed because toupper is undefined for negative values, which the bytes of UTF-8
// names above 0x7F have where char is signed.
std::string Upper(std::string s) {
    for (char& c : s) c = char(::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The reader keeps short names as stored: the NT lower-case bits that mtools
// sets on names like "a.txt" are not applied. Short names therefore compare
// without case; every name the reader gives in lower or mixed case (a long
// name) must match exactly.
void ExpectSameTree(const std::set<std::string>& ours, const std::set<std::string>& peer, const char* what) {
    // First pass: the whole lists must agree in upper case, so neither side may have an entry the
    // other lacks.
    std::set<std::string> ou, pu;
    for (const auto& l : ours) ou.insert(Upper(l));
    for (const auto& l : peer) pu.insert(Upper(l));
    EXPECT_EQ(Join(ou), Join(pu)) << what;
    for (const auto& l : ours) {
        const std::string name = l.substr(0, l.find('|'));
        // Looks only at the last part of the path, since lower case in a parent folder says
        // nothing about this entry. Without a slash, rfind gives npos, and npos + 1 wraps to 0,
        // the start of the name.
        if (std::any_of(name.begin() + (name.rfind('/') + 1), name.end(), ::islower)) {
            EXPECT_TRUE(peer.count(l)) << what << ": " << l;
        }
    }
}

}  // namespace

// The parameter is the FAT kind in bits, 12, 16 or 32, which is passed to the image script and
// must come back as img.Bits.
class FATFolderReaderOnImage : public ::testing::TestWithParam<int> {};

TEST_P(FATFolderReaderOnImage, ListsWhatSleuthkitLists) {
    QN_REQUIRE_TOOL("mkfs.fat");
    QN_REQUIRE_TOOL("mcopy");
    QN_REQUIRE_TOOL("fls");
    qntest::TempDir dir;
    const std::string image = dir.File("fat.img");
    qntest::RunOrFail(std::string(QN_SOURCE_DIR) + "/tests/fixtures/fat/make_fat_image.sh " +
                      qntest::ShellQuote(image) + " " + std::to_string(GetParam()) + " " +
                      qntest::ShellQuote(dir.File("work")));
    TFatImage img(image);
    ASSERT_EQ(img.Bits, GetParam());

    const std::set<std::string> peer = PeerTree(image, img);
    std::set<std::string> inChainOrder, reversed;
    // The same tree is read twice, since a scan that finds clusters in another order must still
    // end up with the same names.
    ListTree(img, img.RootCluster, "", false, inChainOrder);
    ListTree(img, img.RootCluster, "", true, reversed);
    ExpectSameTree(inChainOrder, peer, "clusters joined in chain order");
    ExpectSameTree(reversed, peer, "clusters joined against the chain order");
    // The deleted file with a long name got it back from its deleted pieces.
    const auto it = inChainOrder.lower_bound("Docs/Nested_Folder_With_Long_Name/deleted me.txt|");
    ASSERT_NE(it, inChainOrder.end());
    // The search used the path up to the first bar, because length and cluster were not known to
    // it; lower_bound then stops at the first line that is not smaller. The prefix is therefore
    // checked again here, with the length 11, and the final 1 is the deleted mark.
    EXPECT_TRUE(it->starts_with("Docs/Nested_Folder_With_Long_Name/deleted me.txt|11|")) << *it;
    EXPECT_TRUE(it->ends_with("|1")) << *it;
}

INSTANTIATE_TEST_SUITE_P(Kinds, FATFolderReaderOnImage, ::testing::Values(12, 16, 32));

namespace {

constexpr uint32_t Total = 1000;  // clusters of the synthetic volume

// Parses one cluster given as bytes. The cluster is taken by value and is gone when Parse returns,
// so the tests depend on the reader keeping its own copy of what it found. With wholeCluster the
// scan goes on past an empty entry instead of ending there.
std::unique_ptr<TFATFolderReader> Parse(Bytes cluster, uint32_t number, bool wholeCluster = false) {
    auto r = std::make_unique<TFATFolderReader>();
    r->InitializeFromBuffer(cluster.data(), uint32_t(cluster.size()), 100, number, 1, Total, 512, true, true,
                            wholeCluster);
    return r;
}

// The pattern makes exactly 11 characters plus the closing zero, which holds for i up to 9999. The
// first cluster is 10 + i; the tests use i up to 20, so fillers stay clear of clusters 40, 50 and
// 60, by which the joined entries are recognised.
Bytes Filler(int i) {
    char name[12];
    std::snprintf(name, sizeof name, "FILL%04d   ", i);
    return ShortEntry(name, 0x20, 10 + i, 1);
}

}  // namespace

TEST(FATFolderReader, LongNameSplitAcrossClustersJoinsInEitherOrder) {
    const std::u16string name = u"A name of three long pieces.txt";  // 31 characters
    const Bytes pieces = LongNameEntries(name, "ANAMEO~1TXT");
    ASSERT_EQ(pieces.size(), 3u * 32);
    // Cluster 7 ends with pieces 3 and 2; cluster 8 starts with piece 1 and
    // the short entry.
    std::vector<Bytes> first{ShortEntry(".          ", 0x10, 7), ShortEntry("..         ", 0x10, 0)};
    // Two dot entries, 12 fillers and two pieces are 16 entries and fill the 512 bytes, so the
    // name breaks exactly at the cluster end.
    for (int i = 0; i < 12; ++i) first.push_back(Filler(i));
    first.push_back(Bytes(pieces.begin(), pieces.begin() + 64));
    const Bytes c7 = Cluster(first, 512);
    const Bytes c8 = Cluster({Bytes(pieces.begin() + 64, pieces.end()), ShortEntry("ANAMEO~1TXT", 0x20, 50, 99)}, 512);

    // a is the reader that takes in the other one. The cluster numbers stay with their contents in
    // both rounds; only the order of joining changes.
    for (bool meatFirst : {false, true}) {
        auto a = Parse(meatFirst ? c8 : c7, meatFirst ? 8 : 7);
        auto b = Parse(meatFirst ? c7 : c8, meatFirst ? 7 : 8);
        const TClusterRecord* r7 = (meatFirst ? b : a)->GetClusterRecord(0);
        const TClusterRecord* r8 = (meatFirst ? a : b)->GetClusterRecord(0);
        // Pieces lie on disk as 3, 2, 1. Cluster 7 thus ends open with number 2, and cluster 8
        // goes on with 1. Cluster 7 is not meat, as it starts with the dot entries of a folder.
        EXPECT_TRUE(r7->HasLastLFN && r7->LastNumber == 2 && !r7->Meat);
        EXPECT_TRUE(r8->HasFirstLFN && r8->FirstNumber == 1 && r8->Meat);
        a->AddMeatClusters(b.get());
        ASSERT_EQ(a->GetFileDescriptorsCount(), 13);
        // The descriptors of a come first: the joined entry is number 0 when a is cluster 8, and
        // number 12, after the fillers, when a is cluster 7. The total of 13 leaves out the dot
        // entries.
        const TFATFileDescriptor* d = a->GetFileDescriptor(meatFirst ? 0 : 12);
        EXPECT_EQ(U8(d->Name), U8(name)) << "meat cluster first: " << meatFirst;
        EXPECT_EQ(d->Cluster, 50u);
        EXPECT_EQ(d->Length, 99u);
        EXPECT_FALSE(a->FHaveFirstLFNs || a->FHaveLastLFNs) << "flags recomputed after the join";
    }
}

TEST(FATFolderReader, WholeLongNameBeforeAClusterBoundary) {
    const std::u16string name = u"Name ending at the boundary.dat";
    const Bytes pieces = LongNameEntries(name, "NAMEEN~1DAT");
    std::vector<Bytes> first;
    // 13 fillers and three pieces make 16 entries. The name is complete in cluster 20, and only
    // its short entry lies in cluster 21, so the join has to carry a finished name over, not a
    // part of one.
    for (int i = 0; i < 13; ++i) first.push_back(Filler(i));
    first.push_back(pieces);  // three pieces fill the last entries
    const Bytes c20 = Cluster(first, 512);
    const Bytes c21 = Cluster({ShortEntry("NAMEEN~1DAT", 0x20, 60, 5), Filler(20)}, 512);
    for (bool shortFirst : {false, true}) {
        auto a = Parse(shortFirst ? c21 : c20, shortFirst ? 21 : 20);
        auto b = Parse(shortFirst ? c20 : c21, shortFirst ? 20 : 21);
        a->AddMeatClusters(b.get());
        // Searches by cluster and name instead of by index, because the place of the entry depends
        // on the order of joining.
        bool found = false;
        for (int32_t i = 0; i < a->GetFileDescriptorsCount(); ++i)
            found = found || (a->GetFileDescriptor(i)->Cluster == 60 && U8(a->GetFileDescriptor(i)->Name) == U8(name));
        EXPECT_TRUE(found) << "short entry first: " << shortFirst;
    }
}

TEST(FATFolderReader, DeletedNameGuessesTheLostFirstByte) {
    // Deleting overwrites the first byte of the short name, but the pieces still carry the
    // checksum of the full name. The reader can therefore try a first byte and see whether the
    // checksum fits: N for "nice name.txt" gives back NICENA~1TXT. In the last row the checksum
    // was made with Q, which the long name does not suggest, so the long name is given up and "x"
    // stands for the lost byte.
    struct {
        const char* Name;
        std::u16string LongName;
        std::string Short;
        std::string Expected;
    } cases[] = {
        {"upper-cased first character", u"nice name.txt", "NICENA~1TXT", "nice name.txt"},
        {"generated tilde name", u"~lock file.tmp", "~LOCKF~1TMP", "~lock file.tmp"},
        {"neither guess matches", u"nice name.txt", "QICENA~1TXT", "xICENA~1.TXT"},
    };
    for (const auto& c : cases) {
        // LongNameEntries below gets the intact c.Short, so its checksum belongs to the name
        // before the first byte is lost here.
        Bytes entry = ShortEntry(c.Short, 0x20, 12, 34);
        entry[0] = 0xE5;
        auto r = Parse(Cluster({LongNameEntries(c.LongName, c.Short, true), entry}, 512), 9);
        ASSERT_EQ(r->GetFileDescriptorsCount(), 1) << c.Name;
        const TFATFileDescriptor* d = r->GetFileDescriptor(0);
        EXPECT_EQ(U8(d->Name), c.Expected) << c.Name;
        EXPECT_EQ(d->Attr, 0x20 | FAT_FILE_DELETED | FAT_FILE_REALLY_DELETED) << c.Name;
    }
    // A deleted short name without a long name.
    Bytes entry = ShortEntry("GONE    TXT", 0x20, 12, 34);
    entry[0] = 0xE5;
    auto r = Parse(Cluster({entry}, 512), 9);
    EXPECT_EQ(U8(r->GetFileDescriptor(0)->Name), "xONE.TXT");
    // 0x05 stands for a live name whose first byte is 0xE5.
    entry[0] = 0x05;
    r = Parse(Cluster({entry}, 512), 9);
    const TFATFileDescriptor* live = r->GetFileDescriptor(0);
    EXPECT_EQ(live->Attr, 0x20);
    const std::string name = U8(live->Name);
    // The expected character goes through the same code page conversions instead of being written
    // out, so the test does not depend on the OEM code page in use.
    const std::string e5 = U8(AnsiToWide(OemStrToAnsi(std::string(1, char(0xE5)))));
    EXPECT_EQ(name, e5 + "ONE.TXT");
}

namespace {

// Marks only the first 32-byte entry as deleted, so it suits a single short entry. For long names
// of several pieces, LongNameEntries sets the mark in each piece itself.
Bytes Removed(Bytes entries) {
    entries[0] = 0xE5;
    return entries;
}

}  // namespace

// A removed entry whose long name runs across a cluster boundary: the pieces
// have lost their numbers, so only checksums join them, and only pieces that
// cannot be a whole name of their own.
TEST(FATFolderReader, RemovedLongNameSplitAcrossClusters) {
    // 18 characters need two pieces, the second of them partly filled. The higher piece comes
    // first in the buffer, so bytes 0 to 31 are piece 2 and the next 32 are piece 1.
    const std::u16string name = u"Filler Between.bin";  // two pieces
    const Bytes pieces = LongNameEntries(name, "FILLER~1BIN", true);
    const Bytes entry = Removed(ShortEntry("FILLER~1BIN", 0x20, 40, 7));
    const Bytes other = LongNameEntries(u"Other removed name.txt", "OTHERR~1TXT", true);
    // Another removed name of the same short name: one piece, not full.
    const Bytes whole = LongNameEntries(u"Fill.bin", "FILLER~1BIN", true);
    auto fill = [](int n) {
        std::vector<Bytes> v;
        for (int i = 0; i < n; ++i) v.push_back(Filler(i));
        return v;
    };
    // Appends one block to a list of fillers and returns the list, so that a row can be written as
    // a single expression.
    auto with = [](std::vector<Bytes> v, Bytes e) {
        v.push_back(std::move(e));
        return v;
    };
    // fill(14) plus two pieces, or fill(15) plus one, fills the 16 entries, so the pieces touch
    // the boundary. In the third row the checksums differ and the short name remains, with "x" in
    // front. In the last row they are equal, as both names have the same short name; what decides
    // is that "Fill.bin" ends inside its piece and so is already a whole name, to which nothing
    // from the cluster before may be added.
    struct {
        const char* Name;
        Bytes First, Second;
        std::string Expected;
    } cases[] = {
        {"both pieces before the boundary", Cluster(with(fill(14), pieces), 512),
         Cluster({entry, Filler(20)}, 512), "Filler Between.bin"},
        {"one piece on each side", Cluster(with(fill(15), Bytes(pieces.begin(), pieces.begin() + 32)), 512),
         Cluster({Bytes(pieces.begin() + 32, pieces.end()), entry}, 512), "Filler Between.bin"},
        {"pieces of another name before the boundary", Cluster(with(fill(14), Bytes(other.begin(), other.begin() + 64)), 512),
         Cluster({entry}, 512), "xILLER~1.BIN"},
        {"a whole removed name after the boundary", Cluster(with(fill(14), pieces), 512),
         Cluster({whole, entry}, 512), "Fill.bin"},
    };
    for (const auto& c : cases)
        for (bool secondFirst : {false, true}) {
            auto a = Parse(secondFirst ? c.Second : c.First, secondFirst ? 31 : 30);
            auto b = Parse(secondFirst ? c.First : c.Second, secondFirst ? 30 : 31);
            a->AddMeatClusters(b.get());
            // 40 is the first cluster of the removed entry and of no filler, so the entry is found
            // even when its name came out wrong, and the failure can show that name.
            const TFATFileDescriptor* d = nullptr;
            for (int32_t i = 0; i < a->GetFileDescriptorsCount(); ++i)
                if (a->GetFileDescriptor(i)->Cluster == 40) d = a->GetFileDescriptor(i);
            ASSERT_NE(d, nullptr) << c.Name;
            EXPECT_EQ(U8(d->Name), c.Expected) << c.Name << ", second cluster first: " << secondFirst;
            EXPECT_EQ(d->Attr, 0x20 | FAT_FILE_DELETED | FAT_FILE_REALLY_DELETED) << c.Name;
        }
}

// The same on a volume made by mkfs.fat and mtools: folders of one-sector
// clusters where "Filler Between.bin" (two pieces and its short entry) falls
// before, across and after the first cluster boundary, then removed by mdel.
TEST(FATFolderReader, RemovedLongNameAtEveryBoundaryListsWhatSleuthkitLists) {
    QN_REQUIRE_TOOL("mkfs.fat");
    QN_REQUIRE_TOOL("mcopy");
    QN_REQUIRE_TOOL("fls");
    qntest::TempDir dir;
    const std::string image = dir.File("split.img"), file = dir.File("f.txt");
    // set -e makes the script stop at the first failing command, so RunOrFail reports it instead
    // of the test going on with half an image.
    std::string script = "set -e; export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=; img=" + qntest::ShellQuote(image) +
                         "; echo data > " + qntest::ShellQuote(file) +
                         "; mkfs.fat -C -F 16 -S 512 -s 1 -n SPLIT \"$img\" 8192 >/dev/null";
    // A cluster holds 16 entries, and "." and ".." plus n files of one entry each come first. The
    // long name then takes entries n + 2 to n + 4, counted from 0: for 11 it is 13 to 15, all
    // before the boundary; for 12 only the short entry, number 16, is after it; for 13 one piece
    // is on each side; for 14 all three entries are after it.
    for (int n : {11, 12, 13, 14}) {
        const std::string folder = "::/Split" + std::to_string(n);
        script += "; mmd -i \"$img\" " + folder;
        for (int k = 0; k < n; ++k)
            script += "; mcopy -i \"$img\" " + qntest::ShellQuote(file) + " " + folder + "/F" + std::to_string(k) + ".TXT";
        script += "; mcopy -i \"$img\" " + qntest::ShellQuote(file) + " '" + folder + "/Filler Between.bin'";
        // Written before the removal. Copied afterwards, it could take one of the freed entries
        // and destroy the name under test.
        script += "; mcopy -i \"$img\" " + qntest::ShellQuote(file) + " " + folder + "/AFTER.TXT";
        script += "; mdel -i \"$img\" '" + folder + "/Filler Between.bin'";
    }
    qntest::RunOrFail("sh -c " + qntest::ShellQuote(script));
    TFatImage img(image);
    ASSERT_EQ(img.Bits, 16);
    const std::set<std::string> peer = PeerTree(image, img);
    for (bool reversed : {false, true}) {
        std::set<std::string> ours;
        ListTree(img, img.RootCluster, "", reversed, ours);
        ExpectSameTree(ours, peer, reversed ? "against the chain order" : "in chain order");
        for (int n : {11, 12, 13, 14}) {
            const std::string path = "Split" + std::to_string(n) + "/Filler Between.bin|";
            const auto it = ours.lower_bound(path);
            // The comparison with sleuthkit alone would not show a name that both sides lost, so
            // the long name and the deleted mark are asked for directly.
            EXPECT_TRUE(it != ours.end() && it->starts_with(path) && it->ends_with("|1")) << path;
        }
    }
}

TEST(FATFolderReader, EntriesAndClustersThatDoNotFitAreDropped) {
    const Bytes dot = ShortEntry(".          ", 0x10, 7), dotdot = ShortEntry("..         ", 0x10, 3);
    // Total is 1000, so cluster 1000 is the first number out of range, as is a length of 1000 x
    // 512. 0x10005 has a valid low word, 5, and fails by its high word. The pair "." and ".." is
    // accepted as a folder start but gives no files, while "." without ".." is refused. Answer and
    // Files are checked separately for that reason: true does not imply a file.
    struct {
        const char* Name;
        Bytes Cluster;
        bool Answer;
        int32_t Files;
    } cases[] = {
        {"first cluster of a folder", Cluster({dot, dotdot}, 512), true, 0},
        {"cluster number past the volume", Cluster({ShortEntry("FILE    TXT", 0x20, Total)}, 512), false, 0},
        {"size past the volume", Cluster({ShortEntry("FILE    TXT", 0x20, 5, Total * 512)}, 512), false, 0},
        {"high word past the volume", Cluster({ShortEntry("FILE    TXT", 0x20, 0x10005)}, 512), false, 0},
        {"invalid entry", Cluster({ShortEntry("F*LE    TXT", 0x20, 5)}, 512), false, 0},
        {"dot entry where it does not belong", Cluster({ShortEntry(".          ", 0x10, 5)}, 512), false, 0},
        {"entries after the end are not read",
         Cluster({Bytes(32, 0), ShortEntry("FILE    TXT", 0x20, 5)}, 512), false, 0},
        {"a valid file", Cluster({ShortEntry("FILE    TXT", 0x20, 5, 10)}, 512), true, 1},
        {"volume label joins name and extension", Cluster({ShortEntry("MY VOLUMELB", 0x08)}, 512), true, 1},
    };
    for (const auto& c : cases) {
        TFATFolderReader r;
        Bytes b = c.Cluster;
        EXPECT_EQ(r.InitializeFromBuffer(b.data(), 512, 1, 9, 1, Total, 512, true, true, false), c.Answer) << c.Name;
        EXPECT_EQ(r.GetFileDescriptorsCount(), c.Files) << c.Name;
    }
    auto folder = Parse(Cluster({dot, dotdot}, 512), 7);
    EXPECT_TRUE(folder->GetFolder());
    // The parent comes from the cluster stored in the ".." entry, 3 here.
    EXPECT_EQ(folder->GetParentCluster(), 3u);
    auto label = Parse(Cluster({ShortEntry("MY VOLUMELB", 0x08)}, 512), 9);
    // The 11 bytes of a label are one text, so no dot is put between the eighth and the ninth, as
    // it would be for a file.
    EXPECT_EQ(U8(label->GetFileDescriptor(0)->Name), "MY VOLUMELB");
    auto whole = Parse(Cluster({Bytes(32, 0), ShortEntry("FILE    TXT", 0x20, 5)}, 512), 9, true);
    EXPECT_EQ(whole->GetFileDescriptorsCount(), 1) << "with ReadWholeCluster the scan goes on";
}

namespace {

// A volume stream whose reads of some sectors fail, and which can raise
// the cancel flag when a sector is read.
class TFlakyStream : public TMemoryStream64 {
public:
    TFlakyStream(fattest::Bytes data, std::set<int64_t> bad) : TMemoryStream64(std::move(data)), FBad(std::move(bad)) {}
    int64_t Read64(void* buffer, int64_t count) override {
        // The sectors touched run from pos / 512 to that of the last byte: 1024 bytes at position
        // 1024 touch sectors 2 and 3. One bad sector among them fails the whole read, which
        // returns 0 and leaves the position where it was.
        const int64_t pos = GetPosition();
        for (int64_t s = pos / 512; s <= (pos + count - 1) / 512; ++s)
            if (FBad.count(s)) return 0;
        // Raised after the check for bad sectors, so a failing read does not cancel. The data is
        // still delivered, which leaves it to the reader to look at the flag afterwards.
        if (CancelOnRead) *CancelOnRead = true;
        return TMemoryStream64::Read64(buffer, count);
    }
    // Borrowed from the test and null by default, which switches cancelling off; the flag must
    // live as long as the stream is read.
    bool* CancelOnRead = nullptr;

private:
    std::set<int64_t> FBad;
};

}  // namespace

TEST(FATFolderReader, ReadFailuresAndCancel) {
    Bytes volume(8 * 512, 0);
    const Bytes c = Cluster({ShortEntry("ONE     TXT", 0x20, 5, 1)}, 512);
    const Bytes d = Cluster({ShortEntry("TWO     TXT", 0x20, 6, 1)}, 512);
    std::copy(c.begin(), c.end(), volume.begin() + 2 * 512);
    std::copy(d.begin(), d.end(), volume.begin() + 3 * 512);

    // Sector 3 cannot be read: it parses as empty entries, sector 2 stays.
    TFlakyStream flaky(volume, {3});
    bool cancel = false;
    TFATFolderReader r;
    // The cluster is sectors 2 and 3. A read of both returns nothing because of sector 3, so
    // "ONE.TXT" can only come from a read of sector 2 by itself.
    EXPECT_TRUE(r.InitializeFromStream(2, &flaky, 9, 2, Total, 512, true, true, true, &cancel));
    ASSERT_EQ(r.GetFileDescriptorsCount(), 1);
    EXPECT_EQ(U8(r.GetFileDescriptor(0)->Name), "ONE.TXT");

    // Past the end of the volume: zeros, no entries, no failure.
    TFATFolderReader past;
    // The volume has 8 sectors, so nothing exists at sector 100. The answer is false, yet the
    // cluster is still recorded, unlike in the cancelled case below.
    EXPECT_FALSE(past.InitializeFromStream(100, &flaky, 9, 2, Total, 512, true, true, true, &cancel));
    EXPECT_EQ(past.GetClustersCount(), 1);

    // Cancelled while reading: no record.
    TFlakyStream cancelling(volume, {});
    cancelling.CancelOnRead = &cancel;
    TFATFolderReader cancelled;
    EXPECT_FALSE(cancelled.InitializeFromStream(2, &cancelling, 9, 2, Total, 512, true, true, true, &cancel));
    EXPECT_EQ(cancelled.GetClustersCount(), 0);

    // Geometries that cannot be a folder cluster.
    cancel = false;
    // The flag was cleared first, or the refusals could come from cancelling. A cluster of zero
    // sectors, a zero sector size and a sector of 16 bytes, less than one entry, are refused. In
    // the last pair 0x10000 x 0x10000 is 2 to the power 32, which is 0 in 32-bit arithmetic.
    for (auto [spc, bps] : {std::pair{0u, 512u}, {1u, 0u}, {1u, 16u}, {0x10000u, 0x10000u}}) {
        TFATFolderReader g;
        EXPECT_FALSE(g.InitializeFromStream(2, &flaky, 9, spc, Total, bps, true, true, true, &cancel)) << spc << " " << bps;
        EXPECT_EQ(g.GetClustersCount(), 0);
    }
}

TEST(FATFolderReader, DescriptorsOfSubfoldersGoToTheirChildren) {
    TFATFolderReader parent;
    parent.InitializeAsCluster(2, 100);
    EXPECT_TRUE(parent.GetArtefact());
    EXPECT_TRUE(parent.GetFolder());
    // The descriptor is handed to parent and not freed here. Tests below then see it move on to a
    // child, be deleted or be transferred, so add must not keep the pointer.
    auto add = [&](const char* name, uint16_t attr, uint32_t cluster) {
        auto* d = new TFATFileDescriptor;
        d->Name = Utf8ToUtf16(name);
        d->Attr = attr;
        d->Cluster = cluster;
        d->MDate = 0x5A21;
        parent.AddFileDescriptor(d);
    };
    add("file.txt", 0x20, 40);
    add("Live", 0x10, 5);
    // The entry holds only the low 16 bits of its cluster. The child high is cluster 0x20003,
    // whose low word is also 3, and must be found by that.
    add("Lost high word", 0x10 | FAT_FILE_DELETED, 0x0003);
    add("No such child", 0x10, 77);
    add("Volume", 0x08, 0);

    TFATFolderReader live, high, unrelated;
    live.InitializeAsCluster(5, 0);
    high.InitializeAsCluster(0x20003, 0);
    unrelated.InitializeAsCluster(9, 0);
    for (TFATFolderReader* c : {&live, &high, &unrelated}) c->SetParent(&parent);
    ASSERT_EQ(parent.GetChildrensCount(), 3);

    // The argument is the bound for cluster numbers and lies above 0x20003, so the search for a
    // lost high word can reach that child.
    parent.AssignFolderDescriptorsToChildrens(0x30000);
    EXPECT_EQ(U8(live.GetName()), "Live");
    EXPECT_EQ(live.GetMDate(), 0x5A21);
    EXPECT_TRUE(live.GetFlags() & FAT_FOLDER_FILE_DESCRIPTOR_FOUND);
    EXPECT_EQ(U8(high.GetName()), "Lost high word");
    EXPECT_TRUE(high.GetDeleted());
    EXPECT_TRUE(unrelated.GetName().empty());
    // Five descriptors were added and two went to live and high. The file, the folder without a
    // child and the label remain in their old order, and index 3 is past the end, which gives null
    // instead of an error.
    ASSERT_EQ(parent.GetFileDescriptorsCount(), 3);
    EXPECT_EQ(U8(parent.GetFileDescriptor(0)->Name), "file.txt");
    EXPECT_EQ(U8(parent.GetFileDescriptor(1)->Name), "No such child");
    EXPECT_EQ(parent.GetFileDescriptor(3), nullptr);

    // A live folder keeps its entry; a deleted one takes a live entry.
    TFATFileDescriptor other;
    other.Name = u"Other";
    other.Attr = 0x10;
    EXPECT_FALSE(live.AssignFolderPropertiesFromFileDescriptor(other));
    EXPECT_TRUE(high.AssignFolderPropertiesFromFileDescriptor(other));
    EXPECT_FALSE(high.GetDeleted());

    parent.DeleteAllNonFileFileDescriptors();
    // The unmatched folder and the volume label are dropped, and only the file is left to
    // transfer.
    ASSERT_EQ(parent.GetFileDescriptorsCount(), 1);
    TFATFolderReader target;
    parent.TransfereFileDescriptorsToFolder(&target);
    EXPECT_EQ(parent.GetClustersCount(), 0);
    ASSERT_EQ(target.GetFileDescriptorsCount(), 1);
    EXPECT_EQ(U8(target.GetFileDescriptor(0)->Name), "file.txt");
}

TEST(FATFolderReader, ParentLinksStayConsistent) {
    auto a = std::make_unique<TFATFolderReader>();
    auto b = std::make_unique<TFATFolderReader>();
    auto c = std::make_unique<TFATFolderReader>();
    b->SetParent(a.get());
    c->SetParent(a.get());
    c->SetParent(a.get());  // no change
    ASSERT_EQ(a->GetChildrensCount(), 2);
    // Moving b must take it out of the child list of a as well as add it to that of c. The links
    // are now a, then c below it, then b.
    b->SetParent(c.get());
    EXPECT_EQ(a->GetChildrensCount(), 1);
    EXPECT_EQ(a->GetChildrens(0), c.get());
    EXPECT_EQ(c->GetChildrens(0), b.get());

    // A cycle, as linking lost folders can make for a while: marking ends.
    a->SetParent(b.get());
    // With a below b the links form a ring, so a walk through the children that did not stop at
    // readers already in the wanted state would never return. Marking from a and unmarking from c
    // shows that the starting point does not matter.
    a->SetMarked(true);
    EXPECT_TRUE(a->GetMarked() && b->GetMarked() && c->GetMarked());
    c->SetMarked(false);
    EXPECT_FALSE(a->GetMarked() || b->GetMarked() || c->GetMarked());

    // Freeing a reader detaches it from its parent and its children.
    c.reset();
    // Links do not own: freeing c takes it from the list of a and clears the parent of b, but b
    // itself lives on and keeps a as its child until b is freed too.
    EXPECT_EQ(a->GetChildrensCount(), 0);
    EXPECT_EQ(b->GetParent(), nullptr);
    EXPECT_EQ(a->GetParent(), b.get());
    b.reset();
    EXPECT_EQ(a->GetParent(), nullptr);
}
