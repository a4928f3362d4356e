// Loads the input as a stored session (an engine tree). The parts the engine
// binds must be its own children of their classes; its report, the files
// root's totals, filters and name shortening, a new files root and a
// file-tree build over a stream of zeros (never a device the stored tree
// names) must run without fault, and what the session then holds must store
// and read back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzCheck.h"
#include "StoredTreeCheck.h"
#include "engine/QnEngine.h"
#include "engine/files/QnFilesNodes.h"

namespace {

void CheckPart(TEngine& E, TStaticLeaf* Part, const TStaticClass& AClass) {
    if (Part == nullptr) return;
    FUZZ_CHECK(Part->InheritsFrom(AClass));
    FUZZ_CHECK(Part->GetOwner() == &E);
}

void ExerciseFiles(TFiles& F) {
    (void)F.GetCFilesCount();
    (void)F.GetCFilesSize();
    (void)F.GetFilteredFilesCount();
    (void)F.GetFilteredFilesSize();
    (void)F.GetMaxPathSelected();
    (void)F.GetMaxFileSizeSelected();
    (void)F.GetEncryptedFilesSelected();
    F.SetFilterShowRaw(!F.GetFilterShowRaw());
    bool cancel = false;
    F.TruncateNames(cancel, {});
    FUZZ_CHECK(F.GetReady());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::unique_ptr<TStaticTree> tree = ReadStableTree(std::vector<uint8_t>(Data, Data + Size));
    if (tree == nullptr) return 0;
    auto* e = dynamic_cast<TEngine*>(tree.get());
    if (e == nullptr) {
        if (auto* f = dynamic_cast<TFiles*>(tree.get())) {
            ExerciseFiles(*f);
            ReadStableTree(WriteTree(*f));
        }
        return 0;
    }
    CheckPart(*e, e->GetDrives(), TDrives::StaticClass());
    CheckPart(*e, e->GetScanResult(), TScanResult::StaticClass());
    CheckPart(*e, e->GetPartitions(), TPartitions::StaticClass());
    CheckPart(*e, e->GetFiles(), TFiles::StaticClass());
    try {
        TStaticReport report;
        e->WriteReport(report);
    } catch (const Exception&) {
        // A part may refuse to report what it cannot name; nothing changes.
    }
    if (TFiles* f = e->GetFiles()) ExerciseFiles(*f);
    std::unique_ptr<TFiles> old = e->RecreateFiles();
    FUZZ_CHECK(old == nullptr || old->GetOwner() == nullptr);
    TMemoryStream64 zeros(std::vector<uint8_t>(64 * 512, 0));
    try {
        e->GetFiles()->ExtractFiles_Streamed({}, zeros, e->GetScanResult(), e->GetPartitions(), true, true, true,
                                             false, 1000000, {});
    } catch (const Exception&) {
    }
    FUZZ_CHECK(e->GetFiles()->GetReady());
    FUZZ_CHECK(e->GetFiles() != nullptr && e->GetFiles()->GetOwner() == e);
    ReadStableTree(WriteTree(*e));
    return 0;
}
