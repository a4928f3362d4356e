/*
 * Collects the text converters registered on the system and runs a Word document through them
 * until one succeeds. WordDocToRTF loads the libraries in turn as TRtfConverter; WordStgToRtf
 * wraps the document in a TILockBytesAdapter, opens a storage on it and passes that to the
 * library's ForeignToRtf32. The library puts its output piece by piece into GOutBlock and calls
 * OutputCallback, which appends it to the target stream. Stream, block and total are globals
 * because of that callback, so TConversionScope admits one conversion at a time.
 */
#include "diskmere/viewer/MSConverters.h"

#include <glib-object.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>

#include "platform/CodePages.h"
#include "platform/Environment.h"
#include "platform/Registry.h"

namespace {

// Limits the room reserved in advance, not the output: a longer result still grows the stream as
// it is written.
constexpr int64_t OutStreamReserveLimit = 16 * 1024 * 1024;

constexpr const char* ConvertersKey = "Text Converters\\";

// The three places converters are registered, with the suffix their
// descriptions get.
struct TConverterRoot {
    HKEY Root;
    const char* Key;
    const char* Suffix;
};
// RegisterOwnTextConverter writes under the first entry, so the machine-wide root must stay at
// index 0.
constexpr TConverterRoot ConverterRoots[] = {
    {HKEY_LOCAL_MACHINE, "\\Software\\Microsoft\\Shared Tools\\", ""},
    {HKEY_CURRENT_USER, "\\Software\\Microsoft\\Word\\7.0\\", "Word 95"},
    {HKEY_CURRENT_USER, "\\Software\\Microsoft\\Office\\8.0\\Word\\", "Word 97"},
};

// Folds ASCII letters alone; bytes from 128 up compare by value.
int32_t Fold(int32_t C) { return C >= 'a' && C <= 'z' ? C - 'a' + 'A' : C; }

// Compares as the sorted string list does: without regard to case.
int32_t CompareText(const std::string& A, const std::string& B) {
    const size_t n = std::min(A.size(), B.size());
    for (size_t i = 0; i < n; ++i) {
        const int32_t a = Fold(static_cast<unsigned char>(A[i]));
        const int32_t b = Fold(static_cast<unsigned char>(B[i]));
        if (a != b) return a - b;
    }
    // When one text begins the other, the shorter sorts first: "Word" comes before "Word 95".
    return A.size() < B.size() ? -1 : A.size() > B.size() ? 1 : 0;
}

// Where a sorted list that keeps duplicates inserts S: the binary search
// stops at an equal entry when it meets one.
size_t SortedInsertIndex(const std::vector<std::string>& List, const std::string& S) {
    int64_t low = 0, high = static_cast<int64_t>(List.size()) - 1;
    while (low <= high) {
        const int64_t i = (low + high) / 2;
        const int32_t c = CompareText(List[static_cast<size_t>(i)], S);
        if (c < 0) {
            low = i + 1;
        } else {
            high = i - 1;
            // An equal entry ends the search, since high is now below low. Inserting "b" into [a,
            // b, b] probes index 1, finds it equal and returns 1.
            if (c == 0) low = i;
        }
    }
    return static_cast<size_t>(low);
}

// "doc dot" -> "*.doc;*.dot".
std::string FiltersOf(const std::string& Extensions) {
    // Words are split at whitespace of any length; a blank text gives an empty filter, which Add
    // rejects.
    std::istringstream words(Extensions);
    std::string word, filters;
    while (words >> word) {
        if (!filters.empty()) filters += ';';
        filters += "*." + word;
    }
    return filters;
}

// The conversion running: its target, total and output block. The output
// callback has no argument to reach them by.
std::atomic<bool> GConverting{false};
// Borrowed from the caller of WordStgToRtf, while the block below belongs to the running
// conversion and is freed by its TConversionScope.
TStream64* GOutStream = nullptr;
int64_t GTotalWritten = 0;
QnGlobalHandle GOutBlock = nullptr;

// Called by the converter library with the number of bytes it has placed in GOutBlock. A result
// other than fceNoErr reports that they could not be stored.
int32_t OutputCallback(int32_t CchBuff, int32_t /*NPercent*/) {
    if (!GOutStream || !GOutBlock) return fceNoMemory;
    // A count beyond the block would read past it.
    if (CchBuff < 0 || static_cast<uint64_t>(CchBuff) > QnGlobalSize(GOutBlock)) return fceNoMemory;
    auto* data = static_cast<uint8_t*>(QnGlobalLock(GOutBlock));
    int32_t result = fceNoErr;
    // An exception must not unwind into the library that called this function, so it becomes an
    // error code.
    try {
        // A short write counts as a failure, and a count of 0 succeeds without touching the
        // stream.
        if (CchBuff > 0 && GOutStream->Write64(data, CchBuff) != CchBuff) result = fceNoMemory;
    } catch (...) {
        result = fceNoMemory;
    }
    QnGlobalUnlock(GOutBlock);
    // Counts complete writes alone; WordStgToRtf cuts the target to this total.
    if (result == fceNoErr) GTotalWritten += CchBuff;
    return result;
}

// Holds the unit-wide state of one conversion and gives it back, whatever
// way the conversion ends.
class TConversionScope {
public:
    // exchange returns the previous value, so the first caller gets false and enters. A second one
    // gets true and must leave the globals alone, which is why the destructor checks FEntered.
    TConversionScope() : FEntered(!GConverting.exchange(true)) {}
    ~TConversionScope() {
        if (!FEntered) return;
        QnGlobalFree(GOutBlock);
        GOutBlock = nullptr;
        GOutStream = nullptr;
        GTotalWritten = 0;
        // Cleared last: once it is false another conversion may enter, and it must not find its
        // globals reset under it.
        GConverting = false;
    }
    bool Entered() const { return FEntered; }

private:
    bool FEntered;
};

struct TStorageRef {
    GsfInfile* Storage = nullptr;
    ~TStorageRef() {
        if (Storage) g_object_unref(Storage);
    }
};

}  // namespace

// ---- the converter list ----

TRtfConverterList::TRtfConverterList(bool Import) {
    for (const TConverterRoot& root : ConverterRoots)
        ReadKey(root.Root, std::string(root.Key) + ConvertersKey + (Import ? "Import" : "Export"), root.Suffix);
    // Built after the last root has been read, because Add can insert at any position. An entry
    // reads "Word 97-2003 Document (*.doc;*.dot)|*.doc;*.dot".
    for (size_t i = 0; i < Description.size(); ++i) {
        if (i > 0) FilterList += '|';
        FilterList += Description[i] + " (" + Filters[i] + ")|" + Filters[i];
    }
}

void TRtfConverterList::ReadKey(uint32_t Root, const std::string& Key, const std::string& Suffix) {
    try {
        TRegistry registry;
        registry.SetRootKey(Root);
        // A root whose key cannot be opened, as when that Word version was not installed, simply
        // adds nothing.
        if (!registry.OpenKeyReadOnly(Key)) return;
        const std::vector<std::string> classes = registry.GetKeyNames();
        for (const std::string& formatClass : classes) {
            TRegistry entry;
            entry.SetRootKey(Root);
            // Ends the reading of this root: converters already added stay, and the subkeys after
            // this one are not read.
            if (!entry.OpenKeyReadOnly(Key + "\\" + formatClass)) return;
            const std::string name = entry.ReadString("Name");
            const std::string path = entry.ReadString("Path");
            const std::string filters = FiltersOf(entry.ReadString("Extensions"));
            Add(name, path, formatClass, filters, Suffix);
        }
    } catch (...) {
        // A registry error ends this key; what was read so far stays.
    }
}

void TRtfConverterList::Add(const std::string& Name, const std::string& Path, const std::string& Class,
                            const std::string& EntryFilters, const std::string& Suffix) {
    // A converter needs a name to show, a library to load and at least one extension; without one
    // of them it is left out.
    if (Name.empty() || Path.empty() || EntryFilters.empty()) return;
    // Compares the raw name, not the description with its suffix, so a converter registered under
    // two roots is listed once, with the suffix of the root read first. A different path makes it
    // a separate entry.
    for (size_t i = 0; i < FRawDescription.size(); ++i)
        if (SameText(FRawDescription[i], Name) && SameText(LibraryPath[i], Path) && SameText(FormatClass[i], Class) &&
            SameText(Filters[i], EntryFilters))
            return;
    const std::string description = Suffix.empty() ? Name : Name + " - " + Suffix;
    // Computed once, before the inserts, and used for all five lists; this keeps their indexes
    // aligned.
    const auto at = static_cast<std::ptrdiff_t>(SortedInsertIndex(Description, description));
    Description.insert(Description.begin() + at, description);
    FRawDescription.insert(FRawDescription.begin() + at, Name);
    LibraryPath.insert(LibraryPath.begin() + at, Path);
    FormatClass.insert(FormatClass.begin() + at, Class);
    Filters.insert(Filters.begin() + at, EntryFilters);
}

// ---- one converter library ----

TRtfConverter::TRtfConverter(void* AppWnd, const std::string& Path) {
    FLibrary = LoadLibrary(Path);
    if (!FLibrary) throw ERtfConverterError("Unable to load library");
    // An entry point the library does not export is left null.
    auto bind = [this](auto& Entry, const char* Name) {
        Entry = reinterpret_cast<std::remove_reference_t<decltype(Entry)>>(GetProcAddress(FLibrary, Name));
    };
    bind(InitConverter32, "InitConverter32");
    bind(UninitConverter, "UninitConverter");
    bind(IsFormatCorrect32, "IsFormatCorrect32");
    bind(ForeignToRtf32, "ForeignToRtf32");
    bind(RtfToForeign32, "RtfToForeign32");
    bind(RegisterApp, "RegisterApp");
    bind(CchFetchLpszError, "CchFetchLpszError");
    bind(GetReadNames, "GetReadNames");
    bind(GetWriteNames, "GetWriteNames");
    bind(FRegisterConverter, "FRegisterConverter");
    // Just these three are required, so code using the other pointers must test them for null
    // first. The library is freed here by hand because the destructor does not run when a
    // constructor throws.
    if (!InitConverter32 || !IsFormatCorrect32 || !ForeignToRtf32) {
        FreeLibrary(FLibrary);
        FLibrary = nullptr;
        throw ERtfConverterError("Unable to initialize library (required entry points missing)");
    }
    const std::string program = GetProgramFileName();
    // An answer of 0 means the library refused to start. It is then unloaded without a call to
    // UninitConverter.
    if (InitConverter32(AppWnd, program.c_str()) == 0) {
        FreeLibrary(FLibrary);
        FLibrary = nullptr;
        throw ERtfConverterError("Unable to initialize library (initialization failed)");
    }
}

TRtfConverter::~TRtfConverter() {
    if (!FLibrary) return;
    // Must come before FreeLibrary, which takes the function's code out of memory.
    if (UninitConverter) UninitConverter();
    FreeLibrary(FLibrary);
}

int32_t TRtfConverter::WordStgToRtf(TStream64& Stream, TStream64& OutStream) {
    // Declared first so that it is destroyed last: the storage is released before the block and
    // the globals are given back, on whichever return.
    TConversionScope scope;
    if (!scope.Entered()) return fceOpenConvErr;
    // 1. The output block.
    GOutBlock = QnGlobalAlloc(QN_GMEM_MOVEABLE | QN_GMEM_ZEROINIT, 65536);
    if (!GOutBlock) return fceNoMemory;
    // 2. The target, as large as the document to begin with, but no larger
    // than the rich text the document page reads: a recovered file may be
    // gigabytes long, and this is only room made in advance.
    try {
        // A 3 MiB document reserves 3 MiB, one of 2 GiB reserves 16 MiB. The rewind also makes
        // this attempt overwrite what a failed converter left in the same stream.
        OutStream.SetSize(std::min<int64_t>(Stream.GetSize(), OutStreamReserveLimit));
        if (OutStream.Seek64(0, soFromBeginning) != 0) return fceNoMemory;
    } catch (...) {
        return fceNoMemory;
    }
    GOutStream = &OutStream;
    GTotalWritten = 0;
    // 3. The storage, read-only over the document's bytes.
    TStorageRef storage;
    {
        // The adapter starts with one reference, ours, and does not own Stream. After Release the
        // storage's own reference keeps it alive; if no storage was opened, Release deletes it.
        auto* bytes = new TILockBytesAdapter(&Stream, soReference);
        storage.Storage = StgOpenStorageOnILockBytes(bytes);
        bytes->Release();
    }
    if (!storage.Storage) return fceOpenInFileErr;
    // 4. The conversion.
    const int32_t result = ForeignToRtf32(nullptr, storage.Storage, GOutBlock, nullptr, nullptr, OutputCallback);
    // 5. The target holds what was written.
    try {
        // Cuts off unused reserve: 1 MiB written into 3 MiB leaves 1 MiB. This is done after a
        // failed conversion too, and the converter's error then takes precedence over a failure to
        // resize.
        OutStream.SetSize(GTotalWritten);
    } catch (...) {
        return result == fceNoErr ? fceNoMemory : result;
    }
    return result;
}

// ---- the byte array over a stream ----

TILockBytesAdapter::TILockBytesAdapter(TStream64* Stream, TStreamOwnership Ownership)
    : FStream(Stream), FOwnership(Ownership) {}

TILockBytesAdapter::~TILockBytesAdapter() {
    if (FOwnership == soOwned) delete FStream;
}

uint32_t TILockBytesAdapter::AddRef() { return ++FRefCount; }

uint32_t TILockBytesAdapter::Release() {
    // The count is taken from the decrement itself, since another thread may change FRefCount
    // right after, and no member may be read once the object is deleted.
    const uint32_t left = --FRefCount;
    if (left == 0) delete this;
    return left;
}

HRESULT TILockBytesAdapter::ReadAt(uint64_t Offset, void* Buffer, uint32_t Count, uint32_t* Read) {
    int64_t got = 0;
    try {
        // The range test comes before the cast, as a larger offset would turn negative. An offset
        // that cannot be reached reads 0 bytes.
        if (Offset > static_cast<uint64_t>(INT64_MAX) ||
            FStream->Seek64(static_cast<int64_t>(Offset), soFromBeginning) != static_cast<int64_t>(Offset)) {
            got = 0;
        } else {
            // A stream may answer a long read in parts.
            while (got < Count) {
                // For a Count of 4096 answered with 3000 bytes, the next turn asks for the
                // remaining 1096 right behind them.
                const int64_t n = FStream->Read64(static_cast<uint8_t*>(Buffer) + got, Count - got);
                if (n <= 0) break;
                got += n;
            }
        }
    } catch (...) {
        // After an exception the bytes already copied are not reported.
        got = 0;
    }
    if (Read) *Read = static_cast<uint32_t>(got);
    // A short read is an error here, though *Read still gives the bytes obtained before the end of
    // the stream. A Count of 0 succeeds.
    return got == Count ? S_OK : STG_E_READFAULT;
}

// The calls that would change the document are refused, so a storage cannot alter the source
// stream.
HRESULT TILockBytesAdapter::WriteAt(uint64_t, const void*, uint32_t, uint32_t*) { return E_NOTIMPL; }
HRESULT TILockBytesAdapter::Flush() { return E_NOTIMPL; }
HRESULT TILockBytesAdapter::SetSize(uint64_t) { return E_NOTIMPL; }
HRESULT TILockBytesAdapter::LockRegion(uint64_t, uint64_t, uint32_t) { return STG_E_INVALIDFUNCTION; }
HRESULT TILockBytesAdapter::UnlockRegion(uint64_t, uint64_t, uint32_t) { return STG_E_INVALIDFUNCTION; }

HRESULT TILockBytesAdapter::Stat(STATSTG* StatStg, uint32_t) {
    if (!StatStg) return STG_E_INVALIDPOINTER;
    *StatStg = STATSTG{};
    StatStg->type = STGTY_LOCKBYTES;
    try {
        const int64_t size = FStream->GetSize();
        // A negative size is reported as 0, as is one that cannot be obtained; the call still
        // succeeds.
        StatStg->cbSize = size > 0 ? static_cast<uint64_t>(size) : 0;
    } catch (...) {
        StatStg->cbSize = 0;
    }
    return S_OK;
}

// ---- converting a Word document ----

bool WordDocToRTF(void* AppWnd, const TRtfConverterList& List, TStream64& Stream, TStream64& OutStream) {
    for (const std::string& path : List.LibraryPath) {
        // Lives for one turn of the loop, so a failed library is shut down and unloaded before the
        // next is tried.
        std::unique_ptr<TRtfConverter> converter;
        try {
            converter = std::make_unique<TRtfConverter>(AppWnd, path);
        } catch (...) {
            // A library that cannot be loaded or initialized is passed over, so a stale
            // registration does not stop the search.
            continue;
        }
        try {
            if (converter->WordStgToRtf(Stream, OutStream) == fceNoErr) return true;
        } catch (...) {
            // A converter that raises has failed.
        }
    }
    // OutStream may still hold partial output of the last attempt, so its content counts only when
    // the answer is true.
    return false;
}

void RegisterOwnTextConverter(const std::string& LibraryPath) {
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    // The key is created when missing. If it cannot be opened for writing, nothing is registered
    // and the caller is not told.
    if (!registry.OpenKey(std::string(ConverterRoots[0].Key) + ConvertersKey + "Import\\MSWord8", true)) return;
    registry.WriteString("Name", "Word 97-2003 Document");
    registry.WriteString("Path", LibraryPath);
    // Words without dots or asterisks, the form FiltersOf splits. Registering again overwrites the
    // same three values and adds no second entry.
    registry.WriteString("Extensions", "doc dot");
}
