// What the FAT processor tests share: a scanned FAT image, its candidate
// record read from the boot sector, the tree the processor builds, and the
// tree as path lines.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/QnBaseClasses.h"
#include "engine/files/QnFATProcessor.h"
#include "engine/files/QnFilesFSNodes.h"
#include "engine/scan/QnScanResult.h"
#include "platform/CodePages.h"
#include "support/TestSupport.h"

namespace fatproc {

using Bytes = std::vector<uint8_t>;

// Builds the value from single bytes, so the offset needs no alignment and the host's byte order
// does not matter: the bytes 34 12 give 0x1234. The caller keeps o + 1 inside b.
inline uint16_t Le16(const Bytes& b, size_t o) { return uint16_t(b[o] | (b[o + 1] << 8)); }
inline uint32_t Le32(const Bytes& b, size_t o) { return uint32_t(Le16(b, o)) | (uint32_t(Le16(b, o + 2)) << 16); }

// The candidate record of the volume whose boot sector is at Start, as the
// partition search fills it.
inline TFATPartitionInfo CandidateFromBoot(const Bytes& Disk, uint32_t Start = 0, int32_t Number = 0) {
    // Start counts 512-byte sectors, whatever sector size the boot record states; every field
    // offset below is added to this byte position.
    const size_t b = size_t(Start) * 512;
    TFATPartitionInfo p;
    const uint32_t bps = Le16(Disk, b + 11), spc = Disk[b + 13], reserved = Le16(Disk, b + 14), fats = Disk[b + 16];
    const uint32_t rootEntries = Le16(Disk, b + 17);
    // The 16-bit sector count is zero when the volume has too many sectors for it; the 32-bit
    // count at 32 then holds the number.
    uint32_t total = Le16(Disk, b + 19);
    if (total == 0) total = Le32(Disk, b + 32);
    uint32_t fatSize = Le16(Disk, b + 22);
    // FAT32 leaves the 16-bit FAT size zero, and that alone decides the kind here. The wide FAT
    // size and the root cluster are then read from offsets that mean something else on FAT12 and
    // FAT16.
    const bool fat32 = fatSize == 0;
    if (fat32) fatSize = Le32(Disk, b + 36);
    // Rounded up to whole sectors: 512 entries of 32 bytes take 32 sectors of 512. FAT32 has no
    // fixed root, so 0 entries give 0 sectors.
    const uint32_t rootSectors = (rootEntries * 32 + bps - 1) / bps;
    const uint32_t data = reserved + fats * fatSize + rootSectors;
    const uint32_t clusters = (total - data) / spc;
    p.FPartitionNumber = Number;
    p.FVolumeStart = Start;
    p.FVolumeSize = total;
    p.FFirstFat = Start + reserved;
    // Zero stands for a volume with a single FAT; ReadEntries relies on that to find where the
    // fixed root begins.
    p.FSecondFat = fats > 1 ? Start + reserved + fatSize : 0;
    p.FFatSize = fatSize;
    p.FSectPerClust = spc;
    while ((1u << p.FSectPerClust_Log2) < spc) ++p.FSectPerClust_Log2;
    p.FSecondClust = Start + data;
    // Cluster numbers begin at 2, so this is one past the highest valid number: 100 data clusters
    // are numbered 2 to 101 and give 102. Range checks therefore use "less than".
    p.FTotalClusters = clusters + 2;
    // The kind goes by the cluster count without the added 2: from 4085 on it is FAT16. Below that
    // neither kind flag is set, which NextCluster takes to mean 12-bit links.
    p.FFlags = FAT_PRT_USE_FAT1 | FAT_PRT_USE_FAT2 | 0x02 |
               (fat32 ? FAT_PRT_FAT32 : clusters >= 4085 ? FAT_PRT_FAT16 : 0);
    p.FBoot.Sector = Start;
    p.FBoot.SectPerCluster = uint8_t(spc);
    p.FBoot.ReservedSectors = uint16_t(reserved);
    p.FBoot.Root = fat32 ? Le32(Disk, b + 44) : 0;
    p.FBoot.SectorsPerFAT = fatSize;
    p.FBoot.NofFAT = uint8_t(fats);
    p.FBoot.SectorsCnt = total;
    return p;
}

inline std::unique_ptr<TScanResult> Scan(const Bytes& Disk) {
    auto r = NewStatic<TScanResult>();
    TMemoryStream64 stream(Disk);
    r->Scan(uint32_t(Disk.size() / 512), 512, {7}, "disk", 0xF8, false, stream, true, true, {}, nullptr, {}, 0,
            0xFFFFFFFF);
    return r;
}

// Files owns the tree and Volumes only points into it, so the pointers hold just as long as Files
// does. Moving a TBuilt keeps them valid, because the root stays at its place on the heap.
struct TBuilt {
    std::unique_ptr<TStaticRoot> Files = NewStatic<TStaticRoot>();
    std::vector<TSR_FATVolume*> Volumes;
};

// The stream lives only for this call, so reading a file's content later needs a new one, as
// ReadContent makes. Without a Cancel flag from the caller, a local one that starts false is
// passed.
inline TBuilt Build(const Bytes& Disk, TScanResult& ScanResult, const std::vector<TFATPartitionInfo>& Candidates,
                    const TFATProcessorOptions& Options = {}, const TEngineProgress& Progress = {},
                    bool* Cancel = nullptr) {
    TBuilt out;
    TMemoryStream64 stream(Disk);
    bool cancel = false;
    TFATProcessor processor;
    processor.ProcessFATPartitions(out.Files.get(), &stream, &ScanResult, Candidates, Options, Progress,
                                   Cancel != nullptr ? *Cancel : cancel);
    // A child of another class leaves a null pointer, so an index in Volumes is also the child's
    // index in the root.
    for (int32_t i = 0; i < out.Files->GetChildrensCount(); ++i)
        out.Volumes.push_back(dynamic_cast<TSR_FATVolume*>(out.Files->GetChildren(i)));
    return out;
}

// A node that is neither folder nor file gets an empty name.
inline std::string Name(TStaticLeaf* Node) {
    WideString n;
    if (auto* f = dynamic_cast<TST_Folder*>(Node)) f->GetName(n);
    if (auto* f = dynamic_cast<TSL_File*>(Node)) f->GetName(n);
    return Utf16ToUtf8(n);
}

// One line per node below Folder: "d " or "r ", "* " when deleted, the path.
inline void Paths(TST_Folder* Folder, const std::string& Prefix, std::map<std::string, std::string>& Out) {
    // Parents are entered before their children. The map is keyed by path, so of two nodes with
    // the same path, say a live and a deleted file, the later one replaces the earlier.
    for (int32_t i = 0; i < Folder->GetChildrensCount(); ++i) {
        TStaticLeaf* c = Folder->GetChildren(i);
        const std::string path = Prefix + Name(c);
        if (auto* f = dynamic_cast<TST_Folder*>(c)) {
            Out[path] = std::string("d") + (f->GetDeleted() ? " *" : "");
            Paths(f, path + "/", Out);
        } else if (auto* file = dynamic_cast<TSL_File*>(c)) {
            Out[path] = std::string("r") + (file->GetDeleted() ? " *" : "");
        }
    }
}

// The same lines from sleuthkit's "fls -r -p" output, without its virtual
// entries and the volume label.
inline std::map<std::string, std::string> FlsPaths(const std::string& Output) {
    std::map<std::string, std::string> out;
    std::istringstream lines(Output);
    std::string line;
    while (std::getline(lines, line)) {
        // The tab parts the type, mark and address from the path: "r/r * 5:", a tab and "a.txt"
        // become "r *" under "a.txt". Lines without a tab carry no entry.
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line[0] == 'v' || line[0] == 'V') continue;
        const std::string path = line.substr(tab + 1);
        if (path.find("(Volume Label Entry)") != std::string::npos) continue;
        // The mark counts only before the tab, so a live file with " * " in its own name is not
        // taken for deleted.
        const bool deleted = line.find(" * ") != std::string::npos && line.find(" * ") < tab;
        out[path] = std::string(line[0] == 'd' ? "d" : "r") + (deleted ? " *" : "");
    }
    return out;
}

// The map's order makes the text depend on its content alone, so equal trees give equal strings
// and a failed comparison shows readable lines.
inline std::string Dump(const std::map<std::string, std::string>& M) {
    std::string s;
    for (const auto& [k, v] : M) s += v + " " + k + "\n";
    return s;
}

// Every file node below Folder by path.
inline void FilesByPath(TST_Folder* Folder, const std::string& Prefix, std::map<std::string, TSL_FATFile*>& Out) {
    // Folders are only passed through, and files of other classes are left out. The pointers
    // belong to the tree, and a repeated path keeps the last file.
    for (int32_t i = 0; i < Folder->GetChildrensCount(); ++i) {
        TStaticLeaf* c = Folder->GetChildren(i);
        if (auto* f = dynamic_cast<TST_Folder*>(c)) FilesByPath(f, Prefix + Name(c) + "/", Out);
        if (auto* file = dynamic_cast<TSL_FATFile*>(c)) Out[Prefix + Name(c)] = file;
    }
}

inline Bytes ReadContent(TSL_FATFile& File, const Bytes& Disk) {
    auto s = File.GetDataStream(0, new TMemoryStream64(Disk), true, 0, 0, 512);
    Bytes out(size_t(File.GetFileSize()));
    // An empty file is not read at all, and a negative result counts as nothing read. A short read
    // therefore shows as fewer bytes than the file size, not as padding.
    const int64_t got = out.empty() ? 0 : s->Read64(out.data(), int64_t(out.size()));
    out.resize(size_t(std::max<int64_t>(got, 0)));
    return out;
}

}  // namespace fatproc

namespace fatproc {

// One entry of a folder on the image, for damaging it in place.
struct TEntry {
    std::string Name;  // the long name when there is one
    uint32_t Cluster = 0;
    uint8_t Attr = 0;
    size_t Offset = 0;  // of the short entry in the image
};

// The FAT1 link of Cluster.
inline uint32_t NextCluster(const Bytes& Disk, const TFATPartitionInfo& P, uint32_t Cluster) {
    const size_t fat = size_t(P.FFirstFat) * 512;
    // The top four bits of a FAT32 link are reserved and not part of the cluster number.
    if (P.IsFAT32()) return Le32(Disk, fat + Cluster * 4) & 0x0FFFFFFF;
    if (P.IsFAT16()) return Le16(Disk, fat + Cluster * 2);
    // Two 12-bit links share three bytes. Cluster 4 starts at byte 6 and takes the low 12 bits,
    // cluster 5 at byte 7 and takes the high 12.
    const uint16_t v = Le16(Disk, fat + Cluster * 3 / 2);
    return Cluster & 1 ? v >> 4 : v & 0xFFF;
}

// Cluster must be at least 2, as the subtraction is unsigned. With cluster 2 at sector 100 and 4
// sectors per cluster, cluster 5 is at sector 112, byte 57344.
inline size_t ClusterOffset(const TFATPartitionInfo& P, uint32_t Cluster) {
    return (size_t(P.FSecondClust) + size_t(Cluster - 2) * P.FSectPerClust) * 512;
}

// The live entries of the folder at Cluster (0: the root), "." and ".." left out.
inline std::vector<TEntry> ReadEntries(const Bytes& Disk, const TFATPartitionInfo& P, uint32_t Cluster) {
    std::vector<std::pair<size_t, size_t>> spans;  // image offset, bytes
    if (Cluster == 0 && !P.IsFAT32()) {
        // The fixed root of FAT12 and FAT16 lies between the last FAT and cluster 2.
        const size_t rootStart = (size_t(P.FFirstFat) + size_t(P.FFatSize) * (P.FSecondFat ? 2 : 1)) * 512;
        spans.emplace_back(rootStart, size_t(P.FSecondClust) * 512 - rootStart);
    } else {
        uint32_t c = Cluster == 0 ? P.FBoot.Root : Cluster;
        // An end mark or a wild link fails the range check; the count n ends a chain that loops.
        for (uint32_t n = 0; c >= 2 && c < P.FTotalClusters && n < P.FTotalClusters; ++n) {
            spans.emplace_back(ClusterOffset(P, c), size_t(P.FSectPerClust) * 512);
            c = NextCluster(Disk, P, c);
        }
    }
    std::vector<TEntry> out;
    // Kept outside the loop over spans, so a long name may begin in one cluster and end in the
    // next.
    std::u16string lfn;
    for (auto [at, size] : spans)
        for (size_t o = at; o + 32 <= at + size; o += 32) {
            const uint8_t* e = Disk.data() + o;
            // A zero first byte ends the whole folder, so later spans are not read either.
            if (e[0] == 0) return out;
            // Name pieces gathered so far are dropped, or they would stick to the next live entry.
            if (e[0] == 0xE5) {
                lfn.clear();
                continue;
            }
            if (e[11] == 0x0F) {
                std::u16string piece;
                // The 13 UTF-16 units of a long-name entry lie in three groups, with other fields
                // between them; 0 ends the name and 0xFFFF pads it.
                for (size_t k : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) {
                    const char16_t ch = char16_t(e[k] | (e[k + 1] << 8));
                    if (ch == 0 || ch == 0xFFFF) break;
                    piece.push_back(ch);
                }
                // The last piece of a name is stored first, so each further piece goes in front.
                lfn = piece + lfn;
                continue;
            }
            TEntry t;
            if (!lfn.empty()) {
                t.Name = Utf16ToUtf8(lfn);
            } else {
                // Padding spaces are cut: "README  TXT" gives README.TXT. For a part of spaces
                // only, the search gives npos, npos + 1 wraps to 0, and everything is erased.
                std::string n(reinterpret_cast<const char*>(e), 8), x(reinterpret_cast<const char*>(e + 8), 3);
                n.erase(n.find_last_not_of(' ') + 1);
                x.erase(x.find_last_not_of(' ') + 1);
                t.Name = x.empty() ? n : n + "." + x;
            }
            lfn.clear();
            t.Cluster = (uint32_t(Le16(Disk, o + 20)) << 16) | Le16(Disk, o + 26);
            t.Attr = e[11];
            t.Offset = o;
            // Only the dot entries are filtered here; a volume label stays in the list and is told
            // by Attr.
            if (e[0] != '.') out.push_back(t);
        }
    return out;
}

// The entry at Path ("a/b/c"); fails the test when there is none.
inline TEntry FindEntry(const Bytes& Disk, const TFATPartitionInfo& P, const std::string& Path) {
    uint32_t folder = 0;
    std::string rest = Path;
    for (;;) {
        const size_t slash = rest.find('/');
        const std::string name = rest.substr(0, slash);
        TEntry found;
        bool have = false;
        // Names are compared exactly, case included, and the last of several equal names wins.
        for (const TEntry& e : ReadEntries(Disk, P, folder))
            if (e.Name == name) found = e, have = true;
        // The expectation records a failure without stopping the test, so the caller still gets an
        // entry: a default one with cluster and offset 0.
        EXPECT_TRUE(have) << Path;
        if (!have || slash == std::string::npos) return found;
        folder = found.Cluster;
        rest = rest.substr(slash + 1);
    }
}

inline void Put16(Bytes& B, size_t O, uint16_t V) {
    B[O] = uint8_t(V);
    B[O + 1] = uint8_t(V >> 8);
}

// Points the ".." entry of the folder at Cluster at Parent.
inline void SetDotDot(Bytes& Disk, const TFATPartitionInfo& P, uint32_t Cluster, uint32_t Parent) {
    // The ".." entry is the second in a folder's first cluster, right after ".", hence the 32
    // bytes.
    const size_t o = ClusterOffset(P, Cluster) + 32;
    Put16(Disk, o + 26, uint16_t(Parent));
    Put16(Disk, o + 20, uint16_t(Parent >> 16));
}

// Clears the data only and leaves the FAT links alone. In a folder's cluster the zeros read as the
// end of the folder.
inline void ZeroCluster(Bytes& Disk, const TFATPartitionInfo& P, uint32_t Cluster) {
    std::fill_n(Disk.begin() + std::ptrdiff_t(ClusterOffset(P, Cluster)), size_t(P.FSectPerClust) * 512, 0);
}

}  // namespace fatproc
