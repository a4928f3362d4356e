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

void StoredRoundTrip(const TNTFSFileReader& R) {
    TMemoryStream64 first;
    R.SaveToStream(first);
    first.SetPosition(0);
    TNTFSFileReader back;
    back.LoadFromStream(first);
    TMemoryStream64 second;
    back.SaveToStream(second);
    FUZZ_CHECK(second.Bytes() == first.Bytes());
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
