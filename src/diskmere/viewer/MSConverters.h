// The text converters the viewer turns Word documents into rich text with:
// the list of converters registered in the registry, one loaded converter
// library, the byte-array adapter a storage reads the recovered document
// through (so that it is never written to disk), and the conversion of a
// Word document by the first converter that succeeds.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/QnStreams64.h"
#include "modulecommon/TextConverterAbi.h"
#include "platform/Exceptions.h"
#include "platform/Modules.h"
#include "platform/StructuredStorage.h"

QN_DECLARE_EXCEPTION(ERtfConverterError, Exception);

// The converters registered for import (or export), sorted by description;
// the lists are index-aligned.
class TRtfConverterList {
public:
    explicit TRtfConverterList(bool Import);

    std::vector<std::string> Description;     // sorted, duplicates kept
    std::vector<std::string> FRawDescription;  // the converter's "Name"
    std::vector<std::string> LibraryPath;
    std::vector<std::string> FormatClass;      // the registry key's name
    std::vector<std::string> Filters;          // "*.ext;*.ext2"
    // For file dialogs: "description (filters)|filters" per entry, joined by "|".
    std::string FilterList;

    int32_t GetCount() const { return static_cast<int32_t>(Description.size()); }

private:
    void ReadKey(uint32_t Root, const std::string& Key, const std::string& Suffix);
    void Add(const std::string& Name, const std::string& Path, const std::string& Class, const std::string& Filters,
             const std::string& Suffix);
};

// One loaded converter library. The constructor raises ERtfConverterError
// with "Unable to load library", "Unable to initialize library (required
// entry points missing)" or "Unable to initialize library (initialization
// failed)"; the library is unloaded again in each case.
class TRtfConverter {
public:
    TRtfConverter(void* AppWnd, const std::string& LibraryPath);
    ~TRtfConverter();
    TRtfConverter(const TRtfConverter&) = delete;
    TRtfConverter& operator=(const TRtfConverter&) = delete;

    // Converts the compound document Stream into rich text in OutStream and
    // answers the converter's result (0: success). -8: no memory for the
    // output block, or OutStream cannot be sized or written; -1: Stream
    // holds no storage; -3: another conversion is running.
    int32_t WordStgToRtf(TStream64& Stream, TStream64& OutStream);

    TInitConverter32 InitConverter32 = nullptr;
    TUninitConverter UninitConverter = nullptr;
    TIsFormatCorrect32 IsFormatCorrect32 = nullptr;
    TForeignToRtf32 ForeignToRtf32 = nullptr;
    TRtfToForeign32 RtfToForeign32 = nullptr;
    TRegisterApp RegisterApp = nullptr;
    TCchFetchLpszError CchFetchLpszError = nullptr;
    TGetReadNames GetReadNames = nullptr;
    TGetWriteNames GetWriteNames = nullptr;
    TFRegisterConverter FRegisterConverter = nullptr;

private:
    HMODULE FLibrary = nullptr;
};

enum TStreamOwnership { soReference, soOwned };

// ILockBytes over a 64-bit stream, read-only. An owned stream is freed
// with the adapter.
class TILockBytesAdapter : public ILockBytes {
public:
    TILockBytesAdapter(TStream64* Stream, TStreamOwnership Ownership);

    uint32_t AddRef() override;
    uint32_t Release() override;
    HRESULT ReadAt(uint64_t Offset, void* Buffer, uint32_t Count, uint32_t* Read) override;
    HRESULT WriteAt(uint64_t Offset, const void* Buffer, uint32_t Count, uint32_t* Written) override;
    HRESULT Flush() override;
    HRESULT SetSize(uint64_t Size) override;
    HRESULT LockRegion(uint64_t Offset, uint64_t Count, uint32_t LockType) override;
    HRESULT UnlockRegion(uint64_t Offset, uint64_t Count, uint32_t LockType) override;
    // Never names the array, whatever StatFlag asks: pwcsName stays null.
    HRESULT Stat(STATSTG* StatStg, uint32_t StatFlag) override;

protected:
    ~TILockBytesAdapter() override;

private:
    TStream64* FStream;
    TStreamOwnership FOwnership;
    std::atomic<uint32_t> FRefCount{1};
};

// Opens a compound storage read-only on Bytes, reading only through its
// ReadAt; null when the bytes hold none. The storage keeps a reference to
// Bytes; the caller frees it with g_object_unref.
GsfInfile* StgOpenStorageOnILockBytes(ILockBytes* Bytes);

// Converts the Word document Stream into rich text in OutStream with the
// first library of List (in LibraryPath order) whose conversion answers 0.
bool WordDocToRTF(void* AppWnd, const TRtfConverterList& List, TStream64& Stream, TStream64& OutStream);

// Registers the module's own converter, LibraryPath, for import of "doc"
// and "dot" files, so that the converter list holds it. The module's
// start-up calls it once.
void RegisterOwnTextConverter(const std::string& LibraryPath);
// The name of the module's own converter library, beside the module.
constexpr const char* OwnTextConverterLibrary = "qnwordconv.so";
