// The disk images the saver writes, read back field by field and by
// independent readers: sleuthkit (mmls, fsstat, fls, icat) and 7-Zip.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/CodePages.h"
#include "platform/Exceptions.h"
#include "session/QnDMGWriter.h"
#include "SaverTestSupport.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The partition's offsets and the volume's allocation blocks both count in 512 bytes, so one unit
// serves for either.
constexpr size_t Sector = 512;

// The volume starts at sector 64 of the image, so block 2 lies at byte (2 + 64) * 512 = 33792.
// There is no bounds check: the tests assert the image size first or take the block number from
// the volume header. The pointer lasts only as long as Image does.
const uint8_t* Block(const Bytes& Image, uint32_t VolumeBlock) { return Image.data() + (VolumeBlock + 64) * Sector; }

// Writes Size bytes of a seeded pattern into the named fork.
Bytes WriteFork(TDMGWriter& W, const std::string& Name, TForkType Fork, size_t Size, uint32_t Seed,
                const THFSCommonInfo* Attributes = nullptr) {
    // The caller keeps the returned bytes to compare with what is read back. The same Size and
    // Seed give the same pattern.
    const Bytes data = qntest::RandomBytes(Size, Seed);
    // The stream is closed when it goes out of scope on return. The writer allows one open stream
    // at a time, so the next call depends on that.
    auto s = W.CreateFileStream(Name, Fork, Attributes, 0, 0);
    size_t done = 0;
    while (done < Size) {
        // 100000 is not a multiple of 512 (195 blocks and 160 bytes), so a large fork is written
        // in pieces that begin and end inside a block. With Size 0 the loop never runs and an
        // empty fork remains.
        const size_t part = std::min<size_t>(Size - done, 100000);
        EXPECT_EQ(s->Write64(data.data() + done, static_cast<int64_t>(part)), static_cast<int64_t>(part));
        done += part;
    }
    return data;
}

// The names in Unicode normalisation form D, as HFS+ stores them (one run
// of Python for all of them).
std::map<std::string, std::string> Nfd(const std::vector<std::string>& Names, const std::string& Dir) {
    // One name per line, so a name must not contain a line break itself. Normalising leaves line
    // breaks and order alone, and the nth line of the output therefore belongs to the nth name.
    const std::string list = Dir + "/names.txt";
    std::string text;
    for (const std::string& n : Names) text += n + "\n";
    qntest::WriteFileBytes(list, Bytes(text.begin(), text.end()));
    const std::string out = qntest::RunOrFail(
        "python3 -c 'import sys,unicodedata; sys.stdout.write(unicodedata.normalize(\"NFD\", "
        "open(sys.argv[1], encoding=\"utf-8\").read()))' " + qntest::ShellQuote(list));
    std::map<std::string, std::string> nfd;
    size_t at = 0;
    for (const std::string& n : Names) {
        // Each output line is cut at its line break and stored under the name as given, which lets
        // the callers look up the decomposed form by the original.
        const size_t end = out.find('\n', at);
        nfd[n] = out.substr(at, end - at);
        at = end + 1;
    }
    return nfd;
}

// fls -r -p: "D path" or "F path" -> inode, for the regular files and folders.
std::map<std::string, std::string> FlsTree(const std::string& Image) {
    std::map<std::string, std::string> tree;
    for (const auto& [path, e] : savertest::Fls(Image)) tree[(e.Folder ? "D " : "F ") + path] = e.Inode;
    return tree;
}

}  // namespace

// Pins the whole layout of a volume without files: blocks 0 and 1 blank, 2 the volume header, 3 to
// 18 the catalog, 19 to 34 the extents tree, 35 the bitmap, 36 a copy of the header and 37 blank.
TEST(DMGWriter, AnEmptyImageHoldsExactlyTheVolumesOwnStructures) {
    qntest::TempDir dir;
    const std::string file = dir.File("empty.dmg");
    {
        TDMGWriter w(file, "Recovered Files");
        w.Finalize();
        // A second call that appended anything would break the exact size asserted below.
        w.Finalize();  // once only
    }
    const Bytes img = qntest::ReadFileBytes(file);
    // 64 sectors before the volume plus its 38 blocks make 102, and 102 * 512 = 52224. This is an
    // ASSERT because the checks below read at fixed offsets and need the full length.
    ASSERT_EQ(img.size(), 52224u);
    EXPECT_EQ(BE16(img.data()), 0x4552);
    EXPECT_EQ(BE16(img.data() + 2), 512);
    EXPECT_EQ(BE32(img.data() + 4), 102u);
    const uint8_t* map = img.data() + Sector;
    EXPECT_EQ(BE16(map), 0x504D);
    EXPECT_EQ(BE32(map + 4), 2u);
    EXPECT_EQ(BE32(map + 8), 1u);
    // The map's own entry starts at sector 1 and spans 63 sectors, which ends it just where the
    // volume begins at 64.
    EXPECT_EQ(BE32(map + 12), 63u);
    EXPECT_STREQ(reinterpret_cast<const char*>(map + 16), "Apple");
    EXPECT_STREQ(reinterpret_cast<const char*>(map + 48), "Apple_partition_map");
    EXPECT_EQ(BE32(map + 84), 63u);
    EXPECT_EQ(BE32(map + 88), 3u);
    const uint8_t* hfs = img.data() + 2 * Sector;
    EXPECT_EQ(BE32(hfs + 8), 64u);
    EXPECT_EQ(BE32(hfs + 12), 38u);
    EXPECT_EQ(BE32(hfs + 84), 38u);
    EXPECT_EQ(BE32(hfs + 88), 0x40000013u);
    EXPECT_STREQ(reinterpret_cast<const char*>(hfs + 16), "Apple_HFS_Untitled1");
    EXPECT_STREQ(reinterpret_cast<const char*>(hfs + 48), "Apple_HFS");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(hfs + 136), 4), "goon");

    const uint8_t* vh = Block(img, 2);
    EXPECT_EQ(BE16(vh), 0x482B);
    EXPECT_EQ(BE16(vh + 2), 4);
    EXPECT_EQ(BE32(vh + 4), 0x8180u);
    // Four characters with no terminator, so they are compared by length and not as a C string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(vh + 8), 4), "10.0");
    EXPECT_EQ(BE32(vh + 32), 0u);  // files
    EXPECT_EQ(BE32(vh + 36), 0u);  // folders
    EXPECT_EQ(BE32(vh + 40), 512u);
    EXPECT_EQ(BE32(vh + 44), 38u);
    EXPECT_EQ(BE32(vh + 64), 16u);  // next catalog ID
    // The block count is checked twice, as the fork's total and as the length of its first extent:
    // equal values mean the fork lies in one piece. The offset is printed to tell which fork
    // failed.
    const auto fork = [&](size_t Offset, uint64_t Size, uint32_t Start, uint32_t Count) {
        EXPECT_EQ(BE64(vh + Offset), Size) << Offset;
        EXPECT_EQ(BE32(vh + Offset + 12), Count) << Offset;
        EXPECT_EQ(BE32(vh + Offset + 16), Start) << Offset;
        EXPECT_EQ(BE32(vh + Offset + 20), Count) << Offset;
    };
    // The three forks adjoin: the catalog ends at 3 + 16 = 19, the extents tree at 19 + 16 = 35,
    // and the bitmap follows. Each tree is 8192 bytes, two nodes of 4096.
    fork(112, 512, 35, 1);     // allocation file
    fork(192, 8192, 19, 16);   // extents B-tree
    fork(272, 8192, 3, 16);    // catalog
    EXPECT_TRUE(std::all_of(Block(img, 0), Block(img, 2), [](uint8_t b) { return b == 0; }));

    const uint8_t* header = Block(img, 3);
    EXPECT_EQ(header[8], 1);
    EXPECT_EQ(BE16(header + 14), 1);       // depth
    EXPECT_EQ(BE32(header + 16), 1u);      // root
    // Even without files the root folder has its folder record and its thread record.
    EXPECT_EQ(BE32(header + 20), 2u);      // leaf records
    EXPECT_EQ(BE16(header + 32), 4096);
    EXPECT_EQ(BE16(header + 34), 516);
    EXPECT_EQ(BE32(header + 36), 2u);      // nodes
    EXPECT_EQ(header[14 + 37], 0xCF);
    EXPECT_EQ(BE32(header + 14 + 38), 6u);
    // The node map starts at byte 248, highest bit first. 0xC0 sets the top two bits, for the
    // header node and the single leaf.
    EXPECT_EQ(header[248], 0xC0);
    // Record offsets stand at the end of a node and run backwards: the last two bytes give the
    // first record, at 14, right behind the node descriptor. The fourth offset, at 4088, gives the
    // start of the free space, which is where the map ends: 248 + 3840 = 4088.
    EXPECT_EQ(BE16(header + 4094), 14);
    EXPECT_EQ(BE16(header + 4088), 4088);
    // A node of 4096 bytes takes eight blocks, so node 1 of a catalog that starts at block 3 is at
    // block 11.
    const uint8_t* leaf = Block(img, 11);
    EXPECT_EQ(leaf[8], 0xFF);
    EXPECT_EQ(BE16(leaf + 10), 2);

    // Four full bytes cover blocks 0 to 31; the remaining six bits, filled from the top, give
    // 11111100, or 0xFC. Bits beyond the volume's end must stay clear.
    const uint8_t* bitmap = Block(img, 35);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bitmap[i], 0xFF);
    EXPECT_EQ(bitmap[4], 0xFC);  // 38 bits
    EXPECT_TRUE(std::all_of(bitmap + 5, bitmap + Sector, [](uint8_t b) { return b == 0; }));
    // The second to last block repeats the volume header byte for byte, so any field changed in
    // one must be changed in the other.
    EXPECT_EQ(std::memcmp(Block(img, 36), vh, Sector), 0);
    EXPECT_TRUE(std::all_of(Block(img, 37), Block(img, 38), [](uint8_t b) { return b == 0; }));

    if (qntest::HaveTool("fsstat")) {
        const std::string stat = qntest::RunOrFail("fsstat -o 64 " + qntest::ShellQuote(file));
        EXPECT_NE(stat.find("HFS+"), std::string::npos) << stat;
        EXPECT_NE(stat.find("Recovered Files"), std::string::npos) << stat;
    }
}

// A tree of folders and files, read by sleuthkit and by 7-Zip.
TEST(DMGWriter, FoldersAndFilesReadBackThroughIndependentReaders) {
    QN_REQUIRE_TOOL("fls");
    QN_REQUIRE_TOOL("icat");
    QN_REQUIRE_TOOL("mmls");
    qntest::TempDir dir;
    const std::string file = dir.File("tree.dmg");
    // Paths are kept as they were passed to the writer. The readers report decomposed names, so
    // every lookup further down goes through nfd.
    std::map<std::string, Bytes> data;  // path -> data fork
    std::set<std::string> folders;
    Bytes resource;
    {
        TDMGWriter w(file, "Recovered Files");
        data["empty.txt"] = WriteFork(w, "empty.txt", fkData, 0, 1);
        data["one.bin"] = WriteFork(w, "one.bin", fkData, 1, 2);
        const uint32_t before = w.GetCurCluster();
        data["sector+1.bin"] = WriteFork(w, "sector+1.bin", fkData, 513, 3);
        // The position moves by the data's blocks alone: creating the file's entry must not
        // advance it.
        EXPECT_EQ(w.GetCurCluster(), before + 2);  // 513 bytes take two blocks
        data["Big File.dat"] = WriteFork(w, "Big File.dat", fkData, 8 << 20, 4);
        data["Résumé Ünïcödé.txt"] = WriteFork(w, "Résumé Ünïcödé.txt", fkData, 700, 5);
        data["forked"] = WriteFork(w, "forked", fkData, 1000, 6);
        // The same name with the other fork adds to the existing file and does not make a second
        // one, as the file count below confirms.
        resource = WriteFork(w, "forked", fkResource, 3000, 7);
        ASSERT_TRUE(w.CreateFolder("Docs", nullptr));
        folders.insert("Docs");
        ASSERT_TRUE(w.SetCurrentFolder("Docs"));
        ASSERT_TRUE(w.CreateFolder("Deeper", nullptr));
        ASSERT_TRUE(w.SetCurrentFolder("Deeper"));
        folders.insert("Docs/Deeper");
        data["Docs/Deeper/MixedCase.TXT"] = WriteFork(w, "MixedCase.TXT", fkData, 2000, 8);
        ASSERT_TRUE(w.SetCurrentFolder(".."));
        // Enough files with long names for three levels of the catalog B-tree.
        for (int i = 0; i < 600; ++i) {
            const std::string name = "file " + std::to_string(i) + " with a name long enough to fill nodes sooner";
            // Sizes cycle through 0, 100 and so on to 600 bytes, which mixes empty files among the
            // others. Each file has its own seed, so that contents handed to the wrong name would
            // show.
            data["Docs/" + name] = WriteFork(w, name, fkData, static_cast<size_t>(i % 7) * 100, 100 + i);
        }
        ASSERT_TRUE(w.SetCurrentFolder(".."));
        ASSERT_TRUE(w.SetCurrentFolder(".."));  // at the root it stays there
        ASSERT_TRUE(w.CreateFolder("Gone", nullptr));
        EXPECT_FALSE(w.RemoveFolder("Docs"));  // not empty
        EXPECT_TRUE(w.RemoveFolder("Gone"));
        w.Finalize();
        // Six files at the root, one in Deeper and 600 in Docs make 607. The removed folder no
        // longer counts, which leaves Docs and Deeper.
        EXPECT_EQ(w.GetCatalog().GetTotalFilesCount(), 607);
        EXPECT_EQ(w.GetCatalog().GetTotalFoldersCount(), 2);
    }
    const Bytes img = qntest::ReadFileBytes(file);
    // The catalog's first block is taken from its extent in the volume header, since it is not at
    // a fixed place once files are written.
    EXPECT_GE(BE16(Block(img, BE32(Block(img, 2) + 272 + 16)) + 14), 3) << "catalog depth";

    const std::string mmls = qntest::RunOrFail("mmls " + qntest::ShellQuote(file));
    EXPECT_NE(mmls.find("Apple_HFS"), std::string::npos) << mmls;
    EXPECT_NE(mmls.find("0000000064"), std::string::npos) << mmls;
    const std::string stat = qntest::RunOrFail("fsstat -o 64 " + qntest::ShellQuote(file));
    EXPECT_NE(stat.find("Recovered Files"), std::string::npos) << stat;
    EXPECT_NE(stat.find("Number of files: 607"), std::string::npos) << stat;
    EXPECT_NE(stat.find("Number of folders: 2"), std::string::npos) << stat;

    const auto tree = FlsTree(file);
    std::vector<std::string> paths;
    for (const auto& [path, bytes] : data) paths.push_back(path);
    const auto nfd = Nfd(paths, dir.Path());
    std::map<std::string, std::string> expected;
    // Only the keys matter here: indexing the map inserts the path with an empty value.
    for (const auto& [path, bytes] : data) expected["F " + nfd.at(path)];
    for (const std::string& f : folders) expected["D " + f];
    std::set<std::string> got, want;
    for (const auto& [k, v] : tree) got.insert(k);
    for (const auto& [k, v] : expected) want.insert(k);
    // Comparing whole sets catches stray entries as well as missing ones.
    EXPECT_EQ(got, want);
    // icat reads the special files and a sample of the many; 7-Zip below
    // reads them all.
    int n = 0;
    for (const auto& [path, bytes] : data) {
        // The counter advances only for the many files in Docs, because the prefix is tested
        // first. Numbers 0, 50 and so on to 550 are read, twelve of the 600; all other paths are
        // read each time.
        if (path.rfind("Docs/file ", 0) == 0 && n++ % 50 != 0) continue;
        const auto it = tree.find("F " + nfd.at(path));
        // A missing path has already failed the set comparison, so it is passed over here.
        if (it == tree.end()) continue;
        const std::string out = qntest::RunOrFail("icat -o 64 " + qntest::ShellQuote(file) + " " + it->second);
        EXPECT_TRUE(out == std::string(bytes.begin(), bytes.end())) << path;
    }
    const auto forked = tree.find("F forked");
    ASSERT_NE(forked, tree.end());
    // A plain inode gives the data fork; the suffix selects the resource fork.
    const std::string rsrc = qntest::RunOrFail("icat -o 64 " + qntest::ShellQuote(file) + " " + forked->second + "-4353");
    EXPECT_TRUE(rsrc == std::string(resource.begin(), resource.end()));

    if (qntest::HaveTool("7z")) {
        const std::string out = dir.File("x");
        // 7-Zip extracts into the current folder, hence the cd. The type is forced so that this
        // pass unpacks the partition map and not the volume within it.
        qntest::RunOrFail("cd " + qntest::ShellQuote(dir.Path()) + " && 7z x -tapm -y " + qntest::ShellQuote(file) +
                          " >/dev/null && ls");
        // The map's HFS partition, then its files.
        std::string part;
        // The name 7-Zip gives the partition is not relied on; either the extension or HFS in the
        // name will do.
        for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
            if (e.path().extension() == ".hfs" || e.path().filename().string().find("HFS") != std::string::npos)
                part = e.path().string();
        ASSERT_FALSE(part.empty()) << qntest::RunOrFail("ls " + qntest::ShellQuote(dir.Path()));
        qntest::RunOrFail("7z x -thfs -y -o" + qntest::ShellQuote(out) + " " + qntest::ShellQuote(part) + " >/dev/null");
        for (const auto& [path, bytes] : data) {
            std::string found = out + "/Recovered Files/" + nfd.at(path);
            // The volume's name may or may not appear as the top folder of the extracted tree, so
            // both places are tried.
            if (!std::filesystem::exists(found)) found = out + "/" + nfd.at(path);
            ASSERT_TRUE(std::filesystem::exists(found)) << found;
            EXPECT_TRUE(qntest::ReadFileBytes(found) == bytes) << path;
        }
    }
}

// The saver can reach a name a second time (overwriting, names that differ
// in case only, names cut to 255): the fork is written afresh at the end,
// whether its old data was the last thing written or not.
TEST(DMGWriter, AReopenedForkReadsBackItsNewData) {
    QN_REQUIRE_TOOL("fls");
    QN_REQUIRE_TOOL("icat");
    qntest::TempDir dir;
    const std::string file = dir.File("again.dmg");
    Bytes earlier, last, longer;
    // Longer than the 255 characters HFS+ allows in a name, so the writer has to cut it.
    const std::string longName(300, 'n');
    {
        TDMGWriter w(file, "Recovered Files");
        WriteFork(w, "earlier.bin", fkData, 5000, 1);
        WriteFork(w, "between.bin", fkData, 700, 2);
        WriteFork(w, "LAST.BIN", fkData, 3000, 3);
        last = WriteFork(w, "last.bin", fkData, 1200, 4);  // the same name to HFS+, last written
        // Here the old data has other files behind it, while last.bin above replaced what had just
        // been written. Both forks also shrink, so a stale length would leave old bytes at the
        // end.
        earlier = WriteFork(w, "earlier.bin", fkData, 2500, 5);
        WriteFork(w, longName, fkData, 100, 6);
        // The added x falls beyond the cut, so this replaces the fork of the call before, this
        // time with a longer one.
        longer = WriteFork(w, longName + "x", fkData, 200, 7);  // the same 255 characters
        int64_t size = 0;
        EXPECT_TRUE(w.FileExistsEx("Earlier.bin", size));
        EXPECT_EQ(size, 2500);
        // Seven writes leave four files: earlier.bin, between.bin, LAST.BIN and the cut name.
        EXPECT_EQ(w.GetCatalog().GetTotalFilesCount(), 4);
        w.Finalize();
    }
    const auto tree = FlsTree(file);
    const auto read = [&](const std::string& name) {
        const auto it = tree.find("F " + name);
        // A missing file yields a text that matches none of the expected contents, so the check
        // fails without using the end iterator.
        if (it == tree.end()) return std::string("(missing)");
        return qntest::RunOrFail("icat -o 64 " + qntest::ShellQuote(file) + " " + it->second);
    };
    EXPECT_TRUE(read("earlier.bin") == std::string(earlier.begin(), earlier.end()));
    // The file keeps the spelling it was first created with, though the data comes from the write
    // to last.bin.
    EXPECT_TRUE(read("LAST.BIN") == std::string(last.begin(), last.end()));
    EXPECT_TRUE(read(std::string(255, 'n')) == std::string(longer.begin(), longer.end()));
    EXPECT_EQ(tree.size(), 4u);
}

// Covers the refusals: folder calls answer false, while streams and the constructor raise. The
// message texts are checked too, which is why two cases use try and catch.
TEST(DMGWriter, StreamsAndNamesThatCannotBe) {
    qntest::TempDir dir;
    TDMGWriter w(dir.File("e.dmg"), "Recovered Files");
    ASSERT_TRUE(w.CreateFolder("folder", nullptr));
    EXPECT_TRUE(w.CreateFolder("folder", nullptr));  // there already
    EXPECT_FALSE(w.CreateFolder("", nullptr));
    EXPECT_FALSE(w.SetCurrentFolder(""));
    EXPECT_FALSE(w.SetCurrentFolder("nowhere"));
    EXPECT_TRUE(w.SetCurrentFolder("."));
    try {
        w.CreateFileStream("folder", fkData, nullptr, 0, 0);
        ADD_FAILURE() << "a folder's name became a file";
    } catch (const EFCreateError& e) {
        EXPECT_STREQ(e.what(), "Cannot create file \"folder\"");
    }
    // This stream is held open on purpose for the checks that follow. That it opens at all shows
    // the refused attempt above left no stream behind.
    auto s = w.CreateFileStream("a", fkData, nullptr, 0, 0);
    try {
        w.CreateFileStream("b", fkData, nullptr, 0, 0);
        ADD_FAILURE() << "a second stream opened";
    } catch (const EFCreateError& e) {
        EXPECT_STREQ(e.what(), "Too many streams opened");
    }
    char c = 0;
    // The stream only takes writes in order: reading raises, and so does seeking, even to the
    // start.
    EXPECT_THROW(s->Read64(&c, 1), EStreamError);
    EXPECT_THROW(s->Seek64(0, 0), EStreamError);
    // Destroying the stream frees the writer for the next one, and the name refused a moment ago
    // can then be created.
    s.reset();
    EXPECT_NO_THROW(w.CreateFileStream("b", fkData, nullptr, 0, 0));
    EXPECT_THROW(TDMGWriter(dir.File("no/such/folder/x.dmg"), "R"), EFCreateError);
}

TEST(DMGWriter, TheSizeEstimateCoversWhatIsWritten) {
    qntest::TempDir dir;
    const std::string file = dir.File("est.dmg");
    int64_t estimate = 0;
    {
        TDMGWriter w(file, "Recovered Files");
        for (int i = 0; i < 200; ++i) WriteFork(w, "f" + std::to_string(i), fkData, 1000, i);
        // Asked for before Finalize, while the catalog and the other closing structures are still
        // to be written; the estimate has to allow for them.
        estimate = w.EstimateSize(0);
        w.Finalize();
    }
    const int64_t size = static_cast<int64_t>(std::filesystem::file_size(file));
    EXPECT_GE(estimate, size);
    // The estimate may be too high, but by less than 64 KiB, so a wildly generous figure fails as
    // well.
    EXPECT_LT(estimate, size + 64 * 1024);
}

// A catalog of more nodes than the header node maps gets map nodes; a folder
// whose records lie past the nodes the header maps is still found.
TEST(DMGWriter, ALargeCatalogGetsMapNodes) {
    QN_REQUIRE_TOOL("fls");
    QN_REQUIRE_TOOL("icat");
    qntest::TempDir dir;
    const std::string file = dir.File("many.dmg");
    // Names of 255 characters: three files fill a leaf.
    const int files = 100000;
    Bytes probe;
    {
        TDMGWriter w(file, "Recovered Files");
        // With the six digits in front the names come to exactly 255 characters, the longest
        // allowed. The digits run from 100000 to 199999, so each name is distinct within the
        // length kept.
        const std::string pad(249, 'p');
        // The files are empty, so that the catalog grows large without file data alongside.
        for (int i = 0; i < files; ++i) WriteFork(w, std::to_string(100000 + i) + pad, fkData, 0, 0);
        ASSERT_TRUE(w.CreateFolder("probe", nullptr));
        ASSERT_TRUE(w.SetCurrentFolder("probe"));
        probe = WriteFork(w, "inside.bin", fkData, 3000, 11);
        w.Finalize();
    }
    // The catalog alone, read from the image.
    Bytes vhBytes(Sector);
    std::ifstream in(file, std::ios::binary);
    // Sector 66 is the volume header: 64 sectors before the volume and two blocks into it.
    in.seekg(66 * Sector);
    in.read(reinterpret_cast<char*>(vhBytes.data()), Sector);
    const uint32_t catalog = BE32(vhBytes.data() + 272 + 16);
    const uint64_t catalogBytes = BE64(vhBytes.data() + 272);
    Bytes catalogData(catalogBytes);
    in.seekg(static_cast<std::streamoff>((catalog + 64) * Sector));
    in.read(reinterpret_cast<char*>(catalogData.data()), static_cast<std::streamsize>(catalogBytes));
    // A read that came up short would leave the stream in a failed state, and the checks below
    // would then look at zeros.
    ASSERT_TRUE(in.good());
    const uint8_t* header = catalogData.data();
    const uint32_t nodes = BE32(header + 36);
    EXPECT_EQ(uint64_t{nodes} * 4096, catalogBytes);
    // The header node's map has 3840 bytes, or 30720 bits. Only a catalog with more nodes than
    // that needs map nodes, so the test would prove nothing below this figure.
    ASSERT_GT(nodes, 30720u);
    // The first word of a node is its link to the next; in the header node it leads to the first
    // map node, and zero would mean there is none.
    const uint32_t firstMap = BE32(header);
    ASSERT_NE(firstMap, 0u);
    const uint8_t* mapNode = header + static_cast<size_t>(firstMap) * 4096;
    EXPECT_EQ(mapNode[8], 2);
    EXPECT_EQ(BE16(mapNode + 10), 1);
    EXPECT_EQ(BE16(mapNode + 4094), 14);
    // The single record runs from 14 to 4090, which gives a map node 4076 bytes of bits, enough
    // for 32608 more nodes.
    EXPECT_EQ(BE16(mapNode + 4092), 4090);
    // Every node is marked used, the map nodes themselves too.
    size_t set = 0;
    for (size_t i = 248; i < 248 + 3840; ++i) set += static_cast<size_t>(__builtin_popcount(header[i]));
    // Follows the links from map node to map node until a zero link ends the chain.
    for (uint32_t m = firstMap; m != 0; m = BE32(header + static_cast<size_t>(m) * 4096))
        for (size_t i = 14; i < 14 + 4076; ++i)
            set += static_cast<size_t>(__builtin_popcount(header[static_cast<size_t>(m) * 4096 + i]));
    // Equality works both ways: no node is left unmarked, and no bit is set beyond the last node.
    EXPECT_EQ(set, nodes);
    // The probe folder and its file have the last two catalog IDs, so their
    // records sort last: sleuthkit walks the index down to them.
    const std::string folderId = std::to_string(16 + files), fileId = std::to_string(17 + files);
    const std::string listing =
        qntest::RunOrFail("fls -o 64 " + qntest::ShellQuote(file) + " " + folderId);
    EXPECT_NE(listing.find(fileId + ":\tinside.bin"), std::string::npos) << listing;
    const std::string bytes = qntest::RunOrFail("icat -o 64 " + qntest::ShellQuote(file) + " " + fileId);
    EXPECT_TRUE(bytes == std::string(probe.begin(), probe.end()));
}

// On a full file system a write answers a short count and the closing
// write raises: neither passes for success.
TEST(DMGWriter, AFullFileSystemIsNoSuccess) {
    qntest::TempDir dir;
    const std::string mountPoint = dir.File("small");
    std::filesystem::create_directory(mountPoint);
    // Mounting needs privileges that a test run may lack, so the test is skipped then. The limit
    // of 1 MiB is half of what is written below.
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    {
        // The writer has its own scope so that it is gone before the unmount, which is refused
        // while a file there is in use.
        TDMGWriter w(mountPoint + "/full.dmg", "Recovered Files");
        const Bytes data = qntest::RandomBytes(2 << 20, 9);
        auto s = w.CreateFileStream("big", fkData, nullptr, 0, 0);
        const int64_t written = s->Write64(data.data(), static_cast<int64_t>(data.size()));
        // The write reports the shortfall by its count and does not raise, so a caller has to
        // compare the count with what it asked for.
        EXPECT_LT(written, static_cast<int64_t>(data.size()));
        // Closing the stream is expected to pass without raising; the error comes from Finalize,
        // which still has to write the volume's structures.
        s.reset();
        EXPECT_THROW(w.Finalize(), EStreamError);
    }
    ::umount(mountPoint.c_str());
}
