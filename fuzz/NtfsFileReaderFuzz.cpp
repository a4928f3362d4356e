// Parses the input as a FILE record with the reader, straight and after the
// record check, merges it into itself as an extension record, searches it as
// a non-resident attribute list and joins the stream pieces; then stores and
// reloads the reader, and loads the raw input as a stored reader. The input
// is copied into a buffer of exactly its own size, so that any read past it
// is caught.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "engine/base/QnStreams64.h"
#include "engine/ntfs/QnNTfs.h"
#include "engine/ntfs/QnNTfsFileReader.h"
#include "platform/Exceptions.h"

namespace {

constexpr int64_t VolumeSectors = 1 << 20;
constexpr uint32_t TotalClusters = 1 << 17;

// Stores R, loads the stored bytes into Back and answers them.
std::vector<uint8_t> SaveReloaded(const TNTFSFileReader& R, TNTFSFileReader& Back) {
    TMemoryStream64 stored;
    R.SaveToStream(stored);
    stored.SetPosition(0);
    Back.LoadFromStream(stored);
    return stored.Bytes();
}

// A stored reader loads back, and what it stores then is stable. The first
// save may differ in bytes when damaged mapping pairs gave runs of no
// clusters, which the stored run list does not keep as they were.
void StoredRoundTrip(const TNTFSFileReader& R) {
    TNTFSFileReader back, again, last;
    SaveReloaded(R, back);
    const std::vector<uint8_t> second = SaveReloaded(back, again);
    FUZZ_CHECK(SaveReloaded(again, last) == second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > NTFS_MAX_FILE_RECORD_SIZE) return 0;
    const std::vector<uint8_t> input(Data, Data + Size);
    const uint32_t size = uint32_t(Size);

    for (uint32_t bps : {512u, 4096u}) {
        TNTFSFileReader r;
        TNTFSAttrList list;
        r.InitFromValidNTFSFileRecord(7, bps, input.data(), size, &list, bps == 4096, false);
        TNTFSFileReader ext;
        ext.InitFromValidNTFSFileRecord(8, bps, input.data(), size, nullptr, false, true);
        r.AddExtendedRecord(ext);
        TMemoryStream64 disk(input);
        r.SearchSelfNoInNonResidentAttrList(0, 1, disk, nullptr, 512);
        r.CustomizeDataStreams(TotalClusters, 8, bps);
        TRunList index;
        r.GetIndexBuffersRunList(index);
        r.GetTotalSize();
        StoredRoundTrip(r);
    }

    // What the record check accepts the parse takes whole.
    std::vector<uint8_t> checked = input;
    if (IsNTFILERecordValid(checked.data(), VolumeSectors, size)) {
        TNTFSFileReader v;
        FUZZ_CHECK(v.InitFromValidNTFSFileRecord(0, 512, checked.data(), size, nullptr, false, false));
        v.CustomizeDataStreams(TotalClusters, 8, 512);
        StoredRoundTrip(v);
    }

    // The raw input as a stored reader and as one stored piece.
    try {
        TMemoryStream64 in(input);
        TNTFSFileReader l;
        l.LoadFromStream(in);
        l.CustomizeDataStreams(TotalClusters, 8, 512);
    } catch (const EStreamError&) {
    }
    try {
        TMemoryStream64 in(input);
        TNTFSReaderDataStream p;
        StreamReadReaderDataStream(in, p);
    } catch (const EStreamError&) {
    }
    return 0;
}
