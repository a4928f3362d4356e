// Structured storage's byte-array interface: ILockBytes, the object a
// compound storage reads its bytes from, with the result codes and the
// statistics record it answers. A storage is opened on such an object in
// place of a file, so that nothing has to be written anywhere first.
#pragma once

#include <cstdint>

using HRESULT = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);
constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001Eu);

constexpr bool SUCCEEDED(HRESULT Result) { return Result >= 0; }
constexpr bool FAILED(HRESULT Result) { return Result < 0; }

// STATSTG's type of a byte array.
constexpr uint32_t STGTY_LOCKBYTES = 3;
// Stat's flags: with the name, without it.
constexpr uint32_t STATFLAG_DEFAULT = 0;
constexpr uint32_t STATFLAG_NONAME = 1;

struct TFileTimeStamp {
    uint32_t LowDateTime = 0;
    uint32_t HighDateTime = 0;
};

struct STATSTG {
    char16_t* pwcsName = nullptr;
    uint32_t type = 0;
    uint64_t cbSize = 0;
    TFileTimeStamp mtime, ctime, atime;
    uint32_t grfMode = 0;
    uint32_t grfLocksSupported = 0;
    uint8_t clsid[16] = {};
    uint32_t grfStateBits = 0;
    uint32_t reserved = 0;
};

// A reference-counted byte array. Release frees the object when its last
// reference goes.
class ILockBytes {
public:
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    // Read, when given, receives the bytes read.
    virtual HRESULT ReadAt(uint64_t Offset, void* Buffer, uint32_t Count, uint32_t* Read) = 0;
    virtual HRESULT WriteAt(uint64_t Offset, const void* Buffer, uint32_t Count, uint32_t* Written) = 0;
    virtual HRESULT Flush() = 0;
    virtual HRESULT SetSize(uint64_t Size) = 0;
    virtual HRESULT LockRegion(uint64_t Offset, uint64_t Count, uint32_t LockType) = 0;
    virtual HRESULT UnlockRegion(uint64_t Offset, uint64_t Count, uint32_t LockType) = 0;
    virtual HRESULT Stat(STATSTG* StatStg, uint32_t StatFlag) = 0;

protected:
    virtual ~ILockBytes() = default;
};
