// The file systems found on the assembled volume: the base of every reader
// with its seven operations, the kinds of file system the engine knows (a
// factory and a boot-sector probe each), and the list of the file systems
// created, under its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Threads.h"
#include "platform/Types.h"
#include "ravelcore/FileObject.h"

namespace ravelcore {

// Type codes.
inline constexpr int32_t FS_TYPE_FAT = 2;
inline constexpr int32_t FS_TYPE_NTFS = 5;
inline constexpr int32_t FS_TYPE_HFSPLUS = 8;
// The id of the first file system of a list.
inline constexpr int32_t FIRST_FILE_SYSTEM_ID = 10;

class CFileSystemObject {
public:
    CFileSystemObject() = default;
    virtual ~CFileSystemObject();
    CFileSystemObject(const CFileSystemObject&) = delete;
    CFileSystemObject& operator=(const CFileSystemObject&) = delete;

    // Slot 0.
    virtual void SetType(int32_t type) { m_iFsType = type; }
    // Slot 1.
    virtual void SetId(int32_t id) { m_iFsId = id; }
    // Slot 2: the file system's first sector and length in sectors on the volume.
    virtual bool GetExtent(uint64_t& firstSector, uint64_t& length);
    // Slot 3: reads the file system and adds its items to the item store.
    virtual bool LoadFileSystem(uint64_t* position, const uint8_t* bootSector, uint32_t bufferSize,
                                uint32_t sectorSize);
    // Slot 4: an item's contents; answers a status.
    virtual int32_t ReadFileData(uint64_t itemIndex, uint32_t objectId, uint64_t offset, uint64_t count,
                                 void* buffer);
    // Slot 5: writes one item below the target; answers a result.
    virtual int32_t SaveFile(CFileObject item, WideString target, int32_t* status);
    // Slot 6: samples a candidate RAID layout and counts good and bad records.
    virtual bool Test(int32_t depth, uint64_t startSector, const uint8_t* bootSector, char* goodText,
                      int32_t* goodCount, char* badText, int32_t* badCount);
    // After a test: how many structures far from those the test samples
    // read as they should (0 for a file system without such a check).
    virtual int32_t CheckStructures(int32_t depth, uint64_t startSector, const uint8_t* bootSector);

    void SetForced() { m_bForced = true; }
    void ClearForced() { m_bForced = false; }
    // Type 0, then the new code through slot 0.
    void ChangeType(int32_t type);

    int32_t GetType() const { return m_iFsType; }
    int32_t GetId() const { return m_iFsId; }
    bool IsForced() const { return m_bForced; }

protected:
    int32_t m_iFsType = 0;
    int32_t m_iFsId = 0;
    // A work buffer of the reader's own.
    std::unique_ptr<uint8_t[]> m_pBuffer;
    bool m_bForced = false;
};

// Makes a reader, given the id argument of CreateFileSystem as it stood.
using TFileSystemFactory = std::function<std::unique_ptr<CFileSystemObject>(int32_t initialId)>;
// Whether the sectors at a search position start a file system of the kind.
using TBootSectorProbe = std::function<bool(const uint8_t* buffer, uint32_t size, uint32_t sectorSize)>;

struct tag_fskind {
    int32_t iFsType = 0;
    TFileSystemFactory factory;
    TBootSectorProbe probe;  // null for a kind that is only forced
};

// The kinds of file system, in the order their probes are tried (FAT, HFS+,
// NTFS), each registered by its reader at load.
class CFileSystemKinds {
public:
    // A second kind of the same type replaces the first in its place.
    void Register(tag_fskind kind);
    const tag_fskind* Find(int32_t type) const;
    const std::vector<tag_fskind>& Kinds() const { return m_kinds; }

private:
    std::vector<tag_fskind> m_kinds;
};
// Valid while the library is loaded.
CFileSystemKinds& FileSystemKinds();

class CFileSystemList {
public:
    explicit CFileSystemList(const CFileSystemKinds& kinds) : m_kinds(kinds) {}
    // Destroys the readers.
    ~CFileSystemList();
    CFileSystemList(const CFileSystemList&) = delete;
    CFileSystemList& operator=(const CFileSystemList&) = delete;

    // A new reader of the type with a new id, in the list; false for a type
    // without a factory (id and output left alone, output null).
    bool CreateFileSystem(int32_t type, int32_t& id, CFileSystemObject*& object);
    bool FindFileSystem(int32_t id, CFileSystemObject*& object);
    // Destroys the first reader of the type.
    void RemoveFileSystem(int32_t type);
    // Whether the item store holds the item at the handle's low 32 bits.
    bool ItemExists(int64_t handle);

    size_t GetCount();

private:
    const CFileSystemKinds& m_kinds;
    TCriticalSection m_lock;
    std::vector<std::unique_ptr<CFileSystemObject>> m_list;
    // Ids only grow: an id is never handed out twice, also after a removal.
    int32_t m_iNextId = FIRST_FILE_SYSTEM_ID;
};

}  // namespace ravelcore
