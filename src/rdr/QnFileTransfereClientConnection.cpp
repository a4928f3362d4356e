#include "rdr/QnFileTransfereClientConnection.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

#include "platform/ByteOrder.h"
#include "platform/CodePages.h"
#include "rdr/QnConnection.h"
#include "rdr/QnConnectionThread.h"
#include "rdr/QnErrors.h"

namespace {

// Guards the open-streams list of every client and the owner, read buffer,
// cache and closed flags of every file stream.
TCriticalSection FTCStreamsLock;

bool IsAnswerChunkId(uint8_t Id) { return (Id >= 10 && Id <= 19) || (Id >= 22 && Id <= 26); }

FILETIME ReadFileTime(const uint8_t* p) { return UInt64ToFileTime(LE64(p)); }

FILETIME NowFileTime() {
    using namespace std::chrono;
    const auto since1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    constexpr int64_t Epoch1601To1970 = 116444736000000000LL;
    return UInt64ToFileTime(static_cast<uint64_t>(since1970 + Epoch1601To1970));
}

// NameLen (word) + the name in UTF-16LE; names keep their first 65,535 characters.
std::vector<uint8_t> RequestItem(const WideString& Name) {
    const size_t n = std::min<size_t>(Name.size(), 0xFFFF);
    std::vector<uint8_t> out(2 + 2 * n);
    PutLE16(out.data(), static_cast<uint16_t>(n));
    for (size_t i = 0; i < n; ++i) PutLE16(out.data() + 2 + 2 * i, static_cast<uint16_t>(Name[i]));
    return out;
}

WideString ExcludeTrailingBackslash(WideString S) {
    while (!S.empty() && S.back() == u'\\') S.pop_back();
    return S;
}

// A folder path as the current path keeps it: each component followed by a
// backslash, empty for the root.
WideString FolderPath(const WideString& Path) {
    WideString p = Path;
    while (!p.empty() && p.front() == u'\\') p.erase(0, 1);
    p = ExcludeTrailingBackslash(p);
    return p.empty() ? p : p + u'\\';
}

// The names of a current path ("A\\B\\" -> A, B).
TItemPath SplitPath(const WideString& Path) {
    TItemPath out;
    size_t at = 0;
    while (at < Path.size()) {
        const size_t end = std::min(Path.find(u'\\', at), Path.size());
        if (end > at) out.push_back(Path.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

bool HasAbsolutePrefix(const WideString& Name) {
    return Name.compare(0, ABSOLUTE_PATH_PREFIX.size(), ABSOLUTE_PATH_PREFIX) == 0;
}

// A payload reader that never reads past its end.
class TBytes {
public:
    TBytes(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
    bool Has(size_t n) const { return FSize - FPos >= n; }
    bool Byte(uint8_t& v) {
        if (!Has(1)) return false;
        v = FData[FPos++];
        return true;
    }
    bool Word(uint16_t& v) {
        if (!Has(2)) return false;
        v = LE16(FData + FPos);
        FPos += 2;
        return true;
    }
    bool Int64(int64_t& v) {
        if (!Has(8)) return false;
        v = LEInt64(FData + FPos);
        FPos += 8;
        return true;
    }
    bool Name(WideString& v) {
        uint16_t n = 0;
        if (!Word(n) || !Has(2 * size_t{n})) return false;
        v.resize(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<char16_t>(LE16(FData + FPos + 2 * i));
        FPos += 2 * size_t{n};
        return true;
    }
    const uint8_t* Take(size_t n) {
        if (!Has(n)) return nullptr;
        const uint8_t* p = FData + FPos;
        FPos += n;
        return p;
    }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};

constexpr uint8_t NODE_START = 1;
constexpr uint8_t NODE_END = 2;

}  // namespace

WideString ItemPathToString(const TItemPath& Path) {
    WideString out;
    for (const auto& name : Path)
        if (!name.empty()) out += name + u'\\';
    return out;
}

// ---- change notifications ----

int32_t DecodeChangeNotifications(const uint8_t* Data, size_t Size, std::vector<TQueuedChange>& Changes) {
    Changes.clear();
    TBytes in(Data, Size);
    uint8_t cleanUp = 0, any = 0;
    if (!in.Byte(cleanUp)) return ERROR_FTC_INVALID_RESPONCE;
    if (cleanUp != 0) {
        // The whole account was cleaned up.
        Changes.push_back(TQueuedChange{std::make_shared<const TItemPath>(), chSubItems, {}});
        return 0;
    }
    if (!in.Byte(any)) return ERROR_FTC_INVALID_RESPONCE;
    if (any == 0) return 0;
    // Every name along the path, and every change's copy of its item's name,
    // is charged against a budget of a few times the payload's size.
    const size_t budget = 16 * Size + 4096;
    size_t spent = 0;
    struct TLevel {
        WideString Name;
        std::shared_ptr<const TItemPath> Children;  // the path of its children, made on first use
    };
    std::vector<TLevel> stack;
    auto fail = [&] {
        Changes.clear();
        return ERROR_FTC_INVALID_RESPONCE;
    };
    auto pathOf = [&](size_t Depth) -> std::shared_ptr<const TItemPath> {
        // The path of the items at Depth: the names of the levels above.
        if (Depth == 0) {
            static const auto root = std::make_shared<const TItemPath>();
            return root;
        }
        TLevel& parent = stack[Depth - 1];
        if (!parent.Children) {
            TItemPath p;
            for (size_t i = 0; i < Depth; ++i) {
                p.push_back(stack[i].Name);
                spent += stack[i].Name.size() + 1;
            }
            parent.Children = std::make_shared<const TItemPath>(std::move(p));
        }
        return parent.Children;
    };
    uint8_t mark = 0;
    if (!in.Byte(mark) || mark != NODE_START) return fail();
    for (;;) {
        // A node has started: its name, its changes.
        if (stack.size() >= static_cast<size_t>(FTC_MAX_CHANGE_DEPTH)) return fail();
        TLevel level;
        uint8_t count = 0;
        if (!in.Name(level.Name) || !in.Byte(count)) return fail();
        stack.push_back(std::move(level));
        const size_t depth = stack.size() - 1;
        for (uint8_t i = 0; i < count; ++i) {
            uint8_t kind = 0;
            if (!in.Byte(kind)) return fail();
            TQueuedChange c;
            c.Change = static_cast<TFTChange>(kind & 0x7F);
            c.Entry.FileName = stack.back().Name;
            switch (kind & 0x7F) {
            case chSubItems:
            case chItemDeleted:
                break;
            case chItemCreated: {
                uint16_t length = 0;
                if (!in.Word(length) || length < FTC_CHANGE_ENTRY_SIZE) return fail();
                const uint8_t* p = in.Take(length);
                if (!p) return fail();
                c.Entry.Flags = LE32(p);
                c.Entry.ftCreation = ReadFileTime(p + 4);
                c.Entry.ftLastAccess = ReadFileTime(p + 12);
                c.Entry.ftLastWrite = ReadFileTime(p + 20);
                c.Entry.FileSize = LEInt64(p + 28);
                break;
            }
            case chLastAccess:
            case chLastWrite: {
                int64_t t = 0;
                if (!in.Int64(t)) return fail();
                (kind & 0x7F) == chLastAccess ? c.Entry.ftLastAccess = UInt64ToFileTime(static_cast<uint64_t>(t))
                                              : c.Entry.ftLastWrite = UInt64ToFileTime(static_cast<uint64_t>(t));
                break;
            }
            case chFileSize:
                if (!in.Int64(c.Entry.FileSize)) return fail();
                break;
            default:
                return fail();
            }
            c.ItemPath = pathOf(depth);
            spent += c.Entry.FileName.size() + 1;
            if (spent > budget) return fail();
            Changes.push_back(std::move(c));
        }
        // Child nodes until this node's end, then the ends of its parents.
        for (;;) {
            if (!in.Byte(mark)) return fail();
            if (mark == NODE_START) break;
            if (mark != NODE_END) return fail();
            stack.pop_back();
            if (stack.empty()) return 0;
        }
    }
}

// ---- EFTCException ----

EFTCException::EFTCException(int32_t Code)
    : std::runtime_error(GetErrorString(Code) + " (" + std::to_string(Code) + ")"), FCode(Code) {}

// ---- the chunk codec ----

int32_t TakeFTCChunk(const uint8_t* Data, size_t Size, TFTCChunk& Chunk, size_t& Used) {
    Used = 0;
    if (Size == 0) return 0;
    const uint8_t first = Data[0];
    if (first & CHUNK_FILE_DATA_STREAM_FLAG) {
        if (Size < FTC_DATA_CHUNK_HEADER_SIZE) return 0;
        const size_t n = size_t{LE16(Data + 1)} + 1;
        if (Size - FTC_DATA_CHUNK_HEADER_SIZE < n) return 0;
        Chunk = TFTCChunk{true, static_cast<uint8_t>(first & 0x7F), Data + FTC_DATA_CHUNK_HEADER_SIZE, n};
        Used = FTC_DATA_CHUNK_HEADER_SIZE + n;
        return 0;
    }
    if (!IsAnswerChunkId(first)) return ERROR_FTC_UNEXPECTED_CHUNK;
    if (Size < FTC_CHUNK_HEADER_SIZE) return 0;
    const int32_t length = LEInt32(Data + 1);
    if (length < 0 || length > FTC_MAX_CHUNK_LENGTH) return ERROR_FTC_UNEXPECTED_CHUNK;
    if (Size - FTC_CHUNK_HEADER_SIZE < static_cast<size_t>(length)) return 0;
    Chunk = TFTCChunk{false, first, Data + FTC_CHUNK_HEADER_SIZE, static_cast<size_t>(length)};
    Used = FTC_CHUNK_HEADER_SIZE + static_cast<size_t>(length);
    return 0;
}

int32_t ParseItemsList(const uint8_t* Data, size_t Size, std::vector<TListFileEntry>& Entries) {
    Entries.clear();
    Entries.reserve(std::min<size_t>(20, Size / FTC_FILE_ENTRY_SIZE));
    size_t pos = 0;
    while (pos < Size) {
        const size_t left = Size - pos;
        if (left < static_cast<size_t>(FTC_FILE_ENTRY_SIZE)) return ERROR_FTC_INVALID_RESPONCE;
        const uint8_t* p = Data + pos;
        const size_t nameLen = LE16(p + 36);
        if (left - FTC_FILE_ENTRY_SIZE < 2 * nameLen) return ERROR_FTC_INVALID_RESPONCE;
        TListFileEntry e;
        e.Flags = LE32(p);
        e.ftCreation = ReadFileTime(p + 4);
        e.ftLastAccess = ReadFileTime(p + 12);
        e.ftLastWrite = ReadFileTime(p + 20);
        e.FileSize = LEInt64(p + 28);
        e.FileName.resize(nameLen);
        for (size_t i = 0; i < nameLen; ++i) e.FileName[i] = static_cast<char16_t>(LE16(p + 38 + 2 * i));
        Entries.push_back(std::move(e));
        pos += FTC_FILE_ENTRY_SIZE + 2 * nameLen;
    }
    return 0;
}

// ---- the client ----

// Delivers the queued changes on the user-interface thread, one at a time.
class TQnFileTransfereClientConnection::TChangesThread : public TThread {
public:
    explicit TChangesThread(TQnFileTransfereClientConnection* Owner) : FOwner(Owner) {}
    ~TChangesThread() override { Stop(); }
    void Stop() {
        Terminate();
        FOwner->FChangesEvent.SetEvent();
        WaitFor();
    }

protected:
    void Execute() override {
        while (!Terminated()) {
            TQueuedChange change;
            TItemChangedEvent handler;
            if (!FOwner->TakeChange(change, handler)) {
                FOwner->FChangesEvent.WaitFor();
                continue;
            }
            if (!handler) continue;
            Synchronize([&] { FOwner->DoItemChanged(*change.ItemPath, change.Change, change.Entry); });
        }
    }

private:
    TQnFileTransfereClientConnection* FOwner;
};

TQnFileTransfereClientConnection::TQnFileTransfereClientConnection(TCriticalSection* Lock, TOnLeave OnLeave,
                                                                   TCustomQnConnection* Connection)
    : TQnAbstractFileTransfereClientConnection(Lock, std::move(OnLeave), Connection) {
    ChangesThread = std::make_unique<TChangesThread>(this);
    ChangesThread->Start();
}

TQnFileTransfereClientConnection::~TQnFileTransfereClientConnection() {
    // Detached first: the reader thread calls nothing of this client after it.
    Leave();
    {
        std::lock_guard<TCriticalSection> g(ChangesLock);
        FOnItemChanged = nullptr;
        Changes.clear();
    }
    ChangesThread->Stop();
    ChangesThread.reset();
    StreamsCloseHard();
    std::lock_guard<TCriticalSection> g(FOutStreamLock);
    FOutStream.reset();
}

void TQnFileTransfereClientConnection::RaiseErrorException(int32_t Code) {
    FLastError = Code;
    throw EFTCException(Code);
}

int32_t TQnFileTransfereClientConnection::LostCode() const {
    const int32_t e = FProtocolError;
    return e != 0 ? e : ERROR_CONNECTION_LOST;
}

int32_t TQnFileTransfereClientConnection::Open(bool WantNotifications) {
    FWantNotifications = WantNotifications;
    std::unique_ptr<TOutStream> stream;
    {
        std::lock_guard<TCriticalSection> g(*FFTCLock);
        if (!FConnection) return ERROR_NOT_CONNECTED;
        const uint8_t info[2] = {0, static_cast<uint8_t>(WantNotifications ? 1 : 0)};
        // The stream id heads every packet: one maximal file-data chunk fills
        // one packet.
        stream.reset(FConnection->CreateOutStream(false, false, STREAM_TYPE_FILE_TRANSFERE_CONNECTION, info, 2,
                                                  FTC_OUT_STREAM_BUFFER_SIZE + 4));
    }
    if (!stream) return ERROR_NOT_CONNECTED;
    {
        std::lock_guard<TCriticalSection> o(FOutStreamLock);
        FOutStream = std::move(stream);
    }
    FOnDisconnect.ResetEvent();
    if (!WaitAnswer(FWaitEvent, [this] { return FConnected.load(); })) return LostCode();
    if (int32_t r = CheckConnection(); r != 0) return r;
    try {
        if (!UpdateItemsList()) return FLastError;
    } catch (const EFTCException&) {
        return ERROR_CONNECTION_LOST;
    }
    return 0;
}

bool TQnFileTransfereClientConnection::GetActive() {
    std::lock_guard<TCriticalSection> g(*FFTCLock);
    return FConnection && FConnected && !FCancelled;
}

// Without the shared lock: the operations call it under their own lock, and
// the connection's reader thread holds the shared lock while it calls in.
int32_t TQnFileTransfereClientConnection::CheckConnection() {
    return FConnected && !FCancelled ? 0 : ERROR_CONNECTION_LOST;
}

void TQnFileTransfereClientConnection::Cancel() {
    FCancelled = true;
    FCancelEvent.SetEvent();
    StreamsCloseHard();
}

bool TQnFileTransfereClientConnection::WaitAnswer(TEvent& Event, const std::function<bool()>& Done) {
    TEvent* events[] = {&Event, &FOnDisconnect, &FCancelEvent};
    while (!Done()) {
        if (FCancelled) return false;
        int32_t index = -1;
        if (WaitForMultipleEvents(events, INFINITE, &index) != wrSignaled) return false;
        if (index != 0 && !Done()) return false;
    }
    return true;
}

// ---- requests ----

int32_t TQnFileTransfereClientConnection::PostRequest(uint8_t ChunkId, const std::vector<uint8_t>& Payload,
                                                      std::shared_ptr<TResponse> Response, TEvent* Event) {
    std::vector<uint8_t> chunk(FTC_CHUNK_HEADER_SIZE + Payload.size());
    chunk[0] = ChunkId;
    PutLE32(chunk.data() + 1, static_cast<uint32_t>(Payload.size()));
    if (!Payload.empty()) std::memcpy(chunk.data() + FTC_CHUNK_HEADER_SIZE, Payload.data(), Payload.size());
    std::lock_guard<TCriticalSection> g(FOutStreamLock);
    if (!FOutStream || FCancelled) return ERROR_CONNECTION_LOST;
    const bool queued = ChunkId != CHUNK_FILE_READ;
    if (queued) FRequests.push_back(TRequestRecord{Event, ChunkId, std::move(Response)});
    const int32_t size = static_cast<int32_t>(chunk.size());
    if (FOutStream->Write(chunk.data(), size) != size || !FOutStream->FlushBuffers()) {
        if (queued) FRequests.pop_back();
        return ERROR_CONNECTION_LOST;
    }
    return 0;
}

std::vector<uint8_t> TQnFileTransfereClientConnection::SendRequest(uint8_t ChunkId,
                                                                   const std::vector<uint8_t>& Payload,
                                                                   TEvent* Event) {
    if (int32_t r = CheckConnection(); r != 0) RaiseErrorException(r);
    auto response = std::make_shared<TResponse>();
    if (int32_t r = PostRequest(ChunkId, Payload, response, Event ? Event : &FWaitEvent); r != 0)
        RaiseErrorException(r);
    if (!WaitAnswer(Event ? *Event : FWaitEvent, [&] { return response->Done.load(); })) {
        // The record stays, so that a late answer is still taken in its
        // turn, but it signals nothing: the caller's event may be gone by then.
        {
            std::lock_guard<TCriticalSection> g(FOutStreamLock);
            for (auto& r : FRequests)
                if (r.Response == response) r.Event = nullptr;
        }
        RaiseErrorException(LostCode());
    }
    return std::move(response->Data);
}

int32_t TQnFileTransfereClientConnection::SendItemRequest(uint8_t ChunkId, const WideString& Name, TEvent* Event) {
    const std::vector<uint8_t> answer = SendRequest(ChunkId, RequestItem(Name), Event);
    if (answer.size() < 4) return ERROR_FTC_INVALID_RESPONCE;
    return LEInt32(answer.data());
}

// ---- the listing and the folders ----

void TQnFileTransfereClientConnection::RebuildIndex() {
    FItemsIndex.clear();
    for (size_t i = 0; i < FItemsList.size(); ++i)
        FItemsIndex.emplace(WideUpperCase(FItemsList[i].FileName), static_cast<int32_t>(i));
}

int32_t TQnFileTransfereClientConnection::FindItem(const WideString& Name) {
    const auto it = FItemsIndex.find(WideUpperCase(Name));
    return it == FItemsIndex.end() ? -1 : it->second;
}

bool TQnFileTransfereClientConnection::UpdateItemsList(TEvent* Event) {
    std::lock_guard<TCriticalSection> g(FCurPathLock);
    FItemsList.clear();
    FItemsIndex.clear();
    const std::vector<uint8_t> answer = SendRequest(CHUNK_ITEMSLIST, {}, Event);
    int32_t result = answer.size() < 4 ? ERROR_FTC_INVALID_RESPONCE : LEInt32(answer.data());
    if (result == 0) {
        std::vector<TListFileEntry> entries;
        result = ParseItemsList(answer.data() + 4, answer.size() - 4, entries);
        if (result == 0) FItemsList = std::move(entries);
    }
    if (result != 0) {
        FLastError = result;
        return false;
    }
    RebuildIndex();
    return true;
}

bool TQnFileTransfereClientConnection::ChangeDir(const WideString& Name, TEvent* Event) {
    std::lock_guard<TCriticalSection> g(FCurPathLock);
    if (int32_t r = SendItemRequest(CHUNK_CHANGE_DIR, Name, Event); r != 0) {
        FLastError = r;
        return false;
    }
    if (Name == u"..") {
        WideString p = ExcludeTrailingBackslash(FCurPath);
        const size_t at = p.rfind(u'\\');
        FCurPath = at == WideString::npos ? WideString() : p.substr(0, at + 1);
    } else if (Name != u".") {
        FCurPath += ExcludeTrailingBackslash(Name) + u'\\';
    }
    return UpdateItemsList(Event);
}

bool TQnFileTransfereClientConnection::SetPath(const WideString& Path, TEvent* Event) {
    std::lock_guard<TCriticalSection> g(FCurPathLock);
    const WideString folder = FolderPath(Path);
    if (folder == FCurPath) return true;
    if (int32_t r = SendItemRequest(CHUNK_SET_DIR, ExcludeTrailingBackslash(folder), Event); r != 0) {
        FLastError = r;
        return false;
    }
    FCurPath = folder;
    return UpdateItemsList(Event);
}

WideString TQnFileTransfereClientConnection::NavigateToFile(const WideString& Name, TEvent* Event) {
    if (!HasAbsolutePrefix(Name)) return Name;
    std::lock_guard<TCriticalSection> g(FCurPathLock);
    const WideString path = Name.substr(ABSOLUTE_PATH_PREFIX.size());
    const size_t at = path.rfind(u'\\');
    const WideString folder = at == WideString::npos ? WideString() : path.substr(0, at);
    if (!SetPath(folder, Event)) RaiseErrorException(FLastError);
    return at == WideString::npos ? path : path.substr(at + 1);
}

bool TQnFileTransfereClientConnection::DirExists(const WideString& Name, TEvent* Event) {
    std::lock_guard<TCriticalSection> g(FCurPathLock);
    const WideString name = NavigateToFile(ExcludeTrailingBackslash(Name), Event);
    const int32_t i = FindItem(name);
    return i >= 0 && (FItemsList[static_cast<size_t>(i)].Flags & FILE_ATTRIBUTE_DIRECTORY_FTC) != 0;
}

bool TQnFileTransfereClientConnection::FileExists(const WideString& Name) {
    int64_t size = 0;
    return FileExistsEx(Name, size);
}

bool TQnFileTransfereClientConnection::FileExistsEx(const WideString& Name, int64_t& Size, TEvent* Event) {
    std::lock_guard<TCriticalSection> g(FCurPathLock);
    const WideString name = NavigateToFile(Name, Event);
    const int32_t i = FindItem(name);
    if (i < 0 || (FItemsList[static_cast<size_t>(i)].Flags & FILE_ATTRIBUTE_DIRECTORY_FTC) != 0) return false;
    Size = FItemsList[static_cast<size_t>(i)].FileSize;
    return true;
}

bool TQnFileTransfereClientConnection::CreateDir(const WideString& Name, TEvent* Event) {
    std::lock_guard<TCriticalSection> g(FCurPathLock);
    const WideString name = NavigateToFile(ExcludeTrailingBackslash(Name), Event);
    if (DirExists(name, Event)) return true;
    if (int32_t r = SendItemRequest(CHUNK_CREATE_DIR, name, Event); r != 0) {
        FLastError = r;
        return false;
    }
    ItemCreatedLocally(name, FILE_ATTRIBUTE_DIRECTORY_FTC, true);
    return true;
}

void TQnFileTransfereClientConnection::ItemCreatedLocally(const WideString& Name, uint32_t Attributes,
                                                          bool AddToList) {
    TListFileEntry e;
    e.Flags = Attributes;
    e.ftCreation = e.ftLastAccess = e.ftLastWrite = NowFileTime();
    e.FileName = Name;
    if (FWantNotifications)
        PutChangeToQueue(TQueuedChange{std::make_shared<const TItemPath>(SplitPath(FCurPath)), chItemCreated, e});
    if (!AddToList) return;
    FItemsList.push_back(std::move(e));
    FItemsIndex.emplace(WideUpperCase(Name), static_cast<int32_t>(FItemsList.size() - 1));
}

void TQnFileTransfereClientConnection::GetDiskInfo(int64_t& TotalSpace, int64_t& AvailSpace, TEvent* Event) {
    std::lock_guard<TCriticalSection> g(FCurPathLock);
    const std::vector<uint8_t> answer = SendRequest(CHUNK_DISK_INFO, {}, Event);
    if (answer.size() < 16) RaiseErrorException(ERROR_FTC_INVALID_RESPONCE);
    TotalSpace = LEInt64(answer.data());
    AvailSpace = LEInt64(answer.data() + 8);
}

int64_t TQnFileTransfereClientConnection::GetFreeSpaceOnServer() {
    int64_t total = 0, avail = 0;
    GetDiskInfo(total, avail);
    return avail;
}

WideString TQnFileTransfereClientConnection::GetCurPath() {
    std::lock_guard<TCriticalSection> g(FCurPathLock);
    return FCurPath;
}

std::vector<TListFileEntry> TQnFileTransfereClientConnection::GetItemsList() {
    std::lock_guard<TCriticalSection> g(FCurPathLock);
    return FItemsList;
}

// ---- the reader thread's side ----

int32_t TQnFileTransfereClientConnection::InStreamStart(int32_t, const void*, int32_t) {
    FConnected = true;
    FWaitEvent.SetEvent();
    return 0;
}

int32_t TQnFileTransfereClientConnection::InStreamRead(const void* Data, int32_t Size) {
    if (FProtocolError != 0) return FProtocolError;
    if (Size > 0) {
        const auto* p = static_cast<const uint8_t*>(Data);
        FReceiveBuffer.insert(FReceiveBuffer.end(), p, p + Size);
    }
    size_t pos = 0;
    int32_t result = 0;
    while (pos < FReceiveBuffer.size()) {
        TFTCChunk chunk;
        size_t used = 0;
        result = TakeFTCChunk(FReceiveBuffer.data() + pos, FReceiveBuffer.size() - pos, chunk, used);
        if (result != 0 || used == 0) break;
        result = HandleChunk(chunk);
        pos += used;
        if (result != 0) break;
    }
    if (result != 0) {
        // The stream cannot be followed past a refused chunk: keep nothing more.
        FReceiveBuffer.clear();
        FReceiveBuffer.shrink_to_fit();
        FProtocolError = result;
        return result;
    }
    FReceiveBuffer.erase(FReceiveBuffer.begin(), FReceiveBuffer.begin() + static_cast<std::ptrdiff_t>(pos));
    return 0;
}

int32_t TQnFileTransfereClientConnection::HandleChunk(const TFTCChunk& Chunk) {
    // File data belongs to an open file stream; data for a stream that is
    // not open is dropped.
    if (Chunk.FileData) {
        std::lock_guard<TCriticalSection> g(FTCStreamsLock);
        for (const auto& d : FStreams)
            if (d.StreamId == Chunk.Id && d.Stream) d.Stream->DataAvailable(Chunk.Payload, Chunk.Size);
        return 0;
    }
    switch (Chunk.Id) {
    case CHUNK_FILE_IO_ERROR:
        if (Chunk.Size < 1) return ERROR_FTC_UNEXPECTED_CHUNK;
        CloseStream(Chunk.Payload[0], true);
        return 0;
    case CHUNK_NOTIFICATIONS:
        ChBytes += static_cast<int64_t>(Chunk.Size);
        ProcessChangeNotifications(Chunk.Payload, Chunk.Size);
        return 0;
    default:
        break;
    }
    if (Chunk.Id == CHUNK_FILE_CLOSE && Chunk.Size < 1) return ERROR_FTC_UNEXPECTED_CHUNK;
    {
        std::lock_guard<TCriticalSection> g(FOutStreamLock);
        if (FRequests.empty() || FRequests.front().ChunkId != Chunk.Id) return ERROR_FTC_UNEXPECTED_CHUNK;
        TRequestRecord record = std::move(FRequests.front());
        FRequests.pop_front();
        if (record.Response) {
            record.Response->Data.assign(Chunk.Payload, Chunk.Payload + Chunk.Size);
            record.Response->Done = true;
        }
        if (record.Event) record.Event->SetEvent();
    }
    if (Chunk.Id == CHUNK_FILE_CLOSE) CloseStream(Chunk.Payload[0], false);
    return 0;
}

void TQnFileTransfereClientConnection::ProcessChangeNotifications(const uint8_t* Data, size_t Size) {
    // A notification that breaks the grammar is dropped whole.
    std::vector<TQueuedChange> changes;
    if (DecodeChangeNotifications(Data, Size, changes) != 0) return;
    for (auto& c : changes) PutChangeToQueue(std::move(c));
}

void TQnFileTransfereClientConnection::PutChangeToQueue(TQueuedChange Change) {
    {
        std::lock_guard<TCriticalSection> g(ChangesLock);
        Changes.push_back(std::move(Change));
    }
    FChangesEvent.SetEvent();
}

bool TQnFileTransfereClientConnection::TakeChange(TQueuedChange& Change, TItemChangedEvent& Handler) {
    std::lock_guard<TCriticalSection> g(ChangesLock);
    if (Changes.empty()) return false;
    Change = std::move(Changes.front());
    Changes.pop_front();
    Handler = FOnItemChanged;
    return true;
}

void TQnFileTransfereClientConnection::SetOnItemChanged(TItemChangedEvent Value) {
    std::lock_guard<TCriticalSection> g(ChangesLock);
    FOnItemChanged = std::move(Value);
}

void TQnFileTransfereClientConnection::DoItemChanged(const TItemPath& ItemPath, TFTChange Change,
                                                     const TListFileEntry& Entry) {
    {
        std::lock_guard<TCriticalSection> g(FCurPathLock);
        if (ItemPathToString(ItemPath) == FCurPath) {
            const int32_t i = FindItem(Entry.FileName);
            switch (Change) {
            case chItemDeleted:
                if (i >= 0) {
                    FItemsList.erase(FItemsList.begin() + i);
                    RebuildIndex();
                }
                break;
            case chItemCreated:
                if (i < 0) {
                    FItemsList.push_back(Entry);
                    FItemsIndex.emplace(WideUpperCase(Entry.FileName), static_cast<int32_t>(FItemsList.size() - 1));
                }
                break;
            case chLastAccess:
                if (i >= 0) FItemsList[static_cast<size_t>(i)].ftLastAccess = Entry.ftLastAccess;
                break;
            case chLastWrite:
                if (i >= 0) FItemsList[static_cast<size_t>(i)].ftLastWrite = Entry.ftLastWrite;
                break;
            case chFileSize:
                if (i >= 0) FItemsList[static_cast<size_t>(i)].FileSize = Entry.FileSize;
                break;
            case chSubItems:
                break;
            }
        }
    }
    TItemChangedEvent handler;
    {
        std::lock_guard<TCriticalSection> g(ChangesLock);
        handler = FOnItemChanged;
    }
    if (handler) handler(ItemPath, Change, Entry);
}

// ---- file streams: the client's side ----

void TQnFileTransfereClientConnection::CloseStream(uint8_t StreamId, bool WithError) {
    std::lock_guard<TCriticalSection> g(FTCStreamsLock);
    for (const auto& d : FStreams)
        if (d.StreamId == StreamId && d.Stream) {
            d.Stream->StreamClosed(WithError);
            d.Stream->OwnerLeave();
        }
    std::erase_if(FStreams, [StreamId](const TFileStreamDescriptor& d) { return d.StreamId == StreamId; });
    std::lock_guard<TCriticalSection> p(FPendingWritesLock);
    std::erase_if(FPendingWrites, [StreamId](const TPendingWrite& w) { return w.StreamId == StreamId; });
}

void TQnFileTransfereClientConnection::StreamsCloseHard() {
    std::lock_guard<TCriticalSection> g(FTCStreamsLock);
    {
        std::lock_guard<TCriticalSection> p(FPendingWritesLock);
        FPendingWrites.clear();
    }
    for (const auto& d : FStreams)
        if (d.Stream) d.Stream->OwnerLeave();
    FStreams.clear();
}

int32_t TQnFileTransfereClientConnection::FileOpen(TEvent* Event, const WideString& Name, FILETIME& LastWrite,
                                                   int64_t& FileSize, std::unique_ptr<TQnFTCStream>& Stream,
                                                   uint32_t PreReadCount, int64_t StartPosition, bool FailIfExists,
                                                   bool CreateIfNotExists, TQnFTCStreamMode Mode) {
    Stream.reset();
    if (PreReadCount > FTC_MAX_PREREAD_COUNT) return ERROR_FTC_PREREAD_COUNT_TOO_BIG;
    std::lock_guard<TCriticalSection> g(FCurPathLock);
    // The stream is attached before the request goes, so that data the
    // server sends ahead right behind its answer finds it.
    std::unique_ptr<TQnFTCStream> stream;
    uint8_t id = 0;
    {
        std::lock_guard<TCriticalSection> s(FTCStreamsLock);
        if (FStreams.size() >= static_cast<size_t>(FTC_MAX_OPEN_STREAMS)) return ERROR_FTC_TOO_MANY_FILES_OPENED;
        auto inUse = [this](int32_t Id) {
            return std::any_of(FStreams.begin(), FStreams.end(),
                               [Id](const TFileStreamDescriptor& d) { return d.StreamId == Id; });
        };
        int32_t next = FLastStreamId;
        do next = (next + 1) % FTC_MAX_OPEN_STREAMS;
        while (inUse(next));
        FLastStreamId = next;
        id = static_cast<uint8_t>(next);
        stream = std::make_unique<TQnFTCStream>(this, Mode, 0, 0, next);
        FStreams.push_back(TFileStreamDescriptor{id, stream.get()});
    }
    // StreamId, OpenMode, WriteFlags, StartPosition, PreReadCount, then the name.
    std::vector<uint8_t> request(15);
    request[0] = id;
    request[1] = Mode;
    request[2] = static_cast<uint8_t>((CreateIfNotExists ? 1 << sfCreateIfNotExists : 0) |
                                      (FailIfExists ? 1 << sfFailIfExists : 0));
    PutLE64(request.data() + 3, static_cast<uint64_t>(StartPosition));
    PutLE32(request.data() + 11, PreReadCount);
    const std::vector<uint8_t> name = RequestItem(Name);
    request.insert(request.end(), name.begin(), name.end());
    int32_t result = 0;
    std::vector<uint8_t> answer;
    try {
        answer = SendRequest(CHUNK_FILE_OPEN, request, Event);
    } catch (const EFTCException& e) {
        result = e.Code();
    }
    int64_t filePos = 0;
    if (result == 0 && answer.size() < static_cast<size_t>(FTC_FILE_OPEN_RESPONSE_SIZE))
        result = ERROR_FTC_INVALID_RESPONCE;
    if (result == 0) {
        result = LEInt32(answer.data());
        FileSize = LEInt64(answer.data() + 4);
        filePos = LEInt64(answer.data() + 12);
        FileTimeToLocalFileTime(ReadFileTime(answer.data() + 20), LastWrite);
        if (result == 0 && (FileSize < 0 || filePos < 0)) result = ERROR_FTC_INVALID_RESPONCE;
    }
    {
        std::lock_guard<TCriticalSection> s(FTCStreamsLock);
        if (result == 0 && !stream->FOwner) result = LostCode();
        if (result != 0) {
            std::erase_if(FStreams, [&](const TFileStreamDescriptor& d) { return d.Stream == stream.get(); });
            stream->FOwner = nullptr;
            return result;
        }
        stream->FFilePos = filePos;
        stream->FFileSize = FileSize;
    }
    if (HasAbsolutePrefix(Name)) {
        // Listed as a notification for its own folder, which need not be this one.
        const WideString path = Name.substr(ABSOLUTE_PATH_PREFIX.size());
        const size_t at = path.rfind(u'\\');
        const WideString saved = FCurPath;
        FCurPath = FolderPath(at == WideString::npos ? WideString() : path.substr(0, at));
        ItemCreatedLocally(at == WideString::npos ? path : path.substr(at + 1), FILE_ATTRIBUTE_NORMAL_FTC, false);
        FCurPath = saved;
    } else if (FindItem(Name) < 0) {
        ItemCreatedLocally(Name, FILE_ATTRIBUTE_NORMAL_FTC, true);
    }
    Stream = std::move(stream);
    return 0;
}

std::unique_ptr<TQnFTCStream> TQnFileTransfereClientConnection::OpenFile_Write(const WideString& FileName,
                                                                               bool CreateIfNotExists, TEvent* Event,
                                                                               int64_t StartPosition) {
    FILETIME lastWrite{};
    int64_t size = 0;
    std::unique_ptr<TQnFTCStream> stream;
    const int32_t r =
        FileOpen(Event, FileName, lastWrite, size, stream, 0, StartPosition, false, CreateIfNotExists, smWrite);
    if (r != 0) RaiseErrorException(r);
    return stream;
}

int32_t TQnFileTransfereClientConnection::PostDataStreamChunk(uint8_t StreamId, const uint8_t* Data, int32_t Count) {
    uint8_t header[FTC_DATA_CHUNK_HEADER_SIZE];
    header[0] = static_cast<uint8_t>(CHUNK_FILE_DATA_STREAM_FLAG | StreamId);
    PutLE16(header + 1, static_cast<uint16_t>(Count - 1));
    std::lock_guard<TCriticalSection> g(FOutStreamLock);
    if (!FOutStream || FCancelled) return ERROR_CONNECTION_LOST;
    if (FOutStream->Write(header, FTC_DATA_CHUNK_HEADER_SIZE) != FTC_DATA_CHUNK_HEADER_SIZE ||
        FOutStream->Write(Data, Count) != Count || !FOutStream->FlushBuffers())
        return ERROR_CONNECTION_LOST;
    return 0;
}

int32_t TQnFileTransfereClientConnection::Stream_WriteReq(int32_t StreamId, const void* Buffer, TEvent* Event,
                                                          int64_t Count) {
    // The pending write is queued in the same hold as its data, so that the
    // reader thread, woken by the data's packets, finds it.
    std::lock_guard<TCriticalSection> g(FPendingWritesLock);
    const auto* p = static_cast<const uint8_t*>(Buffer);
    for (int64_t done = 0; done < Count;) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(Count - done, FTC_MAX_DATA_CHUNK_SIZE));
        if (int32_t r = PostDataStreamChunk(static_cast<uint8_t>(StreamId), p + done, n); r != 0) return r;
        done += n;
    }
    FPendingWrites.push_back(TPendingWrite{StreamId, Event});
    return 0;
}

int32_t TQnFileTransfereClientConnection::Stream_Leave(int32_t StreamId, bool Graceful) {
    {
        std::lock_guard<TCriticalSection> p(FPendingWritesLock);
        std::erase_if(FPendingWrites, [StreamId](const TPendingWrite& w) { return w.StreamId == StreamId; });
    }
    const auto it = std::find_if(FStreams.begin(), FStreams.end(),
                                 [StreamId](const TFileStreamDescriptor& d) { return d.StreamId == StreamId; });
    if (it == FStreams.end()) return 0;
    if (!Graceful) it->Stream = nullptr;
    // The id stays taken until the server's close answer.
    const std::vector<uint8_t> payload = {static_cast<uint8_t>(StreamId)};
    if (int32_t r = PostRequest(CHUNK_FILE_CLOSE, payload, nullptr, nullptr); r != 0) {
        FStreams.erase(it);
        return r;
    }
    return 0;
}

int32_t TQnFileTransfereClientConnection::InStreamClosed() {
    FConnected = false;
    StreamsCloseHard();
    TQnAbstractFileTransfereClientConnection::InStreamClosed();
    FOnDisconnect.SetEvent();
    return 0;
}

int32_t TQnFileTransfereClientConnection::DoBackgroundWork(bool& HaveNothingToDo) {
    // A write completes once its data has left the send queue. Only a
    // waiting write keeps the reader thread from its wait. The send queue is
    // asked before the pending-writes lock is taken, so that no lock of the
    // connection is taken under it.
    const bool sending = FConnection && FConnection->PendingOutPacketsCount() > 0;
    std::lock_guard<TCriticalSection> g(FPendingWritesLock);
    HaveNothingToDo = FPendingWrites.empty();
    if (HaveNothingToDo || sending) return 0;
    TPendingWrite w = FPendingWrites.front();
    FPendingWrites.pop_front();
    if (w.Event) w.Event->SetEvent();
    return 0;
}

// ---- TQnFTCStream ----

TQnFTCStream::TQnFTCStream(TQnFileTransfereClientConnection* Owner, TQnFTCStreamMode Mode, int64_t FilePos,
                           int64_t FileSize, int32_t StreamId)
    : FOwner(Owner), FFileSize(FileSize), FFilePos(FilePos), FMode(Mode), FStreamId(StreamId) {}

TQnFTCStream::~TQnFTCStream() {
    std::lock_guard<TCriticalSection> g(FTCStreamsLock);
    if (FOwner) FOwner->Stream_Leave(FStreamId, false);
    FOwner = nullptr;
}

int64_t TQnFTCStream::Read64(void* Buffer, int64_t Count) {
    auto* p = static_cast<uint8_t*>(Buffer);
    int64_t done = 0;
    while (done < Count) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(Count - done, FTC_MAX_DATA_CHUNK_SIZE));
        const int64_t got = InternalRead64(p + done, n);
        done += got;
        if (got < n) break;
    }
    return done;
}

int64_t TQnFTCStream::InternalRead64(uint8_t* Buffer, int32_t Count) {
    if (FMode != smRead) return 0;
    const auto n = static_cast<int32_t>(std::min<int64_t>(Count, FFileSize - FFilePos));
    if (n <= 0) return 0;
    {
        std::lock_guard<TCriticalSection> g(FTCStreamsLock);
        const size_t cached = std::min(FReadCache.size() - FReadCacheStart, static_cast<size_t>(n));
        if (cached > 0) std::memcpy(Buffer, FReadCache.data() + FReadCacheStart, cached);
        FReadCacheStart += cached;
        if (FReadCacheStart == FReadCache.size()) {
            FReadCache.clear();
            FReadCacheStart = 0;
        }
        FReadBuffer = Buffer + cached;
        FReadBufferSize = n - static_cast<int32_t>(cached);
        if (FReadBufferSize > 0 && FOwner) {
            // The whole count is asked for: what comes beyond the need is cached.
            std::vector<uint8_t> request(5);
            request[0] = static_cast<uint8_t>(FStreamId);
            PutLE32(request.data() + 1, static_cast<uint32_t>(n));
            if (FOwner->PostRequest(CHUNK_FILE_READ, request, nullptr, nullptr) != 0) FReadBufferSize = 0;
        }
    }
    for (;;) {
        {
            std::lock_guard<TCriticalSection> g(FTCStreamsLock);
            if (FReadBufferSize == 0 || !FOwner) {
                const int32_t delivered = n - FReadBufferSize;
                FReadBufferSize = 0;
                FReadBuffer = nullptr;
                FFilePos += delivered;
                return delivered;
            }
        }
        FWaitEvent.WaitFor();
    }
}

int64_t TQnFTCStream::Write64(const void* Buffer, int64_t Count) {
    if (FMode != smWrite || Count <= 0 || Count > INT64_MAX - FFilePos) return 0;
    {
        std::lock_guard<TCriticalSection> g(FTCStreamsLock);
        if (!FOwner || FOwner->Stream_WriteReq(FStreamId, Buffer, &FWaitEvent, Count) != 0) return 0;
    }
    FWaitEvent.WaitFor();
    {
        std::lock_guard<TCriticalSection> g(FTCStreamsLock);
        if (!FOwner) return 0;
    }
    FFilePos += Count;
    FFileSize = std::max(FFileSize, FFilePos);
    return Count;
}

int64_t TQnFTCStream::Seek64(int64_t Offset, uint16_t Origin) {
    if (Offset != 0) return -1;
    if (Origin == soFromCurrent) return FFilePos;
    if (Origin == soFromEnd) return FFileSize;
    return -1;
}

bool TQnFTCStream::CloseGracefully() {
    if (FMode != smWrite) {
        std::lock_guard<TCriticalSection> g(FTCStreamsLock);
        if (FOwner) FOwner->Stream_Leave(FStreamId, false);
        FOwner = nullptr;
        return true;
    }
    {
        std::lock_guard<TCriticalSection> g(FTCStreamsLock);
        if (!FOwner || FOwner->Stream_Leave(FStreamId, true) != 0) return false;
    }
    for (;;) {
        {
            std::lock_guard<TCriticalSection> g(FTCStreamsLock);
            if (FClosed) return !FClosedWithError;
            if (!FOwner) return false;
        }
        FWaitEvent.WaitFor();
    }
}

void TQnFTCStream::DataAvailable(const uint8_t* Data, size_t Count) {
    const size_t direct = std::min(Count, static_cast<size_t>(std::max(FReadBufferSize, 0)));
    if (direct > 0) {
        std::memcpy(FReadBuffer, Data, direct);
        FReadBuffer += direct;
        FReadBufferSize -= static_cast<int32_t>(direct);
    }
    FReadCache.insert(FReadCache.end(), Data + direct, Data + Count);
    FWaitEvent.SetEvent();
}

void TQnFTCStream::StreamClosed(bool WithError) {
    FClosed = true;
    FClosedWithError = WithError;
    FWaitEvent.SetEvent();
}

void TQnFTCStream::OwnerLeave() {
    FOwner = nullptr;
    FWaitEvent.SetEvent();
}

void UseFileTransfereClientConnection() {
    SetFTConnectionFactory([](TCriticalSection* Lock, TQnAbstractFileTransfereClientConnection::TOnLeave OnLeave,
                              TCustomQnConnection* Connection) -> TQnAbstractFileTransfereClientConnection* {
        return new TQnFileTransfereClientConnection(Lock, std::move(OnLeave), Connection);
    });
}
