// NTFS attribute records from hostile record bytes, as the attribute walk of
// an MFT record hands them over (each inside its stated length): run lists
// decoded, attributes set up, extents appended, whole values and byte ranges
// read over a small patterned drive with bad sectors. A decoded run list
// starts at VCN 0, its runs follow each other, its data runs lie inside the
// volume and it ends at the record's last VCN; nothing larger than the
// volume is allocated.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "platform/ByteOrder.h"
#include "ravelcore/AdapterState.h"
#include "ravelcore/DriveList.h"
#include "ravelcore/NtfsAttribute.h"
#include "ravelcore/RavelcoreLoad.h"

namespace {

constexpr uint64_t kDriveBytes = 1 << 20;
// The volume is larger than the drive: its far clusters read as unreadable.
constexpr uint64_t kVolumeBytes = 16 << 20;

void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    char folder[] = "/tmp/qnntfsfuzz.XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    const std::string dir = folder;
    std::vector<char> bytes(kDriveBytes);
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = char(k * 131 + (k >> 9) * 7);
    std::ofstream(dir + "/d0", std::ios::binary).write(bytes.data(), long(bytes.size()));
    std::ofstream(dir + "/devices.map") << "drive 0 d0 bad=9,100-115\n";
    ::setenv("QN_DEVICE_MAP", (dir + "/devices.map").c_str(), 1);
    // The library's log opens in the current folder at load; it is unlinked
    // at once, and the fuzzer's own relative paths keep working.
    char previous[4096];
    if (!::getcwd(previous, sizeof previous) || ::chdir(folder) != 0) std::abort();
    ravelcore::RavelcoreLoad();
    ::unlink((dir + "/Log.txt").c_str());
    if (::chdir(previous) != 0) std::abort();
    using namespace ravelcore;
    InitDrivesList(1, AdapterState().driveSlots);
    FillInDrivesInfo(1, AdapterState().driveSlots);
    tag_raidconfig c;
    c.level = 0;
    c.type = 2;
    c.memberCount = 1;
    c.members[0].driveId = 1;
    c.members[0].state = 1;
    AdapterState().volume.InitRaidWithConfig(1, c);
}

void CheckRunList(const ravelcore::CNtfsFileSystem& volume, const ravelcore::CNtfsRunList& list) {
    using namespace ravelcore;
    int64_t vcn = 0;
    for (const _tag_runlistitem& item : list.Items()) {
        FUZZ_CHECK(item.iVcn == vcn && item.iLength > 0);
        if (item.iType == NTFS_RUN_DATA)
            FUZZ_CHECK(item.iLcn >= 0 && uint64_t(item.iLcn) + uint64_t(item.iLength) <= volume.GetClusterCount());
        vcn += item.iLength;
    }
    FUZZ_CHECK(vcn - 1 == list.GetLastVcn());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ravelcore;
    Setup();
    if (size < 2 || size > 8192) return 0;
    // Byte 0: the geometry (512 to 65,536 bytes per cluster, a few 4096-byte
    // sector volumes among them); the volume of 16 MiB reaches past the drive's end.
    CNtfsFileSystem volume;
    const uint8_t geometry = data[0];
    const uint16_t bytesPerSector = geometry & 0x80 ? 4096 : 512;
    const uint8_t sectorsPerCluster = uint8_t(1u << (geometry & 7));
    PutLE16(volume.m_oBootSector + 11, bytesPerSector);
    volume.m_oBootSector[13] = sectorsPerCluster;
    PutLE64(volume.m_oBootSector + 0x28, kVolumeBytes / bytesPerSector);
    volume.m_iStartSector = (geometry >> 3) & 3;

    // Each record gets a buffer of exactly its length, as the attribute walk
    // of an MFT record hands it over.
    std::vector<std::vector<uint8_t>> records;
    for (size_t at = 1; at + 24 <= size && records.size() < 16;) {
        const uint32_t length = LE32(data + at + 4);
        if (length < 24 || length > size - at) break;
        records.emplace_back(data + at, data + at + length);
        at += (length + 7) / 8 * 8;
    }
    if (records.empty()) return 0;

    CNtfsAttribute attribute(&volume);
    const bool valid = attribute.Init(records[0].data());
    for (size_t i = 1; i < records.size(); ++i) attribute.AddExtent(records[i].data());
    CNtfsAttributeSuper* a = attribute.GetAttribute();
    if (!a) return 0;
    if (valid && a->IsNonResident()) {
        const CNtfsRunList* list = static_cast<CNtfsAttributeExternal*>(a)->GetRunList();
        FUZZ_CHECK(list);
        CheckRunList(volume, *list);
    }
    CNtfsRunList alone(&volume);
    if (alone.Init(records[0].data())) CheckRunList(volume, alone);

    uint64_t dataSize = 0, allocated = 0;
    a->GetDataSize(dataSize);
    a->GetAllocatedSize(allocated);
    const char16_t* name = nullptr;
    uint32_t nameLength = 0;
    if (a->GetName(name, nameLength) && nameLength) FUZZ_CHECK(name && name[nameLength] == 0);
    CPhysicalRunList runs;
    a->GetPhysicalRunList(runs);
    const uint8_t* value = nullptr;
    uint64_t valueSize = 0;
    if (a->GetData(value, valueSize) && valueSize) {
        FUZZ_CHECK(value && valueSize <= kVolumeBytes);
        volatile uint8_t sink = value[valueSize - 1];
        (void)sink;
    }
    a->LoadData();
    // Ranges at the start, the end and across cluster edges.
    std::vector<uint8_t> buffer(65536);
    const uint64_t positions[] = {0, 511, 4095, dataSize ? dataSize - 1 : 0, dataSize / 2};
    for (uint64_t p : positions) {
        a->Read(p, 1 + p % 9000, buffer.data());
        a->ReadExact(p, 1 + p % 100, buffer.data());
    }
    if (a->IsNonResident()) static_cast<CNtfsAttributeExternal*>(a)->ReadVcnRange(0, 1, buffer.data());
    return 0;
}
