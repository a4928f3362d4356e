// Parses a random buffer as FAT folder clusters: each cluster alone with the
// folder reader, then joined with AddMeatClusters, then handed through the
// descriptor moves the processor uses. Checks that every descriptor that
// was kept fits the volume and that the long names stay bounded by the
// entries they came from; the sector checks run over every entry too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/fat/QnFATfsChecks.h"
#include "engine/fat/QnFATfsFolderReader.h"
#include "FuzzCheck.h"

namespace {

constexpr uint32_t BytesPerSector = 512;

void CheckReader(const TFATFolderReader& r, uint32_t totalClusters, size_t entries) {
    int32_t counted = 0;
    for (int32_t i = 0; i < r.GetClustersCount(); ++i) {
        const TClusterRecord* rec = r.GetClusterRecord(i);
        FUZZ_CHECK(rec != nullptr);
        counted += int32_t(rec->Files.size());
    }
    FUZZ_CHECK(counted == r.GetFileDescriptorsCount());
    for (int32_t i = 0; i < counted; ++i) {
        const TFATFileDescriptor* d = r.GetFileDescriptor(i);
        FUZZ_CHECK(d != nullptr);
        FUZZ_CHECK(d->Cluster < totalClusters);
        FUZZ_CHECK(d->Name.size() <= 13 * entries + 12);
    }
    FUZZ_CHECK(r.GetFileDescriptor(counted) == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    // Four bytes of settings, then the clusters.
    const uint32_t sectorsPerCluster = 1u << (data[0] % 4);
    const uint32_t totalClusters = 2 + ((uint32_t(data[1]) << 8 | data[2]) * 17);
    const bool checkDates = data[3] & 1, checkTimes = data[3] & 2, wholeCluster = data[3] & 4;
    data += 4;
    size -= 4;
    const size_t clusterBytes = size_t(sectorsPerCluster) * BytesPerSector;
    const size_t clusters = (size + clusterBytes - 1) / clusterBytes;
    if (clusters == 0 || clusters > 8) return 0;

    std::vector<uint8_t> buffer(clusters * clusterBytes, 0);
    std::memcpy(buffer.data(), data, size);
    for (size_t s = 0; s + BytesPerSector <= buffer.size(); s += BytesPerSector) {
        IsFATFolderSector(buffer.data() + s, checkDates, checkTimes, BytesPerSector, int64_t(totalClusters));
        IsFATFolderFirstSector(buffer.data() + s);
    }

    TFATFolderReader folder;
    std::vector<std::unique_ptr<TFATFolderReader>> parts;
    for (size_t c = 0; c < clusters; ++c) {
        auto r = std::make_unique<TFATFolderReader>();
        r->InitializeFromBuffer(buffer.data() + c * clusterBytes, uint32_t(clusterBytes), uint32_t(100 + c),
                                uint32_t(2 + c), sectorsPerCluster, totalClusters, BytesPerSector, checkDates,
                                checkTimes, wholeCluster);
        FUZZ_CHECK(r->GetClustersCount() == 1);
        CheckReader(*r, totalClusters, clusterBytes / 32);
        parts.push_back(std::move(r));
    }
    // Joined in reverse order, as clusters can be found out of chain order.
    for (size_t c = clusters; c-- > 0;) folder.AddMeatClusters(parts[c].get());
    FUZZ_CHECK(folder.GetClustersCount() == int32_t(clusters));
    CheckReader(folder, totalClusters, clusters * clusterBytes / 32);

    // Sub-folder entries go to children of matching clusters; the rest move on.
    TFATFolderReader child;
    child.InitializeAsCluster(parts.empty() ? 0 : 5, 0);
    child.SetParent(&folder);
    folder.AssignFolderDescriptorsToChildrens(totalClusters);
    folder.DeleteAllNonFileFileDescriptors();
    for (int32_t i = 0; i < folder.GetFileDescriptorsCount(); ++i)
        FUZZ_CHECK((folder.GetFileDescriptor(i)->Attr & (ATTR_VOLUME_ID | ATTR_DIRECTORY)) == 0);
    TFATFolderReader target;
    const int32_t moved = folder.GetFileDescriptorsCount();
    folder.TransfereFileDescriptorsToFolder(&target);
    FUZZ_CHECK(target.GetFileDescriptorsCount() == moved && folder.GetClustersCount() == 0);
    child.SetParent(nullptr);
    return 0;
}
