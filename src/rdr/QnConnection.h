// The packet transport of the server connection: the packet record, the frame
// that carries a packet on the wire and its encoding: compression, the byte
// scrambler and the two cipher modes.
//
// A frame (all integers little-endian):
//   0  2  CRC16 of bytes 2 to 9
//   2  4  CRC32 of the payload as sent (after compression and encryption or
//         scrambling); 0 for an empty payload
//   6  2  type word: the packet type in bits 0-11, flags 0x8000, 0x4000, 0x2000
//   8  2  payload length L as sent
//  10  L  payload
// In the whole-frame Rijndael mode the frame is padded with random bytes to a
// multiple of 16 and encrypted whole, header included; L stays the payload's.
//
// Each direction of a connection keeps its own TQnPacketCipherState: the
// cipher feedback runs on from packet to packet for the connection's life, so
// both ends must code the same packets in the same order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/base/QnUtilsStorage.h"
#include "platform/Classes.h"
#include "platform/Threads.h"
#include "rdr/QnSockets.h"

// Flag bits of the type word.
constexpr uint16_t ID_FLAGS_MASK = 0xF000;
constexpr uint16_t ID_FLAG_COMPRESSED = 0x8000;     // the payload is zlib-compressed
constexpr uint16_t ID_FLAG_ENCRYPTED = 0x4000;      // the payload is Blowfish-encrypted
constexpr uint16_t ID_FLAG_ENCODED = 0x2000;        // the payload is scrambled
constexpr uint16_t ID_FLAG_DONT_COMPRESS = 0x1000;  // on a packet to send only: never compress; never sent

// The transport's own packet types.
constexpr uint16_t ID_ERRORCODE = 1;  // scrambled, never encrypted
constexpr uint16_t ID_STREAM_START = 3;
constexpr uint16_t ID_STREAM_DATA = 4;
constexpr uint16_t ID_STREAM_END = 5;

constexpr int32_t DATAPACKET_HEADER_SIZE = 10;
constexpr int32_t MAX_DATA_SIZE = 65535;
constexpr int32_t MAX_DATAPACKET_SIZE = 65545;
constexpr int32_t AES_KEY_SIZE = 16;
// Room for the largest frame and its padding in the whole-frame mode.
constexpr int32_t MAX_PADDED_DATAPACKET_SIZE = 65552;

// Payloads shorter than this are never compressed.
constexpr int32_t MIN_COMPRESSED_DATA_SIZE = 100;

// The byte scrambler of the packets sent before a key exists and of the
// error packets: a running byte starts at the seed for each payload; a plain
// byte b goes out as (running + b * multiplier) mod 256, then running :=
// (running + b + addend) mod 256. The peer uses the same three values.
constexpr uint8_t SCRAMBLER_SEED = 0x5A;
constexpr uint8_t SCRAMBLER_MULTIPLIER = 0x9D;  // odd, so that every byte can be recovered
constexpr uint8_t SCRAMBLER_ADDEND = 0x3B;
static_assert(SCRAMBLER_MULTIPLIER % 2 == 1);

// A packet in memory. Whoever holds it owns it.
struct TObjPacket {
    uint16_t Id = 0;             // the packet type, with ID_FLAG_DONT_COMPRESS where a sender wants it
    std::vector<uint8_t> Data;   // the payload; empty for an empty payload
    std::vector<uint8_t> Info;   // not used by the transport
};

// A new packet; Size bytes of Data are copied when Size > 0.
std::unique_ptr<TObjPacket> CreatePacket(uint16_t Id, const void* Data, int32_t Size);

// Scrambles or unscrambles Size bytes in place, from the seed.
void EncodeBuffer(uint8_t* Buffer, size_t Size);
void DecodeBuffer(uint8_t* Buffer, size_t Size);
// The plain byte that went out as Encoded while the running byte was Running.
uint8_t DecodeSymbol(uint8_t Encoded, uint8_t Running);

// The cipher state of one direction of a connection. Before SetOptions with a
// key, non-empty payloads are scrambled and nothing is compressed.
class TQnPacketCipherState {
public:
    TQnPacketCipherState();
    ~TQnPacketCipherState();
    TQnPacketCipherState(const TQnPacketCipherState&) = delete;
    TQnPacketCipherState& operator=(const TQnPacketCipherState&) = delete;

    // MacVer selects the whole-frame Rijndael mode (which takes a key of
    // AES_KEY_SIZE bytes), else Blowfish; an empty key keeps scrambling. The
    // cipher starts afresh from the key.
    void SetOptions(bool MacVer, bool UseCompression, const std::vector<uint8_t>& Key);

    bool GetUseCompression() const { return FUseCompression; }
    bool GetMacVersion() const { return FMacVersion; }
    bool HasKey() const { return !FKey.empty(); }

    // Blowfish in the connection's chaining: a full block P becomes
    // C = E(P xor F) and F := F xor C; a last part of n bytes is XORed with the
    // first n bytes of E(F) and F := F xor E(F). F starts as E(FF FF .. FF).
    void BlowfishEncrypt(uint8_t* Buffer, size_t Size);
    void BlowfishDecrypt(uint8_t* Buffer, size_t Size);
    // AES-128 in CBC mode from a zero block, over whole blocks (Size a multiple of 16).
    void RijndaelEncrypt(uint8_t* Buffer, size_t Size);
    void RijndaelDecrypt(uint8_t* Buffer, size_t Size);

private:
    struct TCiphers;
    void BlowfishTail(uint8_t* Buffer, size_t Size);
    bool FUseCompression = false;
    bool FMacVersion = false;
    std::vector<uint8_t> FKey;
    std::unique_ptr<TCiphers> FCiphers;
};

// The source of the padding bytes of the whole-frame mode.
using TPaddingRandom = std::function<uint8_t()>;

// The sending side of one connection: frames packets with the settings in
// force. New settings wait for the packets that were queued before them.
class TQnFrameWriter {
public:
    // nullptr takes the padding from the system's random source.
    explicit TQnFrameWriter(TPaddingRandom Random = nullptr);

    // New settings for the packet after the next QueuedPackets ones.
    void SetOutPacketsOptions(bool MacVer, bool UseCompression, const std::vector<uint8_t>& Key,
                              int32_t QueuedPackets = 0);

    // The frame of Packet into Frame: 0, or ERROR_PACKET_TOO_BIG or
    // ERROR_COMPRESS_FAILED (Frame is then empty).
    int32_t EncodePacket(const TObjPacket& Packet, std::vector<uint8_t>& Frame);

private:
    void SwitchWhenDue();

    TQnPacketCipherState FState;
    TPaddingRandom FRandom;
    bool FSwitchKey = false;
    int32_t FSwitchKeyDelay = 0;
    bool FNewMacVersion = false;
    bool FNewUseCompression = false;
    std::vector<uint8_t> FNewCipherKey;
};

// The receiving side of one connection: takes frames out of the bytes that
// arrive. Memory stays bounded by the largest frame.
class TQnFrameReader {
public:
    // Bytes the buffer can take now.
    static constexpr size_t BufferSize = MAX_DATAPACKET_SIZE + 16;

    TQnFrameReader() = default;

    void SetOptions(bool MacVer, bool UseCompression, const std::vector<uint8_t>& Key) {
        FState.SetOptions(MacVer, UseCompression, Key);
    }

    size_t Free() const { return BufferSize - (FBuffer.size() - FStart); }
    // Appends at most Free() bytes; answers how many it took.
    size_t Append(const uint8_t* Data, size_t Size);

    // The next packet: 0 with Packet set, 0 with Packet empty when more bytes
    // are needed, or an error code (the connection cannot go on after one).
    int32_t Next(std::unique_ptr<TObjPacket>& Packet);

    // One complete frame as it stands after any whole-frame decryption:
    // checks it and decodes its packet. 0 or ERROR_BAD_PACKET_HEADER_CRC,
    // ERROR_BAD_PACKET_DATA_CRC, ERROR_ENC_KEY_NOT_ASSIGNED,
    // ERROR_DECOMPRESS_FAILED, ERROR_BAD_PACKET_RECEIVED.
    int32_t ExtractPacket(uint8_t* Frame, size_t FrameSize, std::unique_ptr<TObjPacket>& Packet);

    // How often the header of an incomplete frame was checked: once a frame
    // however its bytes arrive.
    size_t GetIncompleteHeaderChecks() const { return FIncompleteHeaderChecks; }

private:
    TQnPacketCipherState FState;
    size_t FIncompleteHeaderChecks = 0;
    // The bytes not yet taken start at FStart; taken frames are dropped from
    // the front once per Append, not once per frame.
    std::vector<uint8_t> FBuffer;
    size_t FStart = 0;
    size_t FDecrypted = 0;  // whole-frame mode: bytes from FStart already decrypted
    bool FGotValidHeader = false;
};

// ---- The connection's threads and streams ----

class TCustomQnConnection;
class TQnConnectionPostThread;

// Packets in the order they were put; any thread may use it.
class TThreadSafePacketsQueue {
public:
    TThreadSafePacketsQueue() = default;
    ~TThreadSafePacketsQueue() { Clear(); }
    TThreadSafePacketsQueue(const TThreadSafePacketsQueue&) = delete;
    TThreadSafePacketsQueue& operator=(const TThreadSafePacketsQueue&) = delete;

    // Takes the packet (Packet becomes empty); an empty one is ignored.
    void PutPacket(std::unique_ptr<TObjPacket>& Packet);
    // The oldest packet, or empty.
    std::unique_ptr<TObjPacket> GetPacket();
    int32_t Count();
    bool Empty();
    void Clear();

private:
    std::mutex FSync;
    std::deque<std::unique_ptr<TObjPacket>> FQueue;
};

// An outgoing data stream: what is written goes to the server in stream data
// packets of at most the buffer's size, between a start and an end packet.
// The writer frees it, which ends the stream. A waitable stream returns from
// each flush only once the packet is sent or the connection is gone.
class TOutStream : public TStream {
public:
    // Raises Exception "Out Stream Info size is too big." for an information
    // block of 65,526 bytes or more. Posts the start packet.
    TOutStream(TCustomQnConnection* Owner, bool Waitable, bool DontCompress, int32_t StreamId, int32_t StreamType,
               const void* StreamInfo, int32_t StreamInfoSize, int32_t BufferSize);
    ~TOutStream() override;

    // Bytes taken; a failed flush (the connection gone) ends it early.
    int32_t Write(const void* Buffer, int32_t Count) override;
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Seek(int32_t, uint16_t) override { return 0; }
    // Sends what the buffer holds: true when nothing was left to send or it
    // went out, false without a connection or when the connection went while
    // a waitable stream waited for it.
    virtual bool FlushBuffers();

    // From the connection: a packet of this stream was sent; the connection
    // is going.
    void PacketSent();
    void DropOwner();

    int32_t GetStreamId() const { return FStreamId; }
    int32_t GetStreamType() const { return FStreamType; }
    int32_t GetBufferSize() const { return FBufferSize; }

private:
    // Posts Packet while there is an owner; waits for it when waitable.
    bool Post(std::unique_ptr<TObjPacket>& Packet);

    TCustomQnConnection* FOwner;
    int32_t FStreamId;
    bool FWaitable;
    bool FDontCompress;
    std::unique_ptr<TEvent> FWaitEvent;
    int32_t FStreamType;
    std::vector<uint8_t> FBuffer;
    int32_t FBufferLen = 4;  // the first 4 bytes always hold the stream id
    int32_t FBufferSize;
    std::mutex FLock;
};

// The writer thread of a connection: frames the queued packets and sends them
// on the connection's socket. Started by the connection; stopped and freed by it.
class TQnConnectionPostThread : public TThread {
public:
    // Random supplies the padding of the whole-frame mode (nullptr: the
    // system's random source).
    explicit TQnConnectionPostThread(TCustomQnConnection* Owner, TPaddingRandom Random = nullptr);
    ~TQnConnectionPostThread() override;

    // False once the writer has ended; the caller keeps the packet then.
    bool PostPacket(std::unique_ptr<TObjPacket>& Packet);
    int32_t PendingPacketsCount();
    // The packets queued now still go out with the settings in force.
    void SetOutPacketsOptions(bool MacVer, bool UseCompression, const std::vector<uint8_t>& CipherKey);
    // Ends the loop, sends what is still queued until a send fails, and waits.
    void Stop();
    int64_t GetSentBytes() const { return FSentBytes; }

protected:
    void Execute() override;

private:
    // Frames the oldest packet and sends it: Sent tells whether there was
    // one, StreamId the stream of a stream data or end packet (0 else).
    int32_t SendNext(bool& Sent, int32_t& StreamId);

    std::mutex FLock;
    TCustomQnConnection* FOwner;
    TQnFrameWriter FWriter;
    std::vector<uint8_t> FOutBuffer;
    std::atomic<int64_t> FSentBytes{0};
    TThreadSafePacketsQueue FOutPacketsQueue;
    std::shared_ptr<ISharedEvent> FGetToWork;
    std::atomic<bool> FEnded{false};
};

// The reader thread of a connection: owns the socket, takes packets out of
// what arrives and hands them to the virtual operations below, which a
// connection class fills in. Every error stops it; it never resynchronises.
// The thread runs until terminated, the peer closes, or an error; its owner
// joins it (it never frees itself).
class TCustomQnConnection : public TThread {
public:
    // Takes the connected socket; AWaitTimeOut is the milliseconds of one
    // wait for data. The reader starts on Start; the writer with the reader or
    // with the first packet posted, whichever comes first, so that neither
    // thread calls a virtual operation while a derived class is being built.
    TCustomQnConnection(std::unique_ptr<TProxyClientSocket> SocketReader, int32_t AWaitTimeOut,
                        TPaddingRandom Random = nullptr);
    ~TCustomQnConnection() override;

    void GetToWork() { FGetToWork.SetEvent(); }
    TEvent& GetToWorkEvent() { return FGetToWork; }
    TProxyClientSocket& GetReader() { return *FReader; }

    // Hands the packet to the writer (Packet becomes empty) and wakes both
    // threads; false once the writer has stopped, and the caller keeps it.
    bool PostPacket(std::unique_ptr<TObjPacket>& Packet);
    void SetOutPacketsOptions(bool MacVer, bool UseCompression, const std::vector<uint8_t>& CipherKey);
    // A new outgoing stream (the caller frees it), or nullptr once the reader
    // has stopped.
    TOutStream* CreateOutStream(bool Waitable, bool DontCompress, int32_t StreamType, const void* StreamInfo,
                                int32_t StreamInfoSize, int32_t BufferSize);
    // Releases every out stream from the connection.
    void DropOutStreams();
    int32_t PendingOutPacketsCount() { return FOutThread->PendingPacketsCount(); }
    int64_t GetBytesReceived() const { return FReceivedBytes; }
    int64_t GetBytesSent() const { return FOutThread->GetSentBytes(); }
    // How often the header of an incomplete frame was checked.
    size_t GetIncompleteHeaderChecks() const { return FInFrames.GetIncompleteHeaderChecks(); }

    // Ends both threads now: shuts the socket down, so that blocked calls
    // return, and waits for them. Queued packets are dropped.
    void Close();

    // From the writer thread.
    void DoPostThreadError(int32_t ErrorCode);
    void StreamPacketPosted(int32_t StreamId);
    virtual void DoPostThreadException(TQnConnectionPostThread* Sender, std::exception_ptr E);
    virtual bool DoOutQueueIsEmpty(TQnConnectionPostThread* Sender);

    // From the out streams.
    void RemoveOutStream(TOutStream* Stream);

protected:
    void Execute() override;

    // On the reader thread; a result other than 0 is an error code that stops
    // the connection.
    virtual int32_t DoInitialize() { return 0; }
    virtual int32_t DoProcessPacket(TObjPacket& Packet);
    virtual int32_t DoSomething(bool& HaveNothingToDo);
    virtual int32_t DoIdle() { return 0; }
    virtual void DoFinalize() {}
    virtual void DoError(int32_t) {}
    virtual void DoHandleException(std::exception_ptr) {}
    virtual int32_t DoInStreamStart(int32_t, int32_t, const uint8_t*, int32_t) { return 0; }
    virtual int32_t DoInStreamRead(int32_t, const uint8_t*, int32_t) { return 0; }
    virtual int32_t DoInStreamClosed(int32_t) { return 0; }

    // Ends the reader and then the writer (which sends what is queued
    // first) and waits for both. Both threads call the virtual operations, so
    // a derived class's destructor calls this first. Safe to call twice.
    void StopThreads();

private:
    void StartWriter();
    int32_t ReceiveAndDispatch(uint32_t Waiting);
    int32_t Dispatch(TObjPacket& Packet);
    void Finish();

    TEvent FGetToWork{false, false};
    std::unique_ptr<TProxyClientSocket> FReader;
    int32_t FWaitTimeOut;
    std::vector<uint8_t> FInBuffer;
    TQnFrameReader FInFrames;
    std::unique_ptr<TQnConnectionPostThread> FOutThread;
    std::once_flag FWriterStarted;
    std::atomic<int64_t> FReceivedBytes{0};
    std::mutex FOutStreamsLock;
    std::vector<TOutStream*> FOutStreams;
    bool FCanCreateOutStreams = true;  // under the module's stream lock
    std::atomic<int32_t> FLastThreadError{0};
};
