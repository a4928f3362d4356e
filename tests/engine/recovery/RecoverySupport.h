// What the whole-recovery tests share: the disks tools/make_recovery_disks.py
// builds (made once per test program), their manifest, a recovery session
// over a drive of the device map run through TEngine, the recovered trees as
// path lines, and the readings of the peer tools (sleuthkit, ntfsundelete).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/EngineTestSupport.h"
#include "engine/QnEngine.h"
#include "engine/QnFilesProcessors.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/files/QnFilesFSNodes.h"
#include "engine/partitions/QnPartitionCandidates.h"
#include "platform/CodePages.h"
#include "support/TestSupport.h"

namespace recovery {

using Bytes = std::vector<uint8_t>;

// ---- the disks and their manifest ----

struct TItem {
    std::string Path;
    bool Folder = false;
    bool Deleted = false;
    int64_t Size = 0;
    std::string Sha256;
    std::map<std::string, std::string> Streams;  // name -> SHA-256
};

struct TVolume {
    std::string Fs;  // FAT12, FAT16, FAT32, NTFS, HFS, HFS+
    int64_t Start = 0, Sectors = 0;
    std::string Label;
    std::vector<TItem> Items;
};

struct TDisk {
    std::string Image;  // full path
    std::string Table;  // dos, gpt, apm, none
    int64_t Sectors = 0;
    std::vector<TVolume> Volumes;
};

struct TDisks {
    std::string Folder;
    bool NtfsFilled = false;
    std::vector<TDisk> Disks;
    std::string Error;  // why the disks could not be made

    const TDisk* Find(const std::string& Name) const {
        for (const TDisk& d : Disks)
            if (d.Image == Folder + "/" + Name) return &d;
        return nullptr;
    }
};

// The builder's line form of the manifest: "disk", "volume", "item" and
// "stream" lines, fields separated by tabs.
inline void ReadManifest(const std::string& File, TDisks& Out) {
    std::ifstream in(File);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string s; std::getline(fields, s, '\t');) f.push_back(s);
        if (f.empty()) continue;
        if (f[0] == "ntfs_filled") Out.NtfsFilled = f.at(1) == "1";
        if (f[0] == "disk") Out.Disks.push_back({Out.Folder + "/" + f.at(1), f.at(2), std::stoll(f.at(3)), {}});
        if (f[0] == "volume")
            Out.Disks.back().Volumes.push_back({f.at(1), std::stoll(f.at(2)), std::stoll(f.at(3)), f.at(4), {}});
        if (f[0] == "item")
            Out.Disks.back().Volumes.back().Items.push_back(
                {f.at(5), f.at(1) == "dir", f.at(2) == "1", std::stoll(f.at(3)), f.at(4), {}});
        if (f[0] == "stream") Out.Disks.back().Volumes.back().Items.back().Streams[f.at(1)] = f.at(3);
    }
}

// The disk Image ("mbr.img", "gpt.img", "hfs.img", "hfsplus.img") with its
// manifest, made on first use (each disk alone: the builder gives every disk
// a seed of its own) and kept until the program ends.
inline const TDisks& Disks(const std::string& Image) {
    static std::map<std::string, std::pair<std::unique_ptr<qntest::TempDir>, TDisks>> made;
    auto& [dir, d] = made[Image];
    if (dir) return d;
    dir = std::make_unique<qntest::TempDir>();
    d.Folder = dir->Path();
    const qntest::CommandResult run =
        qntest::Run("python3 " + qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tools/make_recovery_disks.py") +
                    " " + qntest::ShellQuote(dir->Path()) + " --seed 46 --only " + Image.substr(0, Image.find('.')));
    if (run.ExitCode != 0) {
        d.Error = run.Output;
        return d;
    }
    ReadManifest(dir->File("manifest.txt"), d);
    if (d.Find(Image) == nullptr) d.Error = "the builder made no " + Image;
    return d;
}

// Skips without the tools; fails when the disk could not be made.
#define QN_REQUIRE_RECOVERY_DISK(Image)                                                                      \
    do {                                                                                                     \
        for (const char* tool : {"python3", "sfdisk", "sgdisk", "mkfs.fat", "mcopy", "mdel", "mdeltree",      \
                                 "mkntfs", "hformat", "hcopy", "hdel", "xorriso", "fls", "icat"})              \
            QN_REQUIRE_TOOL(tool);                                                                           \
        ASSERT_TRUE(::recovery::Disks(Image).Error.empty()) << ::recovery::Disks(Image).Error;               \
    } while (0)

// ---- a session over a drive of the device map ----

// The tree paths of a volume: "d " or "r ", then "* " when deleted, then
// the path below the volume's root ("a/b").
using TPathLines = std::map<std::string, std::string>;

struct TFoundVolume {
    TSR_Volume* Volume = nullptr;
    TST_Folder* Root = nullptr;
    std::string RootName;
};

class TSession {
public:
    // Lines: the device map (the image's drive line and any more).
    TSession(const qntest::TempDir& Dir, const std::vector<std::string>& Lines)
        : FMap(Dir, Lines), FProcessors(EngineFilesProcessors()) {
        Engine = NewStatic<TEngine>();
        Engine->EnumerateDrives(nullptr);
    }

    TDrives& Drives() const { return *Engine->GetDrives(); }
    // The position of the drive, -1 when there is none.
    int32_t Physical() const {
        for (int32_t i = 0; i < Drives().GetCount(); ++i)
            if (Drives().GetItemType(i) == INDEX_PHYSICAL) return i;
        return -1;
    }
    // The position of the partition-map volume starting at Start on the drive.
    int32_t VolumeAt(int64_t Start) const {
        for (int32_t i = 0; i < Drives().GetCount(); ++i)
            if (auto* v = dynamic_cast<TSL_SimpleVolume*>(Drives().GetItem(i)); v != nullptr && v->VolumeStart == Start)
                return i;
        return -1;
    }

    // The quick scan of item Index, the partition search and the file-tree
    // step; the files root then holds the volumes.
    void QuickRecover(int32_t Index) {
        bool cancelled = true;
        QuickResult = Engine->QuickScanDrive(Drives().GetItemIdByIndex(Index), cancelled, {}, {}, nullptr, {});
        ASSERT_EQ(QuickResult, qsdrOk);
        ASSERT_FALSE(cancelled);
        SearchAndProcess(Index);
    }
    // The whole-item scan, then the same.
    void FullRecover(int32_t Index) {
        bool cancelled = true;
        ASSERT_TRUE(Engine->ScanDrive(Drives().GetItemIdByIndex(Index), cancelled, {}, nullptr, {}));
        ASSERT_FALSE(cancelled);
        SearchAndProcess(Index);
    }
    void SearchAndProcess(int32_t Index) {
        Item = Index;
        Engine->SearchPartitions(nullptr, nullptr, {});
        bool cancelled = true;
        Processed = Engine->ProcessPartitions(cancelled, {});
        EXPECT_FALSE(cancelled);
    }

    // The selected candidates of the last search.
    std::vector<TSR_Partition*> Selected() const {
        std::vector<TSR_Partition*> out;
        const TSR_PartitionsList* list = Engine->GetPartitions()->PartitionsList();
        for (int32_t i = 0; list != nullptr && i < list->PartitionsCount(); ++i)
            if (TSR_Partition* p = list->GetPartitions(i); p != nullptr && p->GetSelected()) out.push_back(p);
        return out;
    }
    // The layer-1 candidates of the last search.
    std::vector<TSR_Partition*> Layer1() const {
        std::vector<TSR_Partition*> out;
        const TSR_PartitionsList* list = Engine->GetPartitions()->PartitionsList();
        for (int32_t i = 0; list != nullptr && i < list->PartitionsCount(); ++i)
            if (TSR_Partition* p = list->GetPartitions(i); p != nullptr && (p->Layer() & (1 << plLayer1)) != 0)
                out.push_back(p);
        return out;
    }
    // What the user does after a whole-scan search: keeps the layer-1
    // candidates and builds their trees. False when there are none.
    bool ProcessLayer1() {
        const std::vector<TSR_Partition*> layer1 = Layer1();
        if (layer1.empty()) return false;
        for (TSR_Partition* p : layer1) p->SetSelected(true);
        bool cancelled = true;
        Processed = Engine->ProcessPartitions(cancelled, {});
        EXPECT_FALSE(cancelled);
        return true;
    }
    std::vector<TFoundVolume> Volumes() const {
        std::vector<TFoundVolume> out;
        TFiles* files = Engine->GetFiles();
        for (int32_t i = 0; files != nullptr && i < files->GetVolumesCount(); ++i) {
            TFoundVolume v;
            v.Volume = files->GetVolume(i);
            v.Root = v.Volume->GetRootFolder();
            if (v.Root != nullptr) {
                WideString name;
                v.Root->GetName(name);
                v.RootName = Utf16ToUtf8(name);
            }
            out.push_back(v);
        }
        return out;
    }

    // A stream of a recovered file, read through the drive item the tree
    // came from; nullopt when the read raised.
    std::optional<Bytes> Read(TSL_File& File, int32_t Stream, std::string* Error = nullptr) const {
        try {
            auto s = File.GetDataStream(Stream, new TDiskStream(&Drives(), Item), true, 0, 0, 512);
            if (!s) return std::nullopt;
            Bytes out(size_t(std::max<int64_t>(File.GetDataStreamSize(Stream), 0)));
            int64_t got = 0;
            while (got < int64_t(out.size())) {
                const int64_t n = s->Read64(out.data() + got, int64_t(out.size()) - got);
                if (n <= 0) break;
                got += n;
            }
            out.resize(size_t(got));
            return out;
        } catch (const std::exception& e) {
            if (Error != nullptr) *Error = e.what();
            return std::nullopt;
        }
    }

    std::unique_ptr<TEngine> Engine;
    int32_t Item = -1;
    TQuickScanDriveResult QuickResult = qsdrDriveNotFound;
    bool Processed = false;

private:
    enginetest::TDeviceMapScope FMap;
    enginetest::TProcessorsScope FProcessors;
};

inline std::string NodeName(TStaticLeaf* Node) {
    WideString n;
    if (auto* f = dynamic_cast<TST_Folder*>(Node)) f->GetName(n);
    if (auto* f = dynamic_cast<TSL_File*>(Node)) f->GetName(n);
    return Utf16ToUtf8(n);
}

// Every folder and file below Root by path, without recursion.
inline void Walk(TST_Folder* Root, const std::function<void(const std::string&, TStaticLeaf*)>& Visit) {
    std::vector<std::pair<TST_Folder*, std::string>> stack{{Root, ""}};
    while (!stack.empty()) {
        auto [folder, prefix] = stack.back();
        stack.pop_back();
        for (int32_t i = 0; i < folder->GetChildrensCount(); ++i) {
            TStaticLeaf* c = folder->GetChildren(i);
            const std::string path = prefix + NodeName(c);
            Visit(path, c);
            if (auto* f = dynamic_cast<TST_Folder*>(c)) stack.emplace_back(f, path + "/");
        }
    }
}

inline TPathLines TreeLines(TST_Folder* Root) {
    TPathLines out;
    Walk(Root, [&](const std::string& path, TStaticLeaf* node) {
        if (auto* f = dynamic_cast<TST_Folder*>(node)) out[path] = std::string("d") + (f->GetDeleted() ? " *" : "");
        if (auto* f = dynamic_cast<TSL_File*>(node)) out[path] = std::string("r") + (f->GetDeleted() ? " *" : "");
    });
    return out;
}

inline std::map<std::string, TSL_File*> FilesByPath(TST_Folder* Root) {
    std::map<std::string, TSL_File*> out;
    Walk(Root, [&](const std::string& path, TStaticLeaf* node) {
        if (auto* f = dynamic_cast<TSL_File*>(node)) out[path] = f;
    });
    return out;
}

inline std::string Dump(const TPathLines& Lines) {
    std::string s;
    for (const auto& [k, v] : Lines) s += v + " " + k + "\n";
    return s;
}

// ---- the peers ----

// One line of "fls -r -p": the entry's address (inode, or inode-type-id
// for NTFS), its path, and its marks.
struct TFlsEntry {
    std::string Address;
    std::string Path;
    std::string Stream;  // an NTFS named stream's name ("file:name" lines)
    bool Folder = false, Deleted = false, Realloc = false;
};

inline std::vector<TFlsEntry> Fls(const std::string& Image, int64_t Offset, const std::string& Type = "") {
    std::vector<TFlsEntry> out;
    std::istringstream lines(qntest::RunOrFail("fls -r -p " + (Type.empty() ? "" : "-f " + Type + " ") + "-o " +
                                               std::to_string(Offset) + " " + qntest::ShellQuote(Image)));
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line[0] == 'v' || line[0] == 'V') continue;
        std::istringstream head(line.substr(0, tab));
        std::string type, addr;
        head >> type >> addr;
        TFlsEntry e;
        e.Folder = type[2] == 'd';
        e.Deleted = addr == "*";
        if (e.Deleted) head >> addr;
        std::string rest;
        head >> rest;
        e.Realloc = rest == "(realloc)";
        if (!addr.empty() && addr.back() == ':') addr.pop_back();
        e.Address = addr;
        e.Path = line.substr(tab + 1);
        if (e.Path.find("(Volume Label Entry)") != std::string::npos) continue;
        // NTFS named streams: "path:name" with an address of a type-128 attribute.
        if (const size_t colon = e.Path.rfind(':'); colon != std::string::npos && addr.find("-128-") != std::string::npos &&
                                                    e.Path.find('/', colon) == std::string::npos) {
            e.Stream = e.Path.substr(colon + 1);
            e.Path.resize(colon);
        }
        out.push_back(e);
    }
    return out;
}

inline Bytes Icat(const std::string& Image, int64_t Offset, const std::string& Address) {
    const std::string s = qntest::RunOrFail("icat -o " + std::to_string(Offset) + " " + qntest::ShellQuote(Image) +
                                            " " + Address);
    return Bytes(s.begin(), s.end());
}

inline std::string Sha256(const Bytes& Data, const qntest::TempDir& Dir) {
    const std::string f = Dir.File("digest.in");
    qntest::WriteFileBytes(f, Data);
    const std::string out = qntest::RunOrFail("sha256sum " + qntest::ShellQuote(f));
    return out.substr(0, 64);
}

// The sectors [Start, Start+Count) of Image as a file of their own.
inline std::string Slice(const std::string& Image, int64_t Start, int64_t Count, const std::string& To) {
    qntest::RunOrFail("dd if=" + qntest::ShellQuote(Image) + " of=" + qntest::ShellQuote(To) + " bs=512 skip=" +
                      std::to_string(Start) + " count=" + std::to_string(Count) + " status=none");
    return To;
}

}  // namespace recovery
