// Loads the input as a stored tree with the scan-result classes registered.
// Every result root of a tree that loads (also those under raw-file roots and
// types) is walked, looked up and sorted; the tree's report must parse as
// XML; the tree is written back, and what it writes must read again to the
// same bytes; a result root on top is cleaned.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <pugixml.hpp>

#include "FuzzCheck.h"
#include "engine/base/QnBaseClasses.h"
#include "engine/base/QnStreams64.h"
#include "engine/scan/QnScanResultFind.h"
#include "engine/scan/QnScanResultNodes.h"
#include "engine/scan/QnScanResultRaw.h"

namespace {

std::vector<uint8_t> Write(TStaticTree& Tree) {
    TMemoryStream64 s;
    TStaticWriter(s).Write(Tree);
    return s.Bytes();
}

void Exercise(TSR_Nodes& Root) {
    TScanResultFindItem w;
    int64_t forward = 0, backward = 0;
    for (void* p = ScanResultFindFirstItem(&Root, w); p != nullptr; p = ScanResultFindNextItem(w)) ++forward;
    for (void* p = ScanResultFindFirstItem_FromEnd(&Root, w); p != nullptr; p = ScanResultFindPriorItem(w))
        ++backward;
    FUZZ_CHECK(forward == backward);
    FUZZ_CHECK(forward == Root.GetTotalItemsCount());
    // A root mixing array classes is left unsorted.
    const TStaticClass* arrayClass = nullptr;
    bool mixed = false;
    for (void* p = ScanResultFindFirstItem(&Root, w); p != nullptr; p = ScanResultFindNextItem(w)) {
        if (arrayClass != nullptr && arrayClass != &w.ItemsArray->ClassType()) mixed = true;
        arrayClass = &w.ItemsArray->ClassType();
    }
    Root.SortBySector();
    if (mixed) return;
    uint32_t prior = 0;
    for (void* p = ScanResultFindFirstItem(&Root, w); p != nullptr; p = ScanResultFindNextItem(w)) {
        const uint32_t s = w.ItemsArray->GetSector(w.ItemIndex);
        FUZZ_CHECK(s >= prior);
        prior = s;
        TScanResultFindItem at;
        void* q = ScanResultFindFirstItemFromSector(&Root, s, at);
        FUZZ_CHECK(q != nullptr && at.ItemsArray->GetSector(at.ItemIndex) == s);
    }
}

// The result roots at or below Top, found without recursion.
std::vector<TSR_Nodes*> ResultRoots(TStaticLeaf& Top) {
    std::vector<TSR_Nodes*> roots;
    std::vector<TStaticLeaf*> pending{&Top};
    while (!pending.empty()) {
        TStaticLeaf* node = pending.back();
        pending.pop_back();
        if (node->InheritsFrom(TSR_Nodes::StaticClass())) {
            roots.push_back(static_cast<TSR_Nodes*>(node));
            continue;
        }
        for (int32_t i = 0; i < node->GetChildrensCount(); ++i) pending.push_back(node->GetChildren(i));
    }
    return roots;
}

void CheckReportParses(TStaticLeaf& Top) {
    TStaticReport report;
    report.WriteLn("<report>");
    Top.WriteReport(report);
    report.WriteLn("</report>");
    TMemoryStream64 s;
    report.SaveToStream(s);
    const std::vector<uint8_t> text = s.Bytes();
    pugi::xml_document doc;
    FUZZ_CHECK(doc.load_buffer(text.data(), text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    RegisterScanClasses();
    std::vector<uint8_t> bytes(Data, Data + Size);
    std::unique_ptr<TStaticTree> tree;
    try {
        TMemoryStream64 s(bytes);
        tree = TStaticReader(s).Read();
    } catch (const Exception&) {
        return 0;  // refused with a message
    }
    if (tree == nullptr) return 0;
    const std::vector<TSR_Nodes*> roots = ResultRoots(*tree);
    if (roots.empty()) return 0;
    for (TSR_Nodes* root : roots) Exercise(*root);
    CheckReportParses(*tree);
    try {
        const std::vector<uint8_t> first = Write(*tree);
        TMemoryStream64 s(first);
        std::unique_ptr<TStaticTree> again = TStaticReader(s).Read();
        FUZZ_CHECK(again != nullptr);
        FUZZ_CHECK(Write(*again) == first);
    } catch (const Exception& e) {
        // A stored array holds at most 65535 items: more cannot be written.
        std::fprintf(stderr, "rewrite failed: %s\n", e.what());
        std::abort();
    }
    if (!tree->InheritsFrom(TSR_Nodes::StaticClass())) return 0;
    // Cleaning under an owner, as the scan result does.
    TSR_DPSectors owner;
    AttachStatic(std::move(tree), owner);
    while (owner.GetChildrensCount() > 0 &&
           CleanupScanResultRoot(*static_cast<TSR_Nodes*>(owner.GetChildren(0)))) {
    }
    return 0;
}
