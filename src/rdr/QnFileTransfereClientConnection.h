// The client of the user's remote storage on the recovery server: a current
// folder with its cached listing, folder creation and the requests behind
// them. It talks over one pair of data streams of the server connection:
// requests go out on an outgoing stream the client opens (type -1), answers
// come back on the incoming stream that the connection's reader thread hands
// to it.
//
// Chunks, the same in both directions, packed back to back in a stream (all
// integers little-endian, names UTF-16LE without terminator):
//   request / answer  ChunkId (byte) + Length (int32) + Length bytes
//   file data         0x80 | stream id (byte) + data size - 1 (word) + data
//                     (1 to 32,751 bytes)
// The server answers requests in the order they were sent.
//
// Every wait ends on its answer, on the end of the incoming stream or on
// Cancel; the last two answer ERROR_CONNECTION_LOST.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Threads.h"
#include "platform/Time.h"
#include "platform/Types.h"
#include "rdr/QnCommonClientConnection.h"

class TOutStream;
class TQnFTCStream;

// Chunk ids.
constexpr uint8_t CHUNK_ITEMSLIST = 10;
constexpr uint8_t CHUNK_CREATE_DIR = 14;
constexpr uint8_t CHUNK_CHANGE_DIR = 15;
constexpr uint8_t CHUNK_FILE_OPEN = 18;
constexpr uint8_t CHUNK_FILE_CLOSE = 19;
constexpr uint8_t CHUNK_FILE_READ = 20;
constexpr uint8_t CHUNK_FILE_IO_ERROR = 22;
constexpr uint8_t CHUNK_DISK_INFO = 23;
constexpr uint8_t CHUNK_SET_DIR = 25;
constexpr uint8_t CHUNK_NOTIFICATIONS = 26;
constexpr uint8_t CHUNK_FILE_DATA_STREAM_FLAG = 0x80;

constexpr int32_t FTC_CHUNK_HEADER_SIZE = 5;
constexpr int32_t FTC_DATA_CHUNK_HEADER_SIZE = 3;
constexpr int32_t FTC_MAX_DATA_CHUNK_SIZE = 32751;
// One maximal file-data chunk.
constexpr int32_t FTC_OUT_STREAM_BUFFER_SIZE = FTC_DATA_CHUNK_HEADER_SIZE + FTC_MAX_DATA_CHUNK_SIZE;
// The longest payload of an answer chunk the client takes: a listing of some
// hundred thousand entries. Longer ones are refused.
constexpr int32_t FTC_MAX_CHUNK_LENGTH = 64 * 1024 * 1024;
// The fixed part of a listing entry, before its name.
constexpr int32_t FTC_FILE_ENTRY_SIZE = 38;

constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY_FTC = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL_FTC = 0x80;

// A name that begins with this names a path from the storage root.
inline const WideString ABSOLUTE_PATH_PREFIX = u"*:";

// One entry of a folder listing.
struct TListFileEntry {
    uint32_t Flags = 0;  // file attributes; FILE_ATTRIBUTE_DIRECTORY_FTC for a folder
    FILETIME ftCreation, ftLastAccess, ftLastWrite;  // UTC
    int64_t FileSize = 0;
    WideString FileName;
};

// The text of the code and the code: "Connection lost (40035)".
class EFTCException : public std::runtime_error {
public:
    explicit EFTCException(int32_t Code);
    int32_t Code() const { return FCode; }

private:
    int32_t FCode;
};

// One chunk at the start of Data. Answers 0 with Used = 0 while the chunk is
// incomplete, 0 with the chunk and Used its bytes, or ERROR_FTC_UNEXPECTED_CHUNK
// for an id no server sends or a Length below 0 or above FTC_MAX_CHUNK_LENGTH.
// Nothing past the chunk is read.
struct TFTCChunk {
    bool FileData = false;  // a file-data chunk; Id is then its stream id
    uint8_t Id = 0;
    const uint8_t* Payload = nullptr;
    size_t Size = 0;
};
int32_t TakeFTCChunk(const uint8_t* Data, size_t Size, TFTCChunk& Chunk, size_t& Used);

// The entries of a listing answer after its Result: 0, or
// ERROR_FTC_INVALID_RESPONCE for an entry cut short or a name past the
// payload (Entries then holds what came before it).
int32_t ParseItemsList(const uint8_t* Data, size_t Size, std::vector<TListFileEntry>& Entries);

class TQnFileTransfereClientConnection : public TQnAbstractFileTransfereClientConnection {
public:
    TQnFileTransfereClientConnection(TCriticalSection* Lock, TOnLeave OnLeave, TCustomQnConnection* Connection);
    ~TQnFileTransfereClientConnection() override;

    // Opens the outgoing stream, waits for the server's stream and reads the
    // root's listing: 0, ERROR_NOT_CONNECTED, ERROR_CONNECTION_LOST or the
    // server's result.
    int32_t Open(bool WantNotifications) override;
    bool GetActive();
    // 0 while the incoming stream is open, else ERROR_CONNECTION_LOST.
    int32_t CheckConnection();
    // Ends every wait now and every later one at once, as a lost connection
    // does. Any thread may call it.
    void Cancel();

    // The operations. Each holds the operation lock while it sends and
    // waits; Event nullptr waits on the client's own event. A transport
    // failure raises EFTCException; a server result other than 0 is kept in
    // GetLastError and the operation answers false.
    bool UpdateItemsList(TEvent* Event = nullptr);
    // "." keeps the path, ".." goes to the parent, a name to that child.
    bool ChangeDir(const WideString& Name, TEvent* Event = nullptr);
    // Path from the root, components separated by backslashes.
    bool SetPath(const WideString& Path, TEvent* Event = nullptr);
    bool CreateDir(const WideString& Name, TEvent* Event = nullptr);
    bool DirExists(const WideString& Name, TEvent* Event = nullptr);
    bool FileExists(const WideString& Name);
    bool FileExistsEx(const WideString& Name, int64_t& Size, TEvent* Event = nullptr);
    // A name with ABSOLUTE_PATH_PREFIX switches to its folder first (raises
    // when that fails) and answers the name within it; other names stay.
    WideString NavigateToFile(const WideString& Name, TEvent* Event = nullptr);
    void GetDiskInfo(int64_t& TotalSpace, int64_t& AvailSpace, TEvent* Event = nullptr);
    int64_t GetFreeSpaceOnServer();

    void Lock() { FCurPathLock.Enter(); }
    void Unlock() { FCurPathLock.Leave(); }
    int32_t GetLastError() const { return FLastError; }
    // The current folder, each component followed by a backslash; empty at the root.
    WideString GetCurPath();
    std::vector<TListFileEntry> GetItemsList();
    int64_t GetChangeBytes() const { return ChBytes; }

    // From the connection's reader thread.
    int32_t InStreamStart(int32_t StreamType, const void* StreamInfo, int32_t StreamInfoSize) override;
    int32_t InStreamRead(const void* Data, int32_t Size) override;
    int32_t InStreamClosed() override;
    int32_t DoBackgroundWork(bool& HaveNothingToDo) override;

protected:
    // A change-notification chunk's payload (reader thread).
    virtual void ProcessChangeNotifications(const uint8_t* Data, size_t Size);

private:
    struct TResponse {
        std::vector<uint8_t> Data;
        std::atomic<bool> Done{false};
    };
    struct TRequestRecord {
        TEvent* Event = nullptr;
        int32_t ChunkId = 0;
        std::shared_ptr<TResponse> Response;
    };
    struct TFileStreamDescriptor {
        uint8_t StreamId = 0;
        TQnFTCStream* Stream = nullptr;
    };

    [[noreturn]] void RaiseErrorException(int32_t Code);
    // Sends one chunk; 0 or ERROR_CONNECTION_LOST.
    int32_t PostRequest(uint8_t ChunkId, const std::vector<uint8_t>& Payload, std::shared_ptr<TResponse> Response,
                        TEvent* Event);
    // Sends and waits for the answer's payload; raises on a transport failure.
    std::vector<uint8_t> SendRequest(uint8_t ChunkId, const std::vector<uint8_t>& Payload, TEvent* Event);
    // A request with a name and an answer of one Result: the result, or
    // ERROR_FTC_INVALID_RESPONCE for a short answer.
    int32_t SendItemRequest(uint8_t ChunkId, const WideString& Name, TEvent* Event);
    // Waits for Event, the disconnect or the cancel: true for Event.
    bool WaitAnswer(TEvent& Event, const std::function<bool()>& Done);
    // The error a failed wait answers.
    int32_t LostCode() const;

    int32_t HandleChunk(const TFTCChunk& Chunk);
    void CloseStream(uint8_t StreamId, bool WithError);
    void StreamsCloseHard();

    // Index of Name in the listing (letter case ignored), or -1.
    int32_t FindItem(const WideString& Name);
    void RebuildIndex();
    void ItemCreatedLocally(const WideString& Name, uint32_t Attributes, bool AddToList);

    std::unique_ptr<TOutStream> FOutStream;
    TCriticalSection FOutStreamLock;  // writes to FOutStream and FRequests
    std::vector<uint8_t> FReceiveBuffer;
    std::deque<TRequestRecord> FRequests;
    std::vector<TFileStreamDescriptor> FStreams;  // under the streams lock
    TEvent FWaitEvent{false, false};
    TEvent FOnDisconnect{true, false};
    TEvent FCancelEvent{true, false};
    std::atomic<bool> FConnected{false};
    std::atomic<bool> FCancelled{false};
    std::atomic<int32_t> FProtocolError{0};  // why the reader refused the stream
    std::atomic<int32_t> FLastError{0};
    int32_t FLastStreamId = 0;
    std::vector<TListFileEntry> FItemsList;
    std::map<WideString, int32_t> FItemsIndex;  // upper-cased name -> first entry of that name
    TCriticalSection FCurPathLock;
    WideString FCurPath;
    bool FWantNotifications = false;
    std::atomic<int64_t> ChBytes{0};
};

// Makes the server connection host this client (OpenFTConnection).
void UseFileTransfereClientConnection();
