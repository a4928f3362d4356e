// FAT volumes made by mkfs.fat and mtools, some with one small byte patch,
// recovered through the whole session (the whole-item scan or the quick
// scan, the partition search and the file trees) and compared with
// sleuthkit's fls and icat on the same image: healthy volumes whose trees a
// single odd entry used to hide, lower-case short names, damaged chains and
// long names, a volume cut short by its image, and FAT16 on 4096-byte
// sectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <set>

#include "RecoverySupport.h"
#include "engine/files/FatProcessorFixture.h"

using namespace recovery;

namespace {

using fatproc::CandidateFromBoot;
using fatproc::ClusterOffset;
using fatproc::FindEntry;
using fatproc::Le16;
using fatproc::NextCluster;
using fatproc::Put16;

void Put32(Bytes& B, size_t O, uint32_t V) {
    Put16(B, O, uint16_t(V));
    Put16(B, O + 2, uint16_t(V >> 16));
}

// Sets Cluster's link in every FAT copy.
void SetLink(Bytes& Disk, const TFATPartitionInfo& P, uint32_t Cluster, uint32_t Next) {
    for (uint32_t fat : {P.FFirstFat, P.FSecondFat}) {
        if (fat == 0) continue;
        const size_t at = size_t(fat) * 512;
        if (P.IsFAT32())
            Put32(Disk, at + size_t(Cluster) * 4, Next);
        else if (P.IsFAT16())
            Put16(Disk, at + size_t(Cluster) * 2, uint16_t(Next));
        else
            ADD_FAILURE() << "FAT12 links are not patched here";
    }
}

// The N-th cluster (0 first) of the chain from First.
uint32_t ChainCluster(const Bytes& Disk, const TFATPartitionInfo& P, uint32_t First, int N) {
    uint32_t c = First;
    for (int i = 0; i < N; ++i) c = NextCluster(Disk, P, c);
    return c;
}

// Distinct bytes for a file: its name repeated.
Bytes Content(const std::string& Seed, size_t Size) {
    Bytes b(Size);
    for (size_t i = 0; i < Size; ++i) b[i] = uint8_t(Seed[i % Seed.size()] + (i / Seed.size()) % 7);
    return b;
}

struct TImage {
    qntest::TempDir Dir;
    std::string Path;
    Bytes Disk;
    TFATPartitionInfo P;
};

// mkfs.fat Options on Kib KiB, then Fill (mtools commands over the image
// through M, files through Put), read back.
using TPut = std::function<void(const std::string& Path, const Bytes& Data)>;
using TMtools = std::function<void(const std::string& Command)>;
std::unique_ptr<TImage> MakeImage(const std::string& Options, int Kib,
                                  const std::function<void(const TMtools&, const TPut&)>& Fill) {
    auto t = std::make_unique<TImage>();
    t->Path = t->Dir.File("vol.img");
    const std::string img = qntest::ShellQuote(t->Path);
    qntest::RunOrFail("mkfs.fat -C " + Options + " -i 1234ABCD " + img + " " + std::to_string(Kib) + " >/dev/null");
    int n = 0;
    const TMtools m = [&](const std::string& Command) {
        qntest::RunOrFail("MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 " + Command + " -i " + img);
    };
    const TPut put = [&](const std::string& Path, const Bytes& Data) {
        const std::string src = t->Dir.File("src" + std::to_string(n++));
        qntest::WriteFileBytes(src, Data);
        qntest::RunOrFail("MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + qntest::ShellQuote(src) + " " +
                          qntest::ShellQuote("::/" + Path));
    };
    Fill(m, put);
    t->Disk = qntest::ReadFileBytes(t->Path);
    t->P = CandidateFromBoot(t->Disk, 0, 1);
    return t;
}

// fls's entries as path lines.
TPathLines FlsLines(const std::vector<TFlsEntry>& Entries) {
    TPathLines out;
    for (const TFlsEntry& e : Entries) out[e.Path] = std::string(e.Folder ? "d" : "r") + (e.Deleted ? " *" : "");
    return out;
}

// fls's names of deleted short entries begin with "_" where the lost first
// byte was; the engine shows its own stand-in. Both are made "_".
TPathLines Normalised(const TPathLines& Lines) {
    TPathLines out;
    for (const auto& [path, line] : Lines) {
        std::string p = path;
        const size_t base = p.rfind('/') + 1;
        const bool shortName = p.substr(base + 1).find_first_of("abcdefghijklmnopqrstuvwxyz ") == std::string::npos;
        if (line.find('*') != std::string::npos && shortName && p.size() > base + 1) p[base] = '_';
        out[p] = line;
    }
    return out;
}

struct TRecovered {
    std::unique_ptr<TSession> Session;
    TFoundVolume Volume;
    std::map<std::string, TSL_File*> Files;
    std::vector<TFlsEntry> Peer;
};

// The whole-item scan of the image as a drive of the device map, the search
// and the trees; the one volume at Start.
// With Quick, the quick scan in place of the whole-item scan.
TRecovered Recover(TImage& T, int64_t Start = 0, const std::string& PeerImage = "", bool Quick = false) {
    TRecovered r;
    qntest::WriteFileBytes(T.Path, T.Disk);
    r.Session = std::make_unique<TSession>(T.Dir, std::vector<std::string>{"drive 0 " + T.Path +
                                                                           " model=FatRepairs serial=FR-65"});
    EXPECT_GE(r.Session->Physical(), 0);
    if (Quick)
        r.Session->QuickRecover(r.Session->Physical());
    else
        r.Session->FullRecover(r.Session->Physical());
    std::vector<TFoundVolume> volumes = r.Session->Volumes();
    if (volumes.empty() && r.Session->ProcessLayer1()) volumes = r.Session->Volumes();
    EXPECT_EQ(volumes.size(), 1u);
    if (!volumes.empty()) {
        r.Volume = volumes[0];
        if (r.Volume.Root != nullptr) r.Files = FilesByPath(r.Volume.Root);
    }
    r.Peer = Fls(PeerImage.empty() ? T.Path : PeerImage, Start, "fat");
    return r;
}

// Every live file fls lists reads what icat reads, except those whose path
// holds Skip.
void ExpectLiveContents(TRecovered& R, const std::string& Image, const std::string& Skip = {}) {
    int live = 0;
    for (const TFlsEntry& e : R.Peer) {
        if (e.Folder || e.Deleted || (!Skip.empty() && e.Path.find(Skip) != std::string::npos)) continue;
        SCOPED_TRACE(e.Path);
        auto it = R.Files.find(e.Path);
        ASSERT_NE(it, R.Files.end());
        const std::optional<Bytes> ours = R.Session->Read(*it->second, 0);
        ASSERT_TRUE(ours.has_value());
        EXPECT_TRUE(*ours == Icat(Image, 0, e.Address));
        EXPECT_FALSE(it->second->GetCorrupted());
        ++live;
    }
    EXPECT_GT(live, 0);
}

// The fixed root directory of FAT12/16.
size_t RootOffset(const TFATPartitionInfo& P) {
    return (size_t(P.FFirstFat) + size_t(P.FFatSize) * (P.FSecondFat != 0 ? 2 : 1)) * 512;
}

// The short entry of the file at Path (a short name as stored, upper case).
size_t EntryOf(const TImage& T, const std::string& Path) { return FindEntry(T.Disk, T.P, Path).Offset; }

// Thirty small files and a sub-folder in Docs.
void FillDocs(const TMtools& M, const TPut& Put) {
    M("mmd ::/Docs ::/Docs/Sub");
    for (int i = 0; i < 30; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Docs/small%02d.txt", i);
        Put(name, Content(name, 200 + 37 * size_t(i)));
    }
    Put("Docs/Sub/inner.txt", Content("inner", 900));
    Put("Top Level File.txt", Content("top", 3000));
}

}  // namespace

// Healthy volumes and one-entry oddities: the tree equals fls's and every
// live file reads icat's bytes.
TEST(FATRepairs, OneOddEntryCostsOnlyItself) {
    for (const char* tool : {"mkfs.fat", "mcopy", "mmd", "mdel", "fls", "icat"})
        QN_REQUIRE_TOOL(tool);
    struct TRow {
        std::string Name;
        std::string Options;
        int Kib;
        std::function<void(const TMtools&, const TPut&)> Fill;
        std::function<void(TImage&)> Damage;
        std::string Damaged;  // part of the path of the one file whose entry was damaged
        std::function<void(TRecovered&, TImage&)> Check;
    };
    std::vector<TRow> rows;

    // A deleted long name whose pieces Windows left with attribute and name
    // bytes of zero, beside live files.
    for (const std::string kind : {"12", "16"}) {
        rows.push_back(
            {"FAT" + kind + " root with a zeroed deleted long name", "-F " + kind + " -S 512 -s 1 -n ROOTLBL",
             kind == "12" ? 1440 : 8192,
             [](const TMtools& M, const TPut& Put) {
                 Put("Kept Long Name.txt", Content("kept", 1500));
                 Put("Gone Long Name.txt", Content("gone", 700));
                 Put("PLAIN.TXT", Content("plain", 300));
                 M("mdel ::/Gone\\ Long\\ Name.txt");
             },
             [](TImage& T) {
                 const size_t root = RootOffset(T.P);
                 int zeroed = 0;
                 for (size_t o = root; o < ClusterOffset(T.P, 2); o += 32) {
                     uint8_t* e = T.Disk.data() + o;
                     if (e[0] != 0xE5 || e[11] != 0x0F) continue;
                     std::memset(e + 1, 0, 31);
                     ++zeroed;
                 }
                 EXPECT_GT(zeroed, 0);
             },
             "",
             [](TRecovered& R, TImage&) {
                 EXPECT_EQ(Dump(Normalised(TreeLines(R.Volume.Root))), Dump(Normalised(FlsLines(R.Peer))));
             }});
    }

    // A label entry with a cluster and a length; the boot sector's label
    // differs, and the volume is named by the root's.
    rows.push_back({"FAT16 label entry with a cluster", "-F 16 -S 512 -s 1 -n ROOTLBL", 8192,
                    [](const TMtools& M, const TPut& Put) {
                        FillDocs(M, Put);
                    },
                    [](TImage& T) {
                        const size_t root = RootOffset(T.P);
                        ASSERT_EQ(T.Disk[root + 11], 0x08);
                        Put16(T.Disk, root + 26, 3);
                        Put32(T.Disk, root + 28, 4096);
                        std::memcpy(T.Disk.data() + 43, "BOOTLBL    ", 11);
                    },
                    "",
                    [](TRecovered& R, TImage&) {
                        EXPECT_EQ(Dump(TreeLines(R.Volume.Root)), Dump(FlsLines(R.Peer)));
                        EXPECT_TRUE(R.Volume.RootName.ends_with("(ROOTLBL)")) << R.Volume.RootName;
                    }});

    // Names of one case kept in the short entry with the NT case bits.
    rows.push_back({"FAT16 lower-case short names", "-F 16 -S 512 -s 1 -n ROOTLBL", 8192,
                    [](const TMtools&, const TPut& Put) {
                        Put("small00.txt", Content("s0", 100));
                        Put("lower.TXT", Content("lo", 100));
                        Put("UPPER.txt", Content("up", 100));
                        Put("MixedCase.Txt", Content("mc", 100));
                    },
                    [](TImage&) {}, "",
                    [](TRecovered& R, TImage&) {
                        EXPECT_EQ(Dump(TreeLines(R.Volume.Root)), Dump(FlsLines(R.Peer)));
                        EXPECT_EQ(R.Files.count("small00.txt"), 1u);
                    }});

    // The three one-entry damages in Docs' first cluster, on FAT16 and on
    // FAT32 with 512-byte clusters.
    struct TDamage {
        const char* Name;
        std::function<void(uint8_t*)> Patch;
        bool Lost;  // the damaged file itself is not compared
    };
    const TDamage damages[] = {
        {"dates and times 0", [](uint8_t* e) { std::memset(e + 13, 0, 7), std::memset(e + 22, 0, 4); }, false},
        {"size 0xFFFFFFF0", [](uint8_t* e) { e[28] = 0xF0, e[29] = e[30] = e[31] = 0xFF; }, true},
        {"a ? in the name", [](uint8_t* e) { e[3] = '?'; }, true},
    };
    for (const std::string kind : {"16", "32"})
        for (const TDamage& d : damages) {
            auto patch = d.Patch;
            rows.push_back({"FAT" + kind + " " + d.Name, "-F " + kind + " -S 512 -s 1 -n ROOTLBL",
                            kind == "16" ? 16384 : 34000, FillDocs,
                            [patch](TImage& T) { patch(T.Disk.data() + EntryOf(T, "Docs/SMALL05.TXT")); },
                            d.Lost ? "05" : "",
                            [](TRecovered& R, TImage&) {
                                for (int i = 0; i < 30; ++i) {
                                    char name[32];
                                    std::snprintf(name, sizeof name, "Docs/small%02d.txt", i);
                                    if (i != 5) EXPECT_EQ(R.Files.count(name), 1u) << name;
                                }
                                EXPECT_EQ(R.Files.count("Docs/Sub/inner.txt"), 1u);
                            }});
        }

    for (TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        auto t = MakeImage(row.Options, row.Kib, row.Fill);
        row.Damage(*t);
        for (const bool quick : {false, true}) {
            SCOPED_TRACE(quick ? "quick scan" : "whole-item scan");
            TRecovered r = Recover(*t, 0, "", quick);
            ASSERT_NE(r.Volume.Root, nullptr);
            ExpectLiveContents(r, t->Path, row.Damaged);
            row.Check(r, *t);
        }
    }
}

// Damaged chains and long names: marks where the chain cannot be trusted,
// the short name where the long one is not whole.
TEST(FATRepairs, DamagedChainsAndLongNames) {
    for (const char* tool : {"mkfs.fat", "mcopy", "fls", "icat"}) QN_REQUIRE_TOOL(tool);
    const Bytes big = Content("big file", 300000), small = Content("small", 100);
    auto fill = [&](const TMtools&, const TPut& Put) {
        Put("small.bin", small);
        Put("big.bin", big);
        Put("Long File Name Number 1 with spaces.bin", Content("l1", 50));
        Put("Long File Name Number 2 with spaces.bin", Content("l2", 50));
        Put("after.txt", Content("after", 5000));
    };
    const std::string options = "-F 16 -S 512 -s 4 -n CHAINS";
    const uint32_t bpc = 2048;

    {
        SCOPED_TRACE("a chain that loops");
        auto t = MakeImage(options, 16384, fill);
        const uint32_t first = FindEntry(t->Disk, t->P, "BIG.BIN").Cluster;
        SetLink(t->Disk, t->P, ChainCluster(t->Disk, t->P, first, 3), ChainCluster(t->Disk, t->P, first, 1));
        TRecovered r = Recover(*t);
        ASSERT_EQ(r.Files.count("big.bin"), 1u);
        TSL_File& f = *r.Files["big.bin"];
        EXPECT_TRUE(f.GetCorrupted());
        const std::optional<Bytes> ours = r.Session->Read(f, 0);
        ASSERT_TRUE(ours.has_value());
        ASSERT_GE(ours->size(), size_t(4 * bpc));
        // What the chain names before the loop is the file's; nothing after
        // it shows bytes of other clusters.
        EXPECT_TRUE(std::equal(big.begin(), big.begin() + 4 * bpc, ours->begin()));
        EXPECT_TRUE(std::all_of(ours->begin() + 4 * bpc, ours->end(), [](uint8_t b) { return b == 0; }));
        ExpectLiveContents(r, t->Path, "big.bin");
    }
    // The small file's size grown by six clusters (its chain goes on past
    // them), or to just what its chain now names.
    for (const uint32_t grown : {6u, 142u}) {
        SCOPED_TRACE("a chain that runs into another file's, grown by " + std::to_string(grown));
        auto t = MakeImage(options, 16384, fill);
        const TFATPartitionInfo& p = t->P;
        const uint32_t bigFirst = FindEntry(t->Disk, p, "BIG.BIN").Cluster;
        const fatproc::TEntry s = FindEntry(t->Disk, p, "SMALL.BIN");
        ASSERT_EQ(big.size() / bpc, 146u);
        SetLink(t->Disk, p, s.Cluster, ChainCluster(t->Disk, p, bigFirst, 5));
        Put32(t->Disk, s.Offset + 28, uint32_t(small.size() + grown * bpc));
        TRecovered r = Recover(*t);
        ASSERT_EQ(r.Files.count("small.bin"), 1u);
        ASSERT_EQ(r.Files.count("big.bin"), 1u);
        EXPECT_TRUE(r.Files["small.bin"]->GetCrosslinkWithUnknownFile());
        EXPECT_TRUE(r.Files["big.bin"]->GetCrosslinkWithUnknownFile());
        // Both read what their chains name, as icat reads them.
        ExpectLiveContents(r, t->Path);
    }
    for (const bool checksum : {false, true}) {
        SCOPED_TRACE(checksum ? "the top piece's checksum changed" : "the top piece numbered 0x3F");
        auto t = MakeImage(options, 16384, fill);
        const fatproc::TEntry e = FindEntry(t->Disk, t->P, "Long File Name Number 2 with spaces.bin");
        uint8_t* top = t->Disk.data() + e.Offset - 3 * 32;
        ASSERT_EQ(top[0], 0x43);
        if (checksum)
            top[13] = uint8_t(top[13] + 1);
        else
            top[0] = 0x3F;
        const std::string shortName(reinterpret_cast<const char*>(t->Disk.data() + e.Offset), 11);
        const std::string expected = shortName.substr(0, shortName.find(' ') < 8 ? shortName.find(' ') : 8) + "." +
                                     shortName.substr(8, 3);
        TRecovered r = Recover(*t);
        EXPECT_EQ(r.Files.count(expected), 1u) << expected;
        for (const auto& [path, file] : r.Files) EXPECT_FALSE(path.starts_with("Long File Name Number 2 wi")) << path;
        EXPECT_EQ(r.Files.count("Long File Name Number 1 with spaces.bin"), 1u);
    }
}

// An image one sector shorter than its boot sector says: the volume from its
// own boot sector at the image's start, every file inside the image as icat
// reads it on the whole image, the file that ran into the cut marked.
TEST(FATRepairs, VolumeCutShortByOneSector) {
    for (const char* tool : {"mkfs.fat", "mcopy", "mmd", "mdir", "fls", "icat"}) QN_REQUIRE_TOOL(tool);
    auto t = MakeImage("-F 16 -S 512 -s 1 -n CUTVOL", 4096, [](const TMtools& M, const TPut& Put) {
        M("mmd ::/Docs");
        Put("a.txt", Content("a", 1000));
        Put("Docs/b.txt", Content("b", 3000));
    });
    // A last file that takes every free cluster, up to the volume's end.
    const std::string free = qntest::RunOrFail("MTOOLS_SKIP_CHECK=1 mdir -i " + qntest::ShellQuote(t->Path) + " ::");
    const size_t at = free.find(" bytes free");
    ASSERT_NE(at, std::string::npos) << free;
    std::string digits = free.substr(free.rfind('\n', at) + 1, at - free.rfind('\n', at) - 1);
    digits.erase(std::remove_if(digits.begin(), digits.end(), [](char c) { return !std::isdigit(uint8_t(c)); }),
                 digits.end());
    const Bytes last = Content("last", std::stoul(digits));
    qntest::WriteFileBytes(t->Dir.File("last.src"), last);
    qntest::RunOrFail("MTOOLS_SKIP_CHECK=1 mcopy -i " + qntest::ShellQuote(t->Path) + " " +
                      qntest::ShellQuote(t->Dir.File("last.src")) + " ::/last.bin");
    const std::string whole = t->Dir.File("whole.img");
    qntest::RunOrFail("cp " + qntest::ShellQuote(t->Path) + " " + qntest::ShellQuote(whole));
    t->Disk = qntest::ReadFileBytes(t->Path);
    ASSERT_EQ(Le16(t->Disk, 19), t->Disk.size() / 512);
    t->Disk.resize(t->Disk.size() - 512);

    TRecovered r = Recover(*t, 0, whole);
    ASSERT_NE(r.Volume.Root, nullptr);
    EXPECT_EQ(r.Volume.RootName, "1 FAT16(CUTVOL)");
    auto* volume = dynamic_cast<TSR_FATVolume*>(r.Volume.Volume);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->FSecondCluster, uint32_t(t->P.FSecondClust)) << "the volume at its true start";
    EXPECT_EQ(Dump(TreeLines(r.Volume.Root)), Dump(FlsLines(r.Peer)));
    for (const TFlsEntry& e : r.Peer) {
        if (e.Folder) continue;
        SCOPED_TRACE(e.Path);
        ASSERT_EQ(r.Files.count(e.Path), 1u);
        TSL_File& f = *r.Files[e.Path];
        const std::optional<Bytes> ours = r.Session->Read(f, 0);
        const Bytes peer = Icat(whole, 0, e.Address);
        if (e.Path == "last.bin") {
            // Its last cluster lay in the sector cut off.
            EXPECT_TRUE(f.GetCorrupted());
            if (ours.has_value()) {
                ASSERT_LE(ours->size(), peer.size());
                const size_t kept = std::min(ours->size(), peer.size() - peer.size() % 512 - 512);
                EXPECT_TRUE(std::equal(peer.begin(), peer.begin() + std::ptrdiff_t(kept), ours->begin()));
            }
        } else {
            ASSERT_TRUE(ours.has_value());
            EXPECT_TRUE(*ours == peer);
            EXPECT_FALSE(f.GetCorrupted());
        }
    }
}

// A FAT16 volume on a disk of 4096-byte sectors: the quick scan of the
// volume item gives the tree the whole-disk scan gives, and fls gives.
TEST(FATRepairs, FourKilobyteSectorsOnTheLiveVolumePath) {
    for (const char* tool : {"mkfs.fat", "mcopy", "mmd", "fls"}) QN_REQUIRE_TOOL(tool);
    auto t = MakeImage("-F 16 -S 4096 -s 1 -n K4VOL", 32768, [](const TMtools& M, const TPut& Put) {
        M("mmd ::/Docs ::/Docs/Sub");
        Put("Read Me.txt", Content("readme", 5000));
        Put("Docs/Report One.txt", Content("r1", 9000));
        Put("Docs/Sub/deep.bin", Content("deep", 20000));
    });
    const Bytes volume = qntest::ReadFileBytes(t->Path);
    constexpr uint32_t Start = 256;  // in 4096-byte sectors
    const uint32_t count = uint32_t(volume.size() / 4096);
    Bytes disk((size_t(Start) + count + 64) * 4096, 0);
    std::copy(volume.begin(), volume.end(), disk.begin() + std::ptrdiff_t(Start) * 4096);
    uint8_t* entry = disk.data() + 446;
    entry[4] = 0x06;
    Put32(disk, 446 + 8, Start);
    Put32(disk, 446 + 12, count);
    Put16(disk, 510, 0xAA55);
    const std::string image = t->Dir.File("disk4k.img");
    qntest::WriteFileBytes(image, disk);
    const std::vector<std::string> map{"drive 0 " + image + " sector=4096 model=Fat4K serial=FR-4K"};
    const TPathLines peer = FlsLines(Fls(t->Path, 0, "fat"));

    TPathLines live, whole;
    {
        TSession s(t->Dir, map);
        const int32_t item = s.VolumeAt(Start);
        ASSERT_GE(item, 0);
        s.QuickRecover(item);
        const std::vector<TFoundVolume> volumes = s.Volumes();
        ASSERT_EQ(volumes.size(), 1u);
        ASSERT_NE(volumes[0].Root, nullptr);
        live = TreeLines(volumes[0].Root);
    }
    {
        TSession s(t->Dir, map);
        s.FullRecover(s.Physical());
        std::vector<TFoundVolume> volumes = s.Volumes();
        if (volumes.empty() && s.ProcessLayer1()) volumes = s.Volumes();
        ASSERT_EQ(volumes.size(), 1u);
        ASSERT_NE(volumes[0].Root, nullptr);
        whole = TreeLines(volumes[0].Root);
    }
    EXPECT_EQ(Dump(live), Dump(whole));
    EXPECT_EQ(Dump(live), Dump(peer));
}
