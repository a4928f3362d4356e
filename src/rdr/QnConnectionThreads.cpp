// The threads and streams of one server connection: the reader, which owns
// the socket and dispatches what arrives, the writer, which frames and sends
// what was queued, and the outgoing data streams.
#include <algorithm>
#include <cstring>

#include "platform/ByteOrder.h"
#include "platform/Exceptions.h"
#include "rdr/QnConnection.h"
#include "rdr/QnErrors.h"

namespace {

// The module's stream ids: the first stream is 2.
std::mutex GStreamIdLock;
int32_t GLastStreamId = 1;

// One counter serves the whole module, so streams of different connections never share an id; the
// increment comes first, so the first answer is 2.
int32_t NextStreamId() {
    std::lock_guard<std::mutex> g(GStreamIdLock);
    return ++GLastStreamId;
}

// Guards creating out streams, dropping them at the reader's end, a stream's
// removal from its connection's list, and whether streams can be created.
// Lock order: this, then a connection's list lock, then a stream's lock.
std::recursive_mutex GStreamLock;

// The constructor refuses this size and above, so the longest info is 65525 bytes; with the 10
// bytes before it the start packet holds 65535, and the info length still fits its 16-bit field.
constexpr int32_t MAX_STREAM_INFO_SIZE = 0xFFF6;
constexpr int32_t OUT_BUFFER_SIZE = 65560;
constexpr int32_t IN_BUFFER_SIZE = 65561;
constexpr uint32_t WRITER_IDLE_WAIT = 10000;

}  // namespace

// ---- TThreadSafePacketsQueue ----

void TThreadSafePacketsQueue::PutPacket(std::unique_ptr<TObjPacket>& Packet) {
    if (!Packet) return;
    std::lock_guard<std::mutex> g(FSync);
    FQueue.push_back(std::move(Packet));
}

std::unique_ptr<TObjPacket> TThreadSafePacketsQueue::GetPacket() {
    std::lock_guard<std::mutex> g(FSync);
    if (FQueue.empty()) return nullptr;
    auto packet = std::move(FQueue.front());
    FQueue.pop_front();
    return packet;
}

int32_t TThreadSafePacketsQueue::Count() {
    std::lock_guard<std::mutex> g(FSync);
    return static_cast<int32_t>(FQueue.size());
}

bool TThreadSafePacketsQueue::Empty() {
    std::lock_guard<std::mutex> g(FSync);
    return FQueue.empty();
}

// The local queue is declared before the guard and so destroyed after it: the packets are freed
// once the lock is released, and other threads do not wait for that.
void TThreadSafePacketsQueue::Clear() {
    std::deque<std::unique_ptr<TObjPacket>> gone;
    std::lock_guard<std::mutex> g(FSync);
    gone.swap(FQueue);
}

// ---- TOutStream ----

TOutStream::TOutStream(TCustomQnConnection* Owner, bool Waitable, bool DontCompress, int32_t StreamId,
                       int32_t StreamType, const void* StreamInfo, int32_t StreamInfoSize, int32_t BufferSize)
    : FOwner(Owner), FStreamId(StreamId), FWaitable(Waitable), FDontCompress(DontCompress), FStreamType(StreamType) {
    if (StreamInfoSize >= MAX_STREAM_INFO_SIZE) throw Exception("Out Stream Info size is too big.");
    // A null info pointer or a negative size counts as no info, and the start packet then has its
    // 10 fixed bytes alone.
    const int32_t infoSize = StreamInfo ? std::max(StreamInfoSize, 0) : 0;
    if (FWaitable) FWaitEvent = std::make_unique<TEvent>(false, false);
    // At least 8 leaves room for the 4-byte id and 4 bytes of data; the upper bound lets a full
    // buffer go out as one packet.
    FBufferSize = std::clamp(BufferSize, 8, MAX_DATA_SIZE);
    FBuffer.resize(static_cast<size_t>(FBufferSize));
    PutLE32(FBuffer.data(), static_cast<uint32_t>(FStreamId));

    // Layout: stream id, stream type, 16-bit info length, info. Dispatch checks the same layout on
    // arrival, so 3 bytes of info make a packet of 13.
    std::vector<uint8_t> start(10 + static_cast<size_t>(infoSize));
    PutLE32(start.data(), static_cast<uint32_t>(FStreamId));
    PutLE32(start.data() + 4, static_cast<uint32_t>(FStreamType));
    PutLE16(start.data() + 8, static_cast<uint16_t>(infoSize));
    if (infoSize) std::memcpy(start.data() + 10, StreamInfo, static_cast<size_t>(infoSize));
    auto packet = CreatePacket(ID_STREAM_START, start.data(), static_cast<int32_t>(start.size()));
    std::lock_guard<std::mutex> g(FLock);
    if (FOwner) FOwner->PostPacket(packet);
}

// The order matters: buffered data, then the end packet, then removal from the list. A waitable
// stream must still be listed while it waits here, or StreamPacketPosted could not find and wake
// it.
TOutStream::~TOutStream() {
    TOutStream::FlushBuffers();
    uint8_t id[4];
    PutLE32(id, static_cast<uint32_t>(FStreamId));
    auto end = CreatePacket(ID_STREAM_END, id, 4);
    Post(end);
    std::lock_guard<std::recursive_mutex> streams(GStreamLock);
    // Only DropOutStreams, under the stream lock, clears the owner.
    if (FOwner) FOwner->RemoveOutStream(this);
}

// The stream lock is released before the wait because DropOwner needs it to wake the waiter.
// Answers false when the owner is gone or refuses the packet.
bool TOutStream::Post(std::unique_ptr<TObjPacket>& Packet) {
    {
        std::lock_guard<std::mutex> g(FLock);
        if (!FOwner || !FOwner->PostPacket(Packet)) return false;
    }
    if (!FWaitable) return true;
    FWaitEvent->WaitFor();
    // Woken by DropOwner, the packet may never have left.
    std::lock_guard<std::mutex> g(FLock);
    return FOwner != nullptr;
}

int32_t TOutStream::Write(const void* Buffer, int32_t Count) {
    const auto* p = static_cast<const uint8_t*>(Buffer);
    int32_t done = 0;
    while (done < Count) {
        // With an 8-byte buffer that was just flushed, 10 bytes go as 4, 4 and 2: the first two
        // fill it and are sent, the last 2 stay until the next Write or flush. The buffer has no
        // lock, so one thread at a time may write.
        const int32_t n = std::min(Count - done, FBufferSize - FBufferLen);
        std::memcpy(FBuffer.data() + FBufferLen, p + done, static_cast<size_t>(n));
        FBufferLen += n;
        done += n;
        if (FBufferLen == FBufferSize && !FlushBuffers()) break;
    }
    return done;
}

bool TOutStream::FlushBuffers() {
    // The first 4 bytes are the stream id, written once by the constructor. A length of 4 means no
    // data, and resetting to 4 keeps the id for the next packet.
    if (FBufferLen <= 4) return true;
    const uint16_t id = ID_STREAM_DATA | (FDontCompress ? ID_FLAG_DONT_COMPRESS : 0);
    auto packet = CreatePacket(id, FBuffer.data(), FBufferLen);
    FBufferLen = 4;
    return Post(packet);
}

void TOutStream::PacketSent() {
    if (FWaitable) FWaitEvent->SetEvent();
}

void TOutStream::DropOwner() {
    std::lock_guard<std::mutex> g(FLock);
    FOwner = nullptr;
    if (FWaitable) FWaitEvent->SetEvent();
}

// ---- TQnConnectionPostThread ----

TQnConnectionPostThread::TQnConnectionPostThread(TCustomQnConnection* Owner, TPaddingRandom Random)
    : FOwner(Owner), FWriter(std::move(Random)), FGetToWork(TSharedEvent::Create(nullptr, false, false, nullptr)) {
    FOutBuffer.reserve(OUT_BUFFER_SIZE);
}

TQnConnectionPostThread::~TQnConnectionPostThread() { Stop(); }

bool TQnConnectionPostThread::PostPacket(std::unique_ptr<TObjPacket>& Packet) {
    // A refused packet stays with the caller; an accepted one is moved into the queue and leaves
    // the caller's pointer null.
    if (FEnded || Terminated()) return false;
    FOutPacketsQueue.PutPacket(Packet);
    FGetToWork->SetEvent();
    return true;
}

// Zero does not mean that everything has left: SendNext takes a packet off the queue before it
// sends the frame, and sends outside this lock.
int32_t TQnConnectionPostThread::PendingPacketsCount() {
    std::lock_guard<std::mutex> g(FLock);
    return FOutPacketsQueue.Count();
}

void TQnConnectionPostThread::SetOutPacketsOptions(bool MacVer, bool UseCompression,
                                                   const std::vector<uint8_t>& CipherKey) {
    std::lock_guard<std::mutex> g(FLock);
    // The queue length tells the frame writer how many packets precede the change: with three
    // waiting it gets 3. The lock keeps SendNext from taking one between the count and the change.
    FWriter.SetOutPacketsOptions(MacVer, UseCompression, CipherKey, FOutPacketsQueue.Count());
}

// The event ends an idle wait at once. The owner's StopThreads and the destructor both come here,
// so a second call must do no harm.
void TQnConnectionPostThread::Stop() {
    Terminate();
    FGetToWork->SetEvent();
    WaitFor();
}

// Sent is already true when framing or sending fails, so callers test the result first. An empty
// queue answers 0 with Sent false.
int32_t TQnConnectionPostThread::SendNext(bool& Sent, int32_t& StreamId) {
    Sent = false;
    StreamId = 0;
    {
        // Taken and framed in one hold of the lock, so that new settings
        // count exactly the packets queued before them.
        std::lock_guard<std::mutex> g(FLock);
        auto packet = FOutPacketsQueue.GetPacket();
        if (!packet) return 0;
        Sent = true;
        const uint16_t type = packet->Id & 0x0FFF;
        // Start packets are not reported, since the constructor does not wait for them; a signal
        // for one could release the first waiting Post before its own packet was sent.
        if ((type == ID_STREAM_DATA || type == ID_STREAM_END) && packet->Data.size() >= 4)
            StreamId = LEInt32(packet->Data.data());
        if (int32_t r = FWriter.EncodePacket(*packet, FOutBuffer); r != 0) return r;
        FSentBytes += static_cast<int64_t>(FOutBuffer.size());
    }
    // Sending outside the lock keeps a slow socket from blocking PendingPacketsCount and
    // SetOutPacketsOptions.
    return FOwner->GetReader().Send(FOutBuffer.data(), static_cast<int32_t>(FOutBuffer.size()));
}

void TQnConnectionPostThread::Execute() {
    try {
        bool failed = false;
        while (!Terminated()) {
            bool sent = false;
            int32_t streamId = 0;
            const int32_t r = SendNext(sent, streamId);
            if (r != 0) {
                // Streams waiting for a packet are not woken here. The reader picks the code up,
                // leaves its loop, and Finish drops the streams, which wakes them.
                FOwner->DoPostThreadError(r);
                failed = true;
                break;
            }
            if (sent && streamId != 0) FOwner->StreamPacketPosted(streamId);
            // The hook runs when nothing was sent or the queue has run dry. It may queue packets
            // itself, so the queue is tested again before the wait; a false answer keeps the
            // writer looping without a pause.
            const bool idle = !sent || FOutPacketsQueue.Empty() ? FOwner->DoOutQueueIsEmpty(this) : false;
            if (idle && FOutPacketsQueue.Empty()) FGetToWork->Handle()->WaitFor(WRITER_IDLE_WAIT);
        }
        // Terminated: what was queued still goes, until a send fails.
        while (!failed) {
            bool sent = false;
            int32_t streamId = 0;
            if (SendNext(sent, streamId) != 0 || !sent) break;
            if (streamId != 0) FOwner->StreamPacketPosted(streamId);
        }
    } catch (...) {
        FEnded = true;
        FOwner->DoPostThreadException(this, std::current_exception());
    }
    FEnded = true;
}

// ---- TCustomQnConnection ----

TCustomQnConnection::TCustomQnConnection(std::unique_ptr<TProxyClientSocket> SocketReader, int32_t AWaitTimeOut,
                                         TPaddingRandom Random)
    : FReader(std::move(SocketReader)), FWaitTimeOut(AWaitTimeOut), FInBuffer(IN_BUFFER_SIZE) {
    if (!FReader) FReader = std::make_unique<TProxyClientSocket>();
    // Only created here. The first PostPacket or the reader's Execute starts it, because the
    // running writer calls virtual methods that a derived class may override.
    FOutThread = std::make_unique<TQnConnectionPostThread>(this, std::move(Random));
}

void TCustomQnConnection::StartWriter() {
    std::call_once(FWriterStarted, [this] { FOutThread->Start(); });
}

TCustomQnConnection::~TCustomQnConnection() {
    StopThreads();
    DropOutStreams();
}

// The reader is joined first: its DoFinalize may still post packets, which the writer then sends
// before it ends. Neither thread may call this, as it would wait for itself.
void TCustomQnConnection::StopThreads() {
    Terminate();
    FGetToWork.SetEvent();
    WaitFor();
    if (FOutThread) FOutThread->Stop();
}

// Unlike StopThreads alone, this closes the socket before the joins, so that a thread held up in a
// socket call does not delay them.
void TCustomQnConnection::Close() {
    Terminate();
    FGetToWork.SetEvent();
    if (FOutThread) FOutThread->Terminate();
    FReader->CloseSocket();
    StopThreads();
}

// On false the caller still owns the packet. The reader's event is set too, so that its loop wakes
// and runs DoSomething.
bool TCustomQnConnection::PostPacket(std::unique_ptr<TObjPacket>& Packet) {
    if (!Packet) return false;
    if (!FOutThread->PostPacket(Packet)) return false;
    StartWriter();
    FGetToWork.SetEvent();
    return true;
}

void TCustomQnConnection::SetOutPacketsOptions(bool MacVer, bool UseCompression,
                                               const std::vector<uint8_t>& CipherKey) {
    // The reader's cipher is used on the reader thread only: the new settings
    // are for the frames after the answer that carried the key.
    FInFrames.SetOptions(MacVer, UseCompression, CipherKey);
    FOutThread->SetOutPacketsOptions(MacVer, UseCompression, CipherKey);
}

// The stream lock spans the check and the listing. Otherwise Finish could drop all streams in
// between, and the new one would keep an owner whose threads have ended. The caller owns the
// result; the list holds a plain pointer. Null means the connection has finished.
TOutStream* TCustomQnConnection::CreateOutStream(bool Waitable, bool DontCompress, int32_t StreamType,
                                                 const void* StreamInfo, int32_t StreamInfoSize, int32_t BufferSize) {
    const int32_t id = NextStreamId();
    std::lock_guard<std::recursive_mutex> streams(GStreamLock);
    if (!FCanCreateOutStreams) return nullptr;
    auto stream = std::make_unique<TOutStream>(this, Waitable, DontCompress, id, StreamType, StreamInfo,
                                               StreamInfoSize, BufferSize);
    std::lock_guard<std::mutex> list(FOutStreamsLock);
    FOutStreams.push_back(stream.get());
    return stream.release();
}

// Streams are cut off, not deleted: their creators still own them, and their later writes fail.
// The destructor repeats this for a connection whose reader never ran.
void TCustomQnConnection::DropOutStreams() {
    std::lock_guard<std::recursive_mutex> streams(GStreamLock);
    std::lock_guard<std::mutex> list(FOutStreamsLock);
    while (!FOutStreams.empty()) {
        FOutStreams.back()->DropOwner();
        FOutStreams.pop_back();
    }
}

// Taking the list lock also waits for a StreamPacketPosted that is using the stream, which its
// destructor is about to free.
void TCustomQnConnection::RemoveOutStream(TOutStream* Stream) {
    std::lock_guard<std::mutex> list(FOutStreamsLock);
    FOutStreams.erase(std::remove(FOutStreams.begin(), FOutStreams.end(), Stream), FOutStreams.end());
}

// Runs on the writer thread and leaves the code for the reader, which calls DoError. Only the
// latest code is kept.
void TCustomQnConnection::DoPostThreadError(int32_t ErrorCode) {
    FLastThreadError.exchange(ErrorCode);
    FGetToWork.SetEvent();
}

// The list lock is held through PacketSent, so the stream cannot be destroyed meanwhile. An id no
// longer listed is ignored.
void TCustomQnConnection::StreamPacketPosted(int32_t StreamId) {
    std::lock_guard<std::mutex> list(FOutStreamsLock);
    for (TOutStream* s : FOutStreams)
        if (s->GetStreamId() == StreamId) {
            s->PacketSent();
            break;
        }
}

void TCustomQnConnection::DoPostThreadException(TQnConnectionPostThread*, std::exception_ptr) {
    DoPostThreadError(ERROR_UNEXPECTED_FAILURE);
}

bool TCustomQnConnection::DoOutQueueIsEmpty(TQnConnectionPostThread*) { return true; }

int32_t TCustomQnConnection::DoProcessPacket(TObjPacket&) { return 0; }

int32_t TCustomQnConnection::DoSomething(bool& HaveNothingToDo) {
    HaveNothingToDo = true;
    return 0;
}

int32_t TCustomQnConnection::Dispatch(TObjPacket& Packet) {
    const auto size = static_cast<int32_t>(Packet.Data.size());
    const uint8_t* data = Packet.Data.data();
    switch (Packet.Id & 0x0FFF) {
    case ID_STREAM_START:
        // The size test comes first, so that the length field is read only when it is there. Any
        // error from here ends the reader's loop.
        if (size < 10 || size != 10 + LE16(data + 8)) return ERROR_BAD_STREAM_PACKET;
        return DoInStreamStart(LEInt32(data), LEInt32(data + 4), data + 10, size - 10);
    case ID_STREAM_DATA:
        if (size <= 4) return ERROR_BAD_STREAM_PACKET;
        return DoInStreamRead(LEInt32(data), data + 4, size - 4);
    case ID_STREAM_END:
        if (size != 4) return ERROR_BAD_STREAM_PACKET;
        return DoInStreamClosed(LEInt32(data));
    default:
        return DoProcessPacket(Packet);
    }
}

int32_t TCustomQnConnection::ReceiveAndDispatch(uint32_t Waiting) {
    const size_t count = std::min<size_t>(Waiting, FInFrames.Free());
    // The buffer holds the largest frame: full means a frame that can never complete.
    if (count == 0) return ERROR_BAD_PACKET_RECEIVED;
    // No more is asked for than the socket has reported. The bytes may end inside a frame; the
    // rest is then appended on a later pass.
    if (int32_t r = FReader->Receive(FInBuffer.data(), static_cast<int32_t>(count)); r != 0) return r;
    FReceivedBytes += static_cast<int64_t>(count);
    FInFrames.Append(FInBuffer.data(), count);
    for (;;) {
        std::unique_ptr<TObjPacket> packet;
        if (int32_t r = FInFrames.Next(packet); r != 0) return r;
        if (!packet) return 0;
        // Each packet is handled before the next frame is decoded, because its handler may call
        // SetOutPacketsOptions, and the next frame, perhaps already buffered, needs the new
        // settings.
        if (int32_t r = Dispatch(*packet); r != 0) return r;
    }
}

// A failed DoInitialize skips the loop, and every way out of the loop leads to Finish.
void TCustomQnConnection::Execute() {
    StartWriter();
    try {
        int32_t r = DoInitialize();
        if (r != 0) DoError(r);
        bool haveToWait = true;
        while (r == 0 && !Terminated()) {
            TFiredEvent fired = feTimeOut;
            uint32_t waiting = 0;
            if (haveToWait) {
                r = FReader->WaitForData(&FGetToWork, FWaitTimeOut, fired);
            } else {
                r = FReader->Available(waiting);
                // Without a wait, no data counts as an event and not as a timeout, so DoIdle runs
                // only after a real wait has expired.
                fired = waiting > 0 ? feSocket : feEvent;
            }
            // Tested before the result, so that an error caused by shutting down is not reported.
            if (Terminated()) break;
            if (r != 0) {
                DoError(r);
                break;
            }
            if (fired == feSocket) {
                r = FReader->Available(waiting);
                // A socket that is ready but has no bytes may have been closed by the peer, so
                // that is checked before reading on.
                if (r == 0 && waiting == 0) {
                    bool gone = false;
                    r = FReader->CheckForDisconnect(gone);
                    if (r == 0 && gone) break;  // the peer closed: no error
                } else if (r == 0) {
                    r = ReceiveAndDispatch(waiting);
                }
                if (r != 0) {
                    if (r != ERROR_CONNECTION_CLOSED) DoError(r);
                    break;
                }
            }
            if (int32_t w = FLastThreadError.exchange(0); w != 0) {
                DoError(w);
                break;
            }
            r = DoSomething(haveToWait);
            if (r != 0) {
                DoError(r);
                break;
            }
            if (fired == feTimeOut) {
                r = DoIdle();
                if (r != 0) {
                    DoError(r);
                    break;
                }
            }
        }
    } catch (...) {
        // The end still runs, so that no stream and no owner waits for ever.
        try {
            DoHandleException(std::current_exception());
            DoError(ERROR_UNEXPECTED_FAILURE);
        } catch (...) {
        }
    }
    Finish();
}

// Creation is barred before the drop, so no stream can slip in after it. Streams are released
// before DoFinalize, which therefore finds no thread still waiting on one.
void TCustomQnConnection::Finish() {
    {
        std::lock_guard<std::recursive_mutex> streams(GStreamLock);
        FCanCreateOutStreams = false;
    }
    DropOutStreams();
    DoFinalize();
}
