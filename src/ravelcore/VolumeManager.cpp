/*
 * Searches the assembled volume for file systems by trying a thinned-out series of sectors, and
 * runs a quick test that looks for a boot record near the volume's start. The search keeps a map
 * of the sectors still open: those below the current candidate and those of file systems already
 * found are taken out, and the next candidate is computed from what remains. A forced list that
 * can be read and has entries replaces that walk. The test works with a reader outside the list
 * and keeps the boot record it found, so the structure check depends on a test having run before
 * it.
 */
#include "ravelcore/VolumeManager.h"

#include <cstring>
#include <memory>

#include "ravelcore/AdapterState.h"
#include "ravelcore/Logger.h"
#include "ravelcore/StatusInfo.h"
#include "ravelcore/UniversalFileSystem.h"

namespace ravelcore {

namespace {

constexpr uint32_t SECTOR = 512;
constexpr uint32_t PROBE_SECTORS = 4;
constexpr uint32_t PROBE_SIZE = PROBE_SECTORS * SECTOR;
constexpr uint64_t MBR_SECTORS = 256;
constexpr uint32_t BOOT_RECORD_POSITIONS = 3000;
// Sectors that are a multiple of at least one step are candidates, so the walk over a full map
// goes 0, 6, 12, 18, 20, 24 and so on; a sector that fits several steps, such as 60, is taken
// once.
constexpr uint64_t CANDIDATE_STEPS[] = {6, 20, 63, 2048};
// The search probes in this order and takes the first match.
constexpr int32_t SEARCH_TYPES[] = {FS_TYPE_FAT, FS_TYPE_HFSPLUS, FS_TYPE_NTFS};
// A configuration test looks for these boot records.
constexpr int32_t TEST_TYPES[] = {FS_TYPE_NTFS, FS_TYPE_HFSPLUS};
constexpr const char16_t* SEARCH_TEXT = u"Searching for File Systems...";

void SetText(char (&text)[TEST_TEXT_SIZE], const char* value) {
    std::strncpy(text, value, TEST_TEXT_SIZE - 1);
    // strncpy leaves the array without a terminator when value fills all the bytes it may copy, so
    // the last byte is set by hand.
    text[TEST_TEXT_SIZE - 1] = 0;
}

}  // namespace

CVolumeManager::CVolumeManager(const CFileSystemKinds& kinds, CAdapterState& adapter, CStatusInfo& status,
                               CUniversalFileSystem& store)
    : m_kinds(kinds), m_adapter(adapter), m_status(status), m_store(store), m_oList(kinds) {}

void CVolumeManager::SetVolumeSize(uint64_t size) {
    m_iVolumeSize = size;
    m_oMap.Reset(size);
    // With an empty map NextCandidate answers false at once, so a search of an empty volume ends
    // without a read.
    if (size == 0) m_oMap.Clear();
}

void CVolumeManager::IncludeArea(uint64_t start, uint64_t length) {
    m_oMap.Clear();
    m_oMap.AddRange(start, length);
}

void CVolumeManager::ExcludeArea(uint64_t start, uint64_t length) {
    // The search excludes [0, position) even at position 0, and a reader may report an empty
    // extent; both must leave the map as it is.
    if (length != 0) m_oMap.RemoveRange(start, length);
}

// Takes the smallest multiple of any step that is not below the starting sector. The result may
// still lie in a hole of the map, so the caller has to check it with Contains.
bool CVolumeManager::NextCandidate(uint64_t& position) const {
    uint64_t first = 0;
    if (!m_oMap.GetFirstPosition(first)) return false;
    // Always past the current position: a map with a hole at a candidate
    // must not send the walk back to a position already taken.
    const uint64_t after = position + 1;  // 0 before the first candidate
    const uint64_t from = (position == UINT64_MAX || first > position) ? first : after;
    bool found = false;
    uint64_t best = 0;
    for (const uint64_t step : CANDIDATE_STEPS) {
        // From sector 19 the steps give 24, 20, 63 and 2048, and 20 wins. A starting sector that
        // is itself a multiple, 0 included, is its own candidate.
        const uint64_t rest = from % step;
        // Rounding up would wrap past the top of the 64-bit range and yield a small sector again,
        // sending the walk backwards.
        if (rest != 0 && from > UINT64_MAX - (step - rest)) continue;
        const uint64_t multiple = rest == 0 ? from : from + (step - rest);
        if (multiple >= m_iVolumeSize) continue;
        if (!found || multiple < best) best = multiple;
        found = true;
    }
    if (found) position = best;
    return found;
}

int32_t CVolumeManager::ProbeBootRecord(const uint8_t* buffer, const int32_t* types, size_t count) const {
    for (size_t i = 0; i < count; ++i) {
        const tag_fskind* kind = m_kinds.Find(types[i]);
        // A type without a registered kind or without a probe is passed over, so the order of
        // types alone decides between kinds that would both match.
        if (kind && kind->probe && kind->probe(buffer, PROBE_SIZE, SECTOR)) return types[i];
    }
    return 0;
}

uint32_t CVolumeManager::SearchFileSystems() {
    int32_t depth = 0;
    CLogger l_oLogger("CVolumeManager::SearchFileSystems", depth, true);
    const int64_t bytes = m_adapter.volume.GetArraySize();
    // A size of zero or below counts as an empty volume, and a trailing part smaller than a sector
    // is dropped.
    m_iVolumeSize = bytes > 0 ? uint64_t(bytes) / SECTOR : 0;

    tag_fsforce force;
    if (ReadForceFile(&force, depth) && !force.fs.empty()) {
        OutLogMsg(depth, "File systems forced by FsForce.txt \r\n");
        // The readers' folders hang below the volume item: without it the
        // forced file systems' items would wait for a parent forever.
        m_store.AddVolume(u"Drive");
        LoadForcedFileSystems(force);
        return CMD_STATE_DONE | CMD_FS_SCAN;
    }

    SetVolumeSize(m_iVolumeSize);
    // Must follow SetVolumeSize, which resets the map. The volume size stays that of the whole
    // volume, so candidates outside the chosen area are still produced and then dropped by
    // Contains.
    if (m_bAreaChosen) IncludeArea(m_iChosenStart, m_iChosenLength);
    const uint64_t last = m_oMap.GetLastPosition();
    uint64_t position = UINT64_MAX;
    m_store.AddVolume(u"Drive");
    auto stopped = [&] { return m_adapter.cancel.load() != 0 || m_adapter.shutdown.load() != 0; };
    uint8_t buffer[PROBE_SIZE];
    while (!stopped()) {
        if (!NextCandidate(position)) break;
        m_status.SetProgress(position, last, SEARCH_TEXT);
        m_status.SetStatusText(SEARCH_TEXT);
        if (!m_oMap.Contains(position)) continue;
        // Moves the map's first sector up to this candidate, so nothing below it is offered again.
        ExcludeArea(0, position);
        // The result of the read is not looked at; clearing first keeps the previous candidate's
        // bytes from being probed in this one's name.
        std::memset(buffer, 0, sizeof buffer);
        m_adapter.volume.ReadSectors(0, position, PROBE_SECTORS, buffer, sizeof buffer);
        const int32_t type = ProbeBootRecord(buffer, SEARCH_TYPES, std::size(SEARCH_TYPES));
        if (type == 0) continue;
        int32_t id = 0;
        CFileSystemObject* reader = nullptr;
        if (!m_oList.CreateFileSystem(type, id, reader) || !reader) continue;
        // The reader gets a pointer to a copy, so the walk's own position cannot be changed
        // through it.
        uint64_t at = position;
        reader->LoadFileSystem(&at, buffer, PROBE_SIZE, SECTOR);
        uint64_t start = 0, length = 0;
        reader->GetExtent(start, length);
        // Lets the walk jump over the file system just found: one at 2048 with 100000 sectors
        // leaves a map that starts at 102048, and NextCandidate goes on from there.
        ExcludeArea(start, length);
    }
    m_status.SetProgress(m_iVolumeSize, m_iVolumeSize, u"Scan is done");
    // The work thread accepts just these two values from a scan and turns anything else into a
    // failure.
    return stopped() ? CMD_STATE_CANCELED | CMD_FS_SCAN : CMD_STATE_DONE | CMD_FS_SCAN;
}

bool CVolumeManager::LoadForcedFileSystems(const tag_fsforce& force) {
    uint8_t buffer[PROBE_SIZE];
    for (const tag_fsforce_fs& entry : force.fs) {
        // FAT entries are skipped here, although the search itself does probe for FAT.
        if (entry.type != FS_TYPE_NTFS && entry.type != FS_TYPE_HFSPLUS) continue;
        int32_t id = 0;
        CFileSystemObject* reader = nullptr;
        if (!m_oList.CreateFileSystem(int32_t(entry.type), id, reader) || !reader) continue;
        const uint64_t start = uint64_t(entry.start);
        // Replaces the map, so while a reader loads, the map holds its own entry's area and
        // nothing of the entries before it.
        IncludeArea(start, uint64_t(entry.length));
        reader->SetForced();
        std::memset(buffer, 0, sizeof buffer);
        m_adapter.volume.ReadSectors(0, start, PROBE_SECTORS, buffer, sizeof buffer);
        uint64_t at = start;
        reader->LoadFileSystem(&at, buffer, PROBE_SIZE, SECTOR);
    }
    return true;
}

bool CVolumeManager::TestConfiguration(int32_t depth) {
    try {
        return TestConfigurationBody(depth);
    } catch (...) {
        return false;
    }
}

bool CVolumeManager::TestConfigurationBody(int32_t depth) {
    m_bMbrFound = 0;
    m_bSbrFound = 0;
    m_iGoodCount = 0;
    m_iBadCount = 0;
    m_szGoodText[0] = m_szBadText[0] = m_szSbrText[0] = 0;
    m_iTestType = 0;
    SetText(m_szMbrText, "MBR: Searching...");
    // A cancelled test counts as passed, here and in the loop below. The type is still 0 at both
    // points, so CheckTestedStructures then answers 0.
    if (m_adapter.cancel.load() != 0) {
        m_status.SetStatusText(u"Canceled");
        return true;
    }

    uint8_t buffer[PROBE_SIZE];
    uint64_t sector = 0;
    for (; sector < MBR_SECTORS; ++sector) {
        std::memset(buffer, 0, SECTOR);
        m_adapter.volume.ReadSectors(0, sector, 1, buffer, SECTOR);
        if (buffer[510] == 0x55 && buffer[511] == 0xAA) {
            m_bMbrFound = 1;
            break;
        }
    }
    if (m_bMbrFound) {
        SetText(m_szMbrText, "MBR: Ok");
        OutLogMsg(depth, "MBR Found at: %d \r\n", int(sector));
    } else {
        SetText(m_szMbrText, "MBR: Error");
        OutLogMsg(depth, "MBR Not found \r\n");
    }

    // From the MBR's own sector: a volume made from a whole-disk file system
    // has its boot sector at 0, where its 0x55AA also reads as an MBR.
    SetText(m_szSbrText, "SBR: Searching...");
    // A missing MBR does not fail the test; the search then starts at sector 0. With an MBR in
    // sector 2 it covers sectors 2 to 3001.
    uint64_t position = m_bMbrFound ? sector : 0;
    int32_t type = 0;
    for (uint32_t n = 0; n < BOOT_RECORD_POSITIONS; ++n, ++position) {
        if (m_adapter.cancel.load() != 0) return true;
        std::memset(buffer, 0xCC, sizeof buffer);
        m_adapter.volume.ReadSectors(0, position, PROBE_SECTORS, buffer, sizeof buffer);
        type = ProbeBootRecord(buffer, TEST_TYPES, std::size(TEST_TYPES));
        if (type != 0) break;
    }
    if (type == 0) {
        SetText(m_szSbrText, "SBR: Error");
        OutLogMsg(depth, "SBR Not found \r\n");
        SetText(m_szGoodText, "Skipped");
        SetText(m_szBadText, "Skipped");
        OutLogMsg(depth, "SBR not found. Exit.");
        return false;
    }
    m_bSbrFound = 1;
    SetText(m_szSbrText, "SBR: Ok");
    OutLogMsg(depth, "SBR Found at: %d \r\n", int(position));
    SetText(m_szGoodText, "0");
    SetText(m_szBadText, "0");

    static_assert(sizeof m_oTestBoot == PROBE_SIZE);
    m_iTestType = type;
    m_iTestPosition = position;
    // Copied before the reader is handed the buffer, so CheckTestedStructures later works on the
    // bytes as they were read, whatever the reader does with them.
    std::memcpy(m_oTestBoot, buffer, PROBE_SIZE);
    const tag_fskind* kind = m_kinds.Find(type);
    if (!kind || !kind->factory) return false;
    // Released when the test ends: it is in no list.
    std::unique_ptr<CFileSystemObject> reader = kind->factory(TEST_FILE_SYSTEM_ID);
    if (!reader) return false;
    reader->SetType(type);
    reader->SetId(TEST_FILE_SYSTEM_ID);
    int32_t good = 0, bad = 0;
    const bool passed = reader->Test(depth, position, buffer, m_szGoodText, &good, m_szBadText, &bad);
    m_iGoodCount = uint32_t(good);
    m_iBadCount = uint32_t(bad);
    return passed;
}

int32_t CVolumeManager::CheckTestedStructures(int32_t depth) {
    try {
        if (m_iTestType == 0) return 0;
        const tag_fskind* kind = m_kinds.Find(m_iTestType);
        if (!kind || !kind->factory) return 0;
        // The test's reader is gone by now, so a new one is made from the same kind and given the
        // stored sector and boot record; nothing is read again here.
        std::unique_ptr<CFileSystemObject> reader = kind->factory(TEST_FILE_SYSTEM_ID);
        if (!reader) return 0;
        reader->SetType(m_iTestType);
        reader->SetId(TEST_FILE_SYSTEM_ID);
        return reader->CheckStructures(depth, m_iTestPosition, m_oTestBoot);
    } catch (...) {
        return 0;
    }
}

bool CVolumeManager::SaveFile(int32_t id, CFileObject file, WideString target, int32_t* status) {
    CFileSystemObject* reader = nullptr;
    if (!m_oList.FindFileSystem(id, reader)) {
        if (status) *status = 6;
        return false;
    }
    if (!reader->SaveFile(file, target, status)) return false;
    if (status) *status = 5;
    return true;
}

bool CVolumeManager::FindFileSystem(int32_t id, CFileSystemObject*& object) {
    return m_oList.FindFileSystem(id, object);
}

}  // namespace ravelcore
