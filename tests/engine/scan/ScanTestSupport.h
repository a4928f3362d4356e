// What the scan-result tests share: little-endian byte strings, stored forms
// of one node or a whole tree, a node's report as text, a root's sectors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/QnBaseClasses.h"
#include "engine/base/QnByteOrder.h"
#include "engine/base/QnStreams64.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/scan/QnScanResultFind.h"
#include "engine/scan/QnScanResultNodes.h"

namespace scantest {

using Bytes = std::vector<uint8_t>;

// Each value in Width little-endian bytes.
inline Bytes LE(std::initializer_list<uint64_t> Values, int Width = 4) {
    Bytes b;
    for (uint64_t v : Values)
        for (int i = 0; i < Width; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return b;
}

// An $ATTRIBUTE_LIST entry of attribute Type held in record Record
// (sequence number 1).
inline Bytes AttrListEntry(uint32_t Type, uint32_t Record) {
    Bytes e(32);
    PutLE32(&e[0], Type);
    PutLE16(&e[4], 32);
    PutLE32(&e[16], Record);
    PutLE16(&e[22], 1);
    return e;
}

inline Bytes Cat(std::initializer_list<Bytes> Parts) {
    Bytes b;
    for (const Bytes& p : Parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// The node's own stored data.
inline Bytes Stored(TStaticLeaf& Node) {
    TMemoryStream64 s;
    Node.SaveToStream(s);
    return s.Bytes();
}

// A new T loaded from B as data of the given stored version; all of B is read.
template <class T>
std::unique_ptr<T> Loaded(const Bytes& B, uint16_t Version = 0) {
    auto a = NewStatic<T>();
    TMemoryStream64 s(B);
    a->LoadFromStream(s, [&](const TStaticClass&) { return Version; });
    EXPECT_EQ(s.GetPosition(), s.GetSize());
    return a;
}

inline Bytes WriteTree(TStaticTree& T) {
    TMemoryStream64 s;
    TStaticWriter(s).Write(T);
    return s.Bytes();
}

inline std::unique_ptr<TStaticTree> ReadTree(const Bytes& B) {
    TMemoryStream64 s(B);
    return TStaticReader(s).Read();
}

// The node's report, one line per line, without the XML declaration.
inline std::string Xml(TStaticLeaf& Node) {
    TStaticReport r;
    Node.WriteReport(r);
    std::string out;
    for (size_t i = 1; i < r.Strings().size(); ++i) out += r.Strings()[i] + "\n";
    return out;
}

// The sector keys of a root's items in walk order.
inline std::vector<uint32_t> Sectors(TSR_Nodes* Root) {
    std::vector<uint32_t> out;
    TScanResultFindItem w;
    for (void* p = ScanResultFindFirstItem(Root, w); p != nullptr; p = ScanResultFindNextItem(w))
        out.push_back(w.ItemsArray->GetSector(w.ItemIndex));
    return out;
}

// The first number after Label in a sleuthkit report.
inline uint32_t NumberAfter(const std::string& Text, const std::string& Label) {
    const size_t at = Text.find(Label);
    EXPECT_NE(at, std::string::npos) << Label;
    return at == std::string::npos ? 0 : uint32_t(std::stoul(Text.substr(at + Label.size())));
}

// A drive tree of one physical drive of Sectors 512-byte sectors, the one of
// the device map the caller set (drive 0).
inline std::unique_ptr<TDrives> OneMappedDrive(int64_t Sectors, TST_PhysicalDrive** Node = nullptr) {
    auto drives = NewStatic<TDrives>();
    auto* d = NewStaticChild<TST_PhysicalDrive>(*NewStaticChild<TST_PhysicalDrives>(*drives));
    d->NTInterface = "\\\\.\\PhysicalDrive0";
    d->SectCnt = Sectors;
    d->SectorSize = d->DeviceSectorSize = 512;
    drives->CreateIndex(false);
    if (Node != nullptr) *Node = d;
    return drives;
}

}  // namespace scantest
