// FILE records made to order, laid into an in-memory disk that the real
// scan classifies, and the NTFS processor run over the result: for the
// processor's tests and its fuzz target's seeds.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/QnStreams64.h"
#include "engine/files/QnFilesFSNodes.h"
#include "engine/files/QnNTFSProcessor.h"
#include "engine/ntfs/NtfsTestSupport.h"
#include "engine/ntfs/QnNTfsStructs.h"
#include "engine/scan/QnScanResult.h"
#include "platform/CodePages.h"

namespace ntfsproc {

using ntfstest::Bytes;

struct TRecordSpec {
    uint32_t SelfNo = 0;  // written into the header unless OldHeader
    uint16_t Seq = 1;
    bool Folder = false;
    bool InUse = true;
    std::optional<std::u16string> Name;  // none: no $FILE_NAME
    uint32_t Parent = 5;
    uint16_t ParentSeq = 1;
    uint32_t Base = 0;
    uint16_t BaseSeq = 0;
    bool AttrList = false;     // a resident $ATTRIBUTE_LIST
    int64_t ResidentSize = -1;  // a resident unnamed $DATA of that many bytes
    TRunList Runs;              // a non-resident unnamed $DATA over these clusters
    int64_t Size = 0;           // its size
    uint32_t ClusterBytes = 512;  // the cluster size its allocated size counts in
    std::u16string StreamName;  // the $DATA's name
    std::optional<std::u16string> VolumeName;
    bool OldHeader = false;  // update sequence at 42: no own number in the header
};

inline Bytes MakeRecord(const TRecordSpec& S) {
    using namespace ntfstest;
    TFileRecordBuilder b(1024);
    b.Flags(uint16_t((S.InUse ? 1 : 0) | (S.Folder ? 2 : 0)));
    if (S.AttrList) {
        // One entry: the unnamed $DATA, in this record.
        Bytes v(32, 0);
        PutDWord(v, 0, NTFS_ATTR_DATA);
        PutWord(v, 4, 32);
        v[7] = 26;
        PutDWord(v, 16, S.SelfNo);
        PutWord(v, 22, S.Seq);
        b.Resident(NTFS_ATTR_ATTRIBUTE_LIST, v);
    }
    if (S.Name) {
        Bytes v = FileNameValue(S.Parent, NTFS_FILENAME_WIN32POSIX, *S.Name);
        PutWord(v, 6, S.ParentSeq);
        b.Resident(NTFS_ATTR_FILE_NAME, v);
    }
    if (S.VolumeName) {
        Bytes v;
        for (char16_t c : *S.VolumeName) v.push_back(uint8_t(c)), v.push_back(uint8_t(c >> 8));
        b.Resident(NTFS_ATTR_VOLUME_NAME, v);
    }
    if (S.ResidentSize >= 0) b.Resident(NTFS_ATTR_DATA, Bytes(size_t(S.ResidentSize), 'r'), S.StreamName);
    if (!S.Runs.empty()) {
        TEncodedRunList pairs;
        NTFS_EncodeRunList(S.Runs, false, pairs);
        uint64_t clusters = 0;
        for (const TRunListRecord& r : S.Runs) clusters += r.Size;
        b.NonResident(NTFS_ATTR_DATA, pairs, 0, int64_t(clusters) - 1, int64_t(clusters) * S.ClusterBytes, S.Size, S.StreamName);
    }
    Bytes r = b.Build(false);
    PutWord(r, 16, S.Seq);
    PutDWord(r, 32, S.Base);
    PutWord(r, 38, S.BaseSeq);
    if (S.OldHeader) {
        PutWord(r, 4, 42);
        ProtectWithFixups(r, 42, 2, TFileRecordBuilder::Usn);
    } else {
        PutDWord(r, 44, S.SelfNo);
        ProtectWithFixups(r, TFileRecordBuilder::FixupOffs, 2, TFileRecordBuilder::Usn);
    }
    return r;
}

// A disk of 512-byte sectors with records laid in, scanned whole.
class TDisk {
public:
    explicit TDisk(uint32_t Sectors = 8192) : FImg(size_t(Sectors) * 512) {}
    void Put(uint32_t Sector, const Bytes& B) {
        std::copy(B.begin(), B.end(), FImg.begin() + std::ptrdiff_t(Sector) * 512);
    }
    void Put(uint32_t Sector, const TRecordSpec& S) { Put(Sector, MakeRecord(S)); }
    uint32_t Sectors() const { return uint32_t(FImg.size() / 512); }
    Bytes& Image() { return FImg; }

    // Scans the disk, with the file types of Checkers; the stream stays
    // open for the processor.
    TScanResult& Scan(TRawFilesCheckersArray Checkers = {}) {
        FStream = std::make_unique<TMemoryStream64>(FImg);
        FResult = NewStatic<TScanResult>();
        FResult->Scan(Sectors(), 512, {1}, "disk", 0xF8, false, *FStream, false, false, {}, &Checkers, {}, 0,
                      0xFFFFFFFF);
        return *FResult;
    }
    TStream64& Stream() { return *FStream; }
    TScanResult& Result() { return *FResult; }

    // A selected candidate over the whole disk: cluster 0 at sector 0, one
    // sector per cluster.
    TNTFSPartitionInfo Candidate(uint32_t Flags = 0, int32_t Number = 2) const {
        TNTFSPartitionInfo p;
        p.FPartitionNumber = Number;
        p.FFlags = PRT_SELECTED | Flags;
        p.FVolumeSize = Sectors();
        p.FSectPerClust = 1;
        p.FTotalClusters = Sectors();
        return p;
    }

private:
    Bytes FImg;
    std::unique_ptr<TMemoryStream64> FStream;
    std::unique_ptr<TScanResult> FResult;
};

// The processor's steps over one candidate, up to its raw files; the
// readers stay with the processor.
inline TNTFSPrtData& RunUpToRawFiles(TNTFSProcessor& Proc, TStream64& Stream, TScanResult& Result,
                                     TNTFSPartitionInfo& P, bool UseBootRecords, int64_t MaxRAWFileSize) {
    bool cancel = false;
    Proc.SelectNTFSandRAWPartitions({&P});
    Proc.ReadFileRecords(Stream, Result, cancel, {});
    Proc.FindFileRecordSize(UseBootRecords, 512);
    Proc.FindMFTFileRecordNumbers(Stream, Result, cancel, {});
    Proc.LinkExtFileRecordsToOwners(cancel, {});
    Proc.CustomizeDataStreams(512, cancel, {});
    Proc.BuildTree(cancel, {});
    Proc.SearchCrosslinks(cancel, {});
    Proc.ProcessRAWFiles(Stream, Result, cancel, {}, MaxRAWFileSize);
    EXPECT_FALSE(cancel);
    return Proc.Partitions().at(0);
}

// One line per node below Parent: the path from the volume's root folder
// down, then " D" for deleted, " U" for unknown, " X", " XD", " XU" for the
// cross-link marks of files.
inline void Listing(TStaticTree& Parent, const std::string& Prefix, std::vector<std::string>& Out) {
    std::vector<std::pair<TStaticTree*, std::string>> stack{{&Parent, Prefix}};
    while (!stack.empty()) {
        auto [node, prefix] = stack.back();
        stack.pop_back();
        for (int32_t i = 0; i < node->GetChildrensCount(); ++i) {
            TStaticLeaf* c = node->GetChildren(i);
            WideString name;
            std::string line;
            if (auto* f = dynamic_cast<TST_Folder*>(c)) {
                f->GetName(name);
                line = prefix + Utf16ToUtf8(name) + "/";
                stack.emplace_back(f, line);
                line += std::string(f->GetDeleted() ? " D" : "") + (f->GetUnknown() ? " U" : "");
            } else if (auto* file = dynamic_cast<TSL_File*>(c)) {
                file->GetName(name);
                line = prefix + Utf16ToUtf8(name) + (file->GetDeleted() ? " D" : "") + (file->GetUnknown() ? " U" : "") +
                       (file->GetCrosslinkWithNormalFile() ? " X" : "") +
                       (file->GetCrosslinkWithDeletedFile() ? " XD" : "") +
                       (file->GetCrosslinkWithUnknownFile() ? " XU" : "");
            }
            Out.push_back(line);
        }
    }
}

}  // namespace ntfsproc
