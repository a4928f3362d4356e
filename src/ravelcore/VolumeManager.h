// The volume manager: finds the file systems on the assembled volume and
// owns the readers it created. The scan walks candidate sector positions
// and probes each for a FAT, HFS+ or NTFS boot record; the forcing file can
// name the file systems instead; detection runs the quick configuration
// test (an MBR, a system boot record, then the file system's own test) on
// every candidate layout. Saving and file lookup go to the owning reader.
//
// No lock of its own: search, forced load and test run on the work thread,
// one command at a time; the file-system list has its own lock.
#pragma once

#include <cstdint>

#include "platform/Types.h"
#include "ravelcore/FileObject.h"
#include "ravelcore/FileSystemObject.h"
#include "ravelcore/ForceFile.h"
#include "ravelcore/SectorRunList.h"

namespace ravelcore {

struct CAdapterState;
class CStatusInfo;
class CUniversalFileSystem;

// The id of the readers made for a configuration test, outside the list.
inline constexpr int32_t TEST_FILE_SYSTEM_ID = 256;
inline constexpr size_t TEST_TEXT_SIZE = 256;

class CVolumeManager {
public:
    CVolumeManager(const CFileSystemKinds& kinds, CAdapterState& adapter, CStatusInfo& status,
                   CUniversalFileSystem& store);
    CVolumeManager(const CVolumeManager&) = delete;
    CVolumeManager& operator=(const CVolumeManager&) = delete;

    // The scan command; answers the status word of its end (done or
    // cancelled).
    uint32_t SearchFileSystems();
    // The quick test of the volume as it stands; true when the file
    // system's test passed or when cancelled.
    bool TestConfiguration(int32_t depth);
    // After a test that found a boot record: the file system's check of its
    // structures far from those the test samples (0 when it has none, or
    // when the last test found no boot record).
    int32_t CheckTestedStructures(int32_t depth);
    bool LoadForcedFileSystems(const tag_fsforce& force);
    // Status 6 when no reader has the id, 5 when the file was saved, else
    // the reader's.
    bool SaveFile(int32_t id, CFileObject file, WideString target, int32_t* status);
    bool FindFileSystem(int32_t id, CFileSystemObject*& object);

    void ClearMap() { m_oMap.Clear(); }
    // The one area every later search is held to (a partition the caller
    // chose), until it is forgotten; in sectors.
    void ChooseArea(uint64_t start, uint64_t length) {
        m_bAreaChosen = true;
        m_iChosenStart = start;
        m_iChosenLength = length;
    }
    void ForgetChosenArea() { m_bAreaChosen = false; }
    void SetVolumeSize(uint64_t size);
    // The map becomes exactly [start, start + length).
    void IncludeArea(uint64_t start, uint64_t length);
    void ExcludeArea(uint64_t start, uint64_t length);
    // The candidate that follows position (all bits set before the first);
    // false when none lies below the volume size or the map is empty.
    bool NextCandidate(uint64_t& position) const;

    CFileSystemList& List() { return m_oList; }
    const CSectorRunList& Map() const { return m_oMap; }
    uint64_t VolumeSize() const { return m_iVolumeSize; }

    // The results of the last configuration test.
    int32_t m_bMbrFound = 0;
    int32_t m_bSbrFound = 0;
    uint32_t m_iGoodCount = 0;
    uint32_t m_iBadCount = 0;
    char m_szGoodText[TEST_TEXT_SIZE] = {};
    char m_szBadText[TEST_TEXT_SIZE] = {};
    char m_szMbrText[TEST_TEXT_SIZE] = {};
    char m_szSbrText[TEST_TEXT_SIZE] = {};

private:
    bool TestConfigurationBody(int32_t depth);
    // The reader of the first kind whose probe matches, or type 0.
    int32_t ProbeBootRecord(const uint8_t* buffer, const int32_t* types, size_t count) const;

    const CFileSystemKinds& m_kinds;
    CAdapterState& m_adapter;
    CStatusInfo& m_status;
    CUniversalFileSystem& m_store;
    CFileSystemList m_oList;
    CSectorRunList m_oMap;
    uint64_t m_iVolumeSize = 0;
    bool m_bAreaChosen = false;
    uint64_t m_iChosenStart = 0;
    uint64_t m_iChosenLength = 0;
    // The boot record the last test found: its type (0 none), sector and bytes.
    int32_t m_iTestType = 0;
    uint64_t m_iTestPosition = 0;
    uint8_t m_oTestBoot[2048] = {};
};

// Valid while the library is loaded.
CVolumeManager& VolumeManager();

}  // namespace ravelcore
