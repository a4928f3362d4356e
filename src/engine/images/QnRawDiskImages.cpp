// The sector-dump reader and its registration.
#include "engine/base/QnByteOrder.h"
#include "engine/images/QnRawDiskImages.h"

#include <algorithm>

#include "engine/base/QnUtils.h"
#include "platform/Files.h"

// A dump has no header, so the geometry is fixed and the size of Files[0] alone gives the sector
// count; further list entries are ignored, and so is the integrity flag.
TRawDiskImageReader::TRawDiskImageReader(const std::vector<std::string>& Files, bool) {
    const std::string path = Files.empty() ? std::string() : Files[0];
    FStream = std::make_unique<TFileStream64>(path, fmOpenRead | fmShareDenyNone);
    const size_t slash = path.find_last_of('/');
    FDiskFriendlyName = slash == std::string::npos ? path : path.substr(slash + 1);
    FDiskHeads = 16;
    FDiskSectorsPerTrack = 61;
    FDiskBytesPerSector = 512;
    const int64_t size = FStream->GetSize();
    // A negative size counts as empty and a partial last sector is left out: 1,000,000 bytes give
    // 1953 sectors, with 64 bytes over.
    FDiskSectorsCount = std::max<int64_t>(size, 0) / 512;
    FSectorsCount = static_cast<uint32_t>(FDiskSectorsCount);
    FStartSector = 0;
    // The identifier comes from path and size, not from the contents: their CRC fills the first
    // four bytes and the other twelve stay zero. A moved or resized dump therefore normally gets
    // another identifier.
    const std::string key = path + std::to_string(size);
    uint8_t guid[16] = {};
    const uint32_t crc = CRC32(key.data(), static_cast<int32_t>(key.size()));
    PutLE32(guid, crc);
    FDiskImageGUID = GUIDFromBytes(guid);
}

bool TRawDiskImageReader::ReadSectors(void* Buffer, uint32_t Sector, uint32_t Count) {
    // Set before anything can fail, so it means something only after a false result, and it names
    // the first sector requested, not the one that failed.
    LastReadErrorSector = Sector;
    // Widened before multiplying: sector 8388608 lies at 2^32, which 32 bits cannot hold.
    const int64_t position = int64_t{Sector} * 512;
    if (FStream->Seek64(position, soFromBeginning) != position) {
        LastReadError = "Cannot find sector";
        return false;
    }
    auto* p = static_cast<uint8_t*>(Buffer);
    int64_t left = int64_t{Count} * 512;
    while (left > 0) {
        // Read64 may deliver less than asked, hence the loop, with at most 1 GiB per call.
        // Reaching the end of the file early is a failure too, and leaves the buffer partly
        // filled.
        const int64_t n = FStream->Read64(p, std::min<int64_t>(left, 0x40000000));
        if (n <= 0) {
            LastReadError = "File read error";
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

bool TRawDiskImageReader::ReadFilesList(const std::string& MainFile, std::vector<std::string>& List) {
    List.clear();
    // The rest of the name is the path as it stands: "virtual.disk.images.raw\/tmp/a.img" gives
    // "/tmp/a.img".
    const std::string prefix = std::string(VirtualDiskImagesPrefix) + ReaderClassId() + "\\";
    if (MainFile.compare(0, prefix.size(), prefix) != 0) return false;
    List.push_back(MainFile.substr(prefix.size()));
    return true;
}

const TDiskImageReaderClass& TRawDiskImageReader::ClassRef() {
    // A local static is built on first use, so the registration object below can ask for it during
    // static initialisation.
    static const TDiskImageReaderClass info{
        "TRawDiskImageReader", &TRawDiskImageReader::ReaderClassId, &TRawDiskImageReader::ReadFilesList,
        [](const std::vector<std::string>& Files, bool Ignore) -> std::unique_ptr<TAbstractDiskImageReader> {
            return std::make_unique<TRawDiskImageReader>(Files, Ignore);
        }};
    return info;
}

namespace {
struct TRawReaderRegistration {
    TRawReaderRegistration() { RegisterDiskImageReaderClass(TRawDiskImageReader::ClassRef()); }
    ~TRawReaderRegistration() { UnregisterDiskImageReaderClass(TRawDiskImageReader::ClassRef()); }
};
const TRawReaderRegistration gRawReaderRegistration;
}  // namespace

// Referenced by the image node so that the raw reader is linked in (and
// registered) wherever images are opened.
void LinkRawDiskImageReader() {}
