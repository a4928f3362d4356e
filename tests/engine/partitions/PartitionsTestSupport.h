// What the partition-search tests share: scan results with a chosen
// identity, roots filled with item records, raw-file types with signatures
// and first clusters, and the byte strings of stored forms.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>
#include <cstring>

#include "engine/base/QnByteOrder.h"

#include "engine/base/QnBaseClasses.h"
#include "engine/base/QnStreams64.h"
#include "engine/partitions/QnPartitions.h"
#include "engine/scan/QnScanResult.h"
#include "engine/scan/QnScanResultRaw.h"

namespace prttest {

using Bytes = std::vector<uint8_t>;

inline void RegisterClasses() {
    RegisterBaseClasses();
    RegisterScanClasses();
    RegisterPartitionsClasses();
}

// Each value in Width little-endian bytes.
inline Bytes LE(std::initializer_list<uint64_t> Values, int Width = 4) {
    Bytes b;
    for (uint64_t v : Values)
        for (int i = 0; i < Width; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return b;
}

inline Bytes Cat(std::initializer_list<Bytes> Parts) {
    Bytes b;
    for (const Bytes& p : Parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// A weight file of the network: version, hidden neurons, inputs, weights.
inline Bytes NetFile(int32_t Version, int32_t Hidden, int32_t Inputs, const std::vector<double>& Weights) {
    Bytes data(12 + 8 * Weights.size());
    PutLE32(data.data(), static_cast<uint32_t>(Version));
    PutLE32(data.data() + 4, static_cast<uint32_t>(Hidden));
    PutLE32(data.data() + 8, static_cast<uint32_t>(Inputs));
    for (size_t k = 0; k < Weights.size(); ++k) {
        uint64_t bits;
        std::memcpy(&bits, &Weights[k], 8);
        PutLE64(data.data() + 12 + 8 * k, bits);
    }
    return data;
}

inline Bytes Stored(TStaticLeaf& Node) {
    TMemoryStream64 s;
    Node.SaveToStream(s);
    return s.Bytes();
}

// The identity a scan result is made with.
struct TScanIdentity {
    uint32_t DiskSectors = 100000;
    uint32_t BytesPerSector = 512;
    uint32_t LastSector = 99999;
    uint8_t MediaByte = 0xF8;
    bool VolumeScan = false;
    bool DoneQuickScan = false;
    TQSFileSystemInfo QuickScanInfo;
    std::string Name = "disk";
    Bytes DiskId = {1, 2, 3};
};

// A scan result of that identity (loaded from its stored form, the only way
// in besides a scan) with its 19 roots, empty.
inline std::unique_ptr<TScanResult> MakeScanResult(const TScanIdentity& I = {}) {
    auto r = NewStatic<TScanResult>();
    Bytes b = Cat({{1}, LE({0, I.DiskSectors, I.LastSector, I.DiskId.size()}), I.DiskId, LE({0, 0, 0, 0, 0, 0, 0, 0, 0}),
                   {1, 1, uint8_t(I.VolumeScan), 1, I.MediaByte},
                   {0x11, 0x22, 0x33, 0x44, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, LE({I.Name.size()}),
                   Bytes(I.Name.begin(), I.Name.end()), {uint8_t(I.DoneQuickScan)}, LE({I.QuickScanInfo.FileSystem}),
                   LE({I.QuickScanInfo.Fields[0], I.QuickScanInfo.Fields[1], I.QuickScanInfo.Fields[2],
                       I.QuickScanInfo.Fields[3], I.QuickScanInfo.Fields[4], I.QuickScanInfo.Fields[5],
                       I.QuickScanInfo.Fields[6]}),
                   LE({0, 0, I.BytesPerSector})});
    TMemoryStream64 s(b);
    r->LoadFromStream(s, [](const TStaticClass&) { return uint16_t(3); });
    EXPECT_EQ(s.GetPosition(), s.GetSize());
    const TRawFilesCheckersArray none;
    r->CreateRoots(&none);
    return r;
}

// Appends Items to Root in one new array of class TArray.
template <class TArray, class TItem>
void Fill(TSR_Nodes* Root, const std::vector<TItem>& Items) {
    auto* node = NewStaticChild<TST_IntermediateNode>(*Root);
    auto* a = NewStaticChild<TArray>(*node);
    for (const TItem& i : Items) a->AddItem(i);
}

inline void FillSectors(TSR_Nodes* Root, const std::vector<uint32_t>& Sectors) {
    Fill<TSL_DiskPointersArray>(Root, Sectors);
}

// A raw-file type for analysis with files at Signatures and FAT entries
// whose first clusters are Clusters.
inline TSR_RawFileType* AddRawType(TSR_RawFiles& Raw, const std::vector<uint32_t>& Signatures,
                                   const std::vector<uint32_t>& Clusters, bool ForAnalysis = true) {
    auto* t = NewStaticChild<TSR_RawFileType>(Raw);
    t->FDescription = "test files " + std::to_string(Raw.GetChildrensCount());
    t->FForAnalysis = ForAnalysis;
    auto* list = NewStaticChild<TSR_RawFilesList>(*t);
    for (uint32_t s : Signatures) {
        TRawItem item{rikBeginningOnly, s, 0, 0, nullptr};
        list->Add(s, 512, &item);
    }
    FillSectors(NewStaticChild<TSR_RawFileFATClusters>(*t), Clusters);
    return t;
}

inline TFATBootRecord Boot(uint32_t Sector, uint8_t SPC, uint16_t Reserved, uint32_t Root, uint32_t SectorsPerFAT,
                           uint32_t SectorsCnt, uint32_t Serial = 0x1234, uint8_t NofFAT = 2) {
    TFATBootRecord b;
    b.Sector = Sector;
    b.SectPerCluster = SPC;
    b.ReservedSectors = Reserved;
    b.Root = Root;
    b.SectorsPerFAT = SectorsPerFAT;
    b.NofFAT = NofFAT;
    b.SectorsCnt = SectorsCnt;
    b.SerialNumber = Serial;
    return b;
}

}  // namespace prttest
