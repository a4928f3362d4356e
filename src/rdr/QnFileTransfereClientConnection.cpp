/*
 * Browses and changes folders on a server through one stream of a shared connection. A calling
 * thread frames a request, queues a record of it and writes it under FOutStreamLock, then sleeps
 * on an event. The connection's reader thread collects the incoming bytes, cuts them into chunks
 * and gives each answer to the oldest queued record, because answers carry a chunk id but no
 * request number. The current path and its listing are cached under FCurPathLock, which is held
 * across whole round trips and taken again by nested calls, so it must be recursive. Open has to
 * succeed before the other operations can reach the server.
 */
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

// Guards the open-streams list of every client.
TCriticalSection FTCStreamsLock;

// Ids outside both ranges, such as 20 and 21, are refused, so a stream that has lost its place is
// noticed at once and random bytes are not read as a length.
bool IsAnswerChunkId(uint8_t Id) { return (Id >= 10 && Id <= 19) || (Id >= 22 && Id <= 26); }

FILETIME ReadFileTime(const uint8_t* p) { return UInt64ToFileTime(LE64(p)); }

FILETIME NowFileTime() {
    using namespace std::chrono;
    const auto since1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    constexpr int64_t Epoch1601To1970 = 116444736000000000LL;
    // FILETIME counts 100-nanosecond ticks from 1601. One second after 1970 is 10,000,000 ticks,
    // which gives 116444736010000000.
    return UInt64ToFileTime(static_cast<uint64_t>(since1970 + Epoch1601To1970));
}

// NameLen (word) + the name in UTF-16LE; names keep their first 65,535 characters.
std::vector<uint8_t> RequestItem(const WideString& Name) {
    const size_t n = std::min<size_t>(Name.size(), 0xFFFF);
    // The name "ab" becomes six bytes: 02 00 61 00 62 00. The length counts UTF-16 units, not
    // bytes, and no terminator is sent.
    std::vector<uint8_t> out(2 + 2 * n);
    PutLE16(out.data(), static_cast<uint16_t>(n));
    for (size_t i = 0; i < n; ++i) PutLE16(out.data() + 2 + 2 * i, static_cast<uint16_t>(Name[i]));
    return out;
}

// Strips all trailing backslashes, not just one, so a path made only of backslashes becomes empty,
// which is the root.
WideString ExcludeTrailingBackslash(WideString S) {
    while (!S.empty() && S.back() == u'\\') S.pop_back();
    return S;
}

// A folder path as the current path keeps it: each component followed by a
// backslash, empty for the root.
WideString FolderPath(const WideString& Path) {
    // For example "\a\b" becomes "a\b\". Having one spelling per folder lets SetPath compare with
    // FCurPath by plain equality.
    WideString p = Path;
    while (!p.empty() && p.front() == u'\\') p.erase(0, 1);
    p = ExcludeTrailingBackslash(p);
    return p.empty() ? p : p + u'\\';
}

}  // namespace

// ---- EFTCException ----

EFTCException::EFTCException(int32_t Code)
    : std::runtime_error(GetErrorString(Code) + " (" + std::to_string(Code) + ")"), FCode(Code) {}

// ---- the chunk codec ----

int32_t TakeFTCChunk(const uint8_t* Data, size_t Size, TFTCChunk& Chunk, size_t& Used) {
    // Returning 0 with Used still 0 means the chunk is not complete yet, so the caller must test
    // Used before it looks at Chunk. The payload pointer refers into Data and is valid only while
    // that buffer stays unchanged.
    Used = 0;
    if (Size == 0) return 0;
    const uint8_t first = Data[0];
    if (first & CHUNK_FILE_DATA_STREAM_FLAG) {
        if (Size < FTC_DATA_CHUNK_HEADER_SIZE) return 0;
        // The wire holds the byte count less one: 0 stands for 1 byte and 65535 for 65,536, so a
        // data chunk is never empty.
        const size_t n = size_t{LE16(Data + 1)} + 1;
        if (Size - FTC_DATA_CHUNK_HEADER_SIZE < n) return 0;
        Chunk = TFTCChunk{true, static_cast<uint8_t>(first & 0x7F), Data + FTC_DATA_CHUNK_HEADER_SIZE, n};
        Used = FTC_DATA_CHUNK_HEADER_SIZE + n;
        return 0;
    }
    // Tested before the header size, so a wrong id is refused on its first byte without waiting
    // for a length.
    if (!IsAnswerChunkId(first)) return ERROR_FTC_UNEXPECTED_CHUNK;
    if (Size < FTC_CHUNK_HEADER_SIZE) return 0;
    const int32_t length = LEInt32(Data + 1);
    // A negative length must be caught before the cast to size_t would make it huge. The upper
    // limit also bounds how much the reader buffers while it waits for one chunk.
    if (length < 0 || length > FTC_MAX_CHUNK_LENGTH) return ERROR_FTC_UNEXPECTED_CHUNK;
    if (Size - FTC_CHUNK_HEADER_SIZE < static_cast<size_t>(length)) return 0;
    Chunk = TFTCChunk{false, first, Data + FTC_CHUNK_HEADER_SIZE, static_cast<size_t>(length)};
    Used = FTC_CHUNK_HEADER_SIZE + static_cast<size_t>(length);
    return 0;
}

// Walks entries made of a fixed part and a name of variable length. On failure Entries may hold
// the entries read so far, so use it only when the result is 0.
int32_t ParseItemsList(const uint8_t* Data, size_t Size, std::vector<TListFileEntry>& Entries) {
    Entries.clear();
    Entries.reserve(std::min<size_t>(20, Size / FTC_FILE_ENTRY_SIZE));
    size_t pos = 0;
    while (pos < Size) {
        const size_t left = Size - pos;
        if (left < static_cast<size_t>(FTC_FILE_ENTRY_SIZE)) return ERROR_FTC_INVALID_RESPONCE;
        const uint8_t* p = Data + pos;
        const size_t nameLen = LE16(p + 36);
        // The length counts UTF-16 units, so a name of 5 characters needs 10 more bytes. Checking
        // this first keeps the copy below inside Data.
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

TQnFileTransfereClientConnection::TQnFileTransfereClientConnection(TCriticalSection* Lock, TOnLeave OnLeave,
                                                                   TCustomQnConnection* Connection)
    : TQnAbstractFileTransfereClientConnection(Lock, std::move(OnLeave), Connection) {}

// Leave has to run here and not in a base destructor: by then this class's members would be gone
// while the reader thread could still call in. The stream is released under its lock so that no
// write is using it.
TQnFileTransfereClientConnection::~TQnFileTransfereClientConnection() {
    // Detached first: the reader thread calls nothing of this client after it.
    Leave();
    StreamsCloseHard();
    std::lock_guard<TCriticalSection> g(FOutStreamLock);
    FOutStream.reset();
}

// Stores the code before throwing, so FLastError agrees with the exception for callers that look
// at either.
void TQnFileTransfereClientConnection::RaiseErrorException(int32_t Code) {
    FLastError = Code;
    throw EFTCException(Code);
}

// A refused chunk explains the loss better than the general code, so it takes precedence. The
// field is read once, so the test and the result use the same value.
int32_t TQnFileTransfereClientConnection::LostCode() const {
    const int32_t e = FProtocolError;
    return e != 0 ? e : ERROR_CONNECTION_LOST;
}

// Creates the outgoing stream, waits for the reader thread to report the start, then loads the
// first listing. The shared lock is released before the wait, because the reader thread holds it
// while calling in and the start could otherwise never arrive.
int32_t TQnFileTransfereClientConnection::Open(bool WantNotifications) {
    FWantNotifications = WantNotifications;
    std::unique_ptr<TOutStream> stream;
    {
        std::lock_guard<TCriticalSection> g(*FFTCLock);
        if (!FConnection) return ERROR_NOT_CONNECTED;
        const uint8_t info[2] = {0, static_cast<uint8_t>(WantNotifications ? 1 : 0)};
        stream.reset(FConnection->CreateOutStream(false, false, STREAM_TYPE_FILE_TRANSFERE_CONNECTION, info, 2,
                                                  FTC_OUT_STREAM_BUFFER_SIZE));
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
        // A thrown failure becomes this one code whatever the exception carried; FLastError keeps
        // the exact one.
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
    // The flag goes first: a caller that reaches WaitAnswer later sees it even without the event.
    // No operation clears it, so a cancelled client stays cancelled.
    FCancelled = true;
    FCancelEvent.SetEvent();
}

bool TQnFileTransfereClientConnection::WaitAnswer(TEvent& Event, const std::function<bool()>& Done) {
    TEvent* events[] = {&Event, &FOnDisconnect, &FCancelEvent};
    // The condition decides, not the event: an answer may arrive before the wait begins, and
    // requests sharing FWaitEvent may be woken by each other's signals.
    while (!Done()) {
        if (FCancelled) return false;
        int32_t index = -1;
        if (WaitForMultipleEvents(events, INFINITE, &index) != wrSignaled) return false;
        // Index 1 is a disconnect and 2 a cancel. Either ends the wait, unless the answer got in
        // first, in which case it still counts.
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
    // One lock covers both queueing and writing, so the order of the records equals the order on
    // the wire. Answers are matched by that order alone.
    std::lock_guard<TCriticalSection> g(FOutStreamLock);
    if (!FOutStream || FCancelled) return ERROR_CONNECTION_LOST;
    // A file read gets no record, since its data comes back as stream data and not as an answer. A
    // record for it would stay at the front and make the next answer look wrong.
    const bool queued = ChunkId != CHUNK_FILE_READ;
    if (queued) FRequests.push_back(TRequestRecord{Event ? Event : &FWaitEvent, ChunkId, std::move(Response)});
    const int32_t size = static_cast<int32_t>(chunk.size());
    if (FOutStream->Write(chunk.data(), size) != size || !FOutStream->FlushBuffers()) {
        // The lock is still held, so the last record is the one just added.
        if (queued) FRequests.pop_back();
        return ERROR_CONNECTION_LOST;
    }
    return 0;
}

std::vector<uint8_t> TQnFileTransfereClientConnection::SendRequest(uint8_t ChunkId,
                                                                   const std::vector<uint8_t>& Payload,
                                                                   TEvent* Event) {
    if (int32_t r = CheckConnection(); r != 0) RaiseErrorException(r);
    // Shared with the queued record, because a late answer may still be written into it after this
    // call has thrown.
    auto response = std::make_shared<TResponse>();
    if (int32_t r = PostRequest(ChunkId, Payload, response, Event); r != 0) RaiseErrorException(r);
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

// Returns the server's result code, 0 for success. A lost link is thrown by SendRequest and not
// returned, so callers have two failure paths.
int32_t TQnFileTransfereClientConnection::SendItemRequest(uint8_t ChunkId, const WideString& Name, TEvent* Event) {
    const std::vector<uint8_t> answer = SendRequest(ChunkId, RequestItem(Name), Event);
    if (answer.size() < 4) return ERROR_FTC_INVALID_RESPONCE;
    return LEInt32(answer.data());
}

// ---- the listing and the folders ----

void TQnFileTransfereClientConnection::RebuildIndex() {
    FItemsIndex.clear();
    // Emplace keeps the first entry when names differ only in case. The stored positions hold only
    // while the list is appended to or indexed anew.
    for (size_t i = 0; i < FItemsList.size(); ++i)
        FItemsIndex.emplace(WideUpperCase(FItemsList[i].FileName), static_cast<int32_t>(i));
}

int32_t TQnFileTransfereClientConnection::FindItem(const WideString& Name) {
    const auto it = FItemsIndex.find(WideUpperCase(Name));
    return it == FItemsIndex.end() ? -1 : it->second;
}

bool TQnFileTransfereClientConnection::UpdateItemsList(TEvent* Event) {
    std::lock_guard<TCriticalSection> g(FCurPathLock);
    // Cleared before the request, so a failure leaves an empty listing and not that of another
    // folder.
    FItemsList.clear();
    FItemsIndex.clear();
    const std::vector<uint8_t> answer = SendRequest(CHUNK_ITEMSLIST, {}, Event);
    // The answer is a four-byte result code followed directly by the entries.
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
    // The server has to accept the change first; FCurPath is untouched when it refuses or the link
    // is lost.
    if (int32_t r = SendItemRequest(CHUNK_CHANGE_DIR, Name, Event); r != 0) {
        FLastError = r;
        return false;
    }
    if (Name == u"..") {
        WideString p = ExcludeTrailingBackslash(FCurPath);
        // From "a\b\" the trimmed path is "a\b" and the cut leaves "a\". From "a\" no backslash is
        // left, so the path becomes the empty root.
        const size_t at = p.rfind(u'\\');
        FCurPath = at == WideString::npos ? WideString() : p.substr(0, at + 1);
    } else if (Name != u".") {
        FCurPath += ExcludeTrailingBackslash(Name) + u'\\';
    }
    // False from here on means that only the listing failed; the folder has already changed on
    // both sides.
    return UpdateItemsList(Event);
}

bool TQnFileTransfereClientConnection::SetPath(const WideString& Path, TEvent* Event) {
    std::lock_guard<TCriticalSection> g(FCurPathLock);
    const WideString folder = FolderPath(Path);
    // No request is sent for the current folder, so this does not refresh the listing;
    // UpdateItemsList does.
    if (folder == FCurPath) return true;
    if (int32_t r = SendItemRequest(CHUNK_SET_DIR, ExcludeTrailingBackslash(folder), Event); r != 0) {
        FLastError = r;
        return false;
    }
    FCurPath = folder;
    return UpdateItemsList(Event);
}

// A name without the prefix is returned unchanged and means the current folder. With it,
// "a\b\f.txt" moves to "a\b" and returns "f.txt". The move lasts after the call, so callers hold
// FCurPathLock to keep name and listing together.
WideString TQnFileTransfereClientConnection::NavigateToFile(const WideString& Name, TEvent* Event) {
    if (Name.compare(0, ABSOLUTE_PATH_PREFIX.size(), ABSOLUTE_PATH_PREFIX) != 0) return Name;
    std::lock_guard<TCriticalSection> g(FCurPathLock);
    const WideString path = Name.substr(ABSOLUTE_PATH_PREFIX.size());
    const size_t at = path.rfind(u'\\');
    const WideString folder = at == WideString::npos ? WideString() : path.substr(0, at);
    if (!SetPath(folder, Event)) RaiseErrorException(FLastError);
    return at == WideString::npos ? path : path.substr(at + 1);
}

// Answers from the cached listing, so a folder made by someone else shows only after the next
// update.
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

// Size is written only when the result is true. A folder of that name counts as no file.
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
    // Adding the entry here saves a listing round trip and lets a following DirExists find the new
    // folder.
    ItemCreatedLocally(name, FILE_ATTRIBUTE_DIRECTORY_FTC, true);
    return true;
}

void TQnFileTransfereClientConnection::ItemCreatedLocally(const WideString& Name, uint32_t Attributes,
                                                          bool AddToList) {
    TListFileEntry e;
    e.Flags = Attributes;
    e.ftCreation = e.ftLastAccess = e.ftLastWrite = NowFileTime();
    e.FileName = Name;
    if (!AddToList) return;
    FItemsList.push_back(std::move(e));
    // The index uses Name because the entry's own copy has been moved into the list.
    FItemsIndex.emplace(WideUpperCase(Name), static_cast<int32_t>(FItemsList.size() - 1));
}

void TQnFileTransfereClientConnection::GetDiskInfo(int64_t& TotalSpace, int64_t& AvailSpace, TEvent* Event) {
    std::lock_guard<TCriticalSection> g(FCurPathLock);
    const std::vector<uint8_t> answer = SendRequest(CHUNK_DISK_INFO, {}, Event);
    // Unlike the folder answers, this one has no result code in front: it is two 64-bit counts,
    // total and then available.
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

// Returns a copy, so the caller can read it without the lock while the listing changes.
std::vector<TListFileEntry> TQnFileTransfereClientConnection::GetItemsList() {
    std::lock_guard<TCriticalSection> g(FCurPathLock);
    return FItemsList;
}

// ---- the reader thread's side ----

int32_t TQnFileTransfereClientConnection::InStreamStart(int32_t, const void*, int32_t) {
    // Set before the event, so that Open finds its condition true when it wakes.
    FConnected = true;
    FWaitEvent.SetEvent();
    return 0;
}

// Reads need not end at chunk borders, so the unfinished tail waits in FReceiveBuffer. With 12
// bytes and a first chunk of 9, three remain. Once a chunk is refused, every later call returns
// the same code.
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
    // Removed only after the loop, because the chunks handled above point into this buffer.
    FReceiveBuffer.erase(FReceiveBuffer.begin(), FReceiveBuffer.begin() + static_cast<std::ptrdiff_t>(pos));
    return 0;
}

int32_t TQnFileTransfereClientConnection::HandleChunk(const TFTCChunk& Chunk) {
    // File data belongs to an open file stream; data for a stream that is
    // not open is dropped.
    if (Chunk.FileData) return 0;
    // The two cases that return early come without a request, so they must not touch the queue.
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
    // Checked before the record is taken, since the stream id is read from the payload at the end.
    if (Chunk.Id == CHUNK_FILE_CLOSE && Chunk.Size < 1) return ERROR_FTC_UNEXPECTED_CHUNK;
    {
        std::lock_guard<TCriticalSection> g(FOutStreamLock);
        // Only the oldest request may be answered: an answer to the second one arriving first ends
        // the protocol.
        if (FRequests.empty() || FRequests.front().ChunkId != Chunk.Id) return ERROR_FTC_UNEXPECTED_CHUNK;
        TRequestRecord record = std::move(FRequests.front());
        FRequests.pop_front();
        if (record.Response) {
            // Data is filled before Done is set, because the waiting caller reads it without a
            // lock as soon as Done is true.
            record.Response->Data.assign(Chunk.Payload, Chunk.Payload + Chunk.Size);
            record.Response->Done = true;
        }
        // Signalled under the lock: a caller that gives up clears this pointer under the same
        // lock, so its event cannot vanish in between.
        if (record.Event) record.Event->SetEvent();
    }
    // Done after FOutStreamLock is released, so the two locks are never nested here.
    if (Chunk.Id == CHUNK_FILE_CLOSE) CloseStream(Chunk.Payload[0], false);
    return 0;
}

void TQnFileTransfereClientConnection::ProcessChangeNotifications(const uint8_t*, size_t) {}

void TQnFileTransfereClientConnection::CloseStream(uint8_t StreamId, bool) {
    std::lock_guard<TCriticalSection> g(FTCStreamsLock);
    std::erase_if(FStreams, [StreamId](const TFileStreamDescriptor& d) { return d.StreamId == StreamId; });
}

void TQnFileTransfereClientConnection::StreamsCloseHard() {
    std::lock_guard<TCriticalSection> g(FTCStreamsLock);
    FStreams.clear();
}

int32_t TQnFileTransfereClientConnection::InStreamClosed() {
    FConnected = false;
    StreamsCloseHard();
    TQnAbstractFileTransfereClientConnection::InStreamClosed();
    // Signalled last, so that callers it wakes already find FConnected false and the streams gone.
    FOnDisconnect.SetEvent();
    return 0;
}

int32_t TQnFileTransfereClientConnection::DoBackgroundWork(bool& HaveNothingToDo) {
    HaveNothingToDo = true;
    return 0;
}

// Has to run before a connection asks the factory for a file transfer client.
void UseFileTransfereClientConnection() {
    SetFTConnectionFactory([](TCriticalSection* Lock, TQnAbstractFileTransfereClientConnection::TOnLeave OnLeave,
                              TCustomQnConnection* Connection) -> TQnAbstractFileTransfereClientConnection* {
        return new TQnFileTransfereClientConnection(Lock, std::move(OnLeave), Connection);
    });
}
