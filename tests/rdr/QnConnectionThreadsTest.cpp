// The connection's reader and writer threads and its out streams, over a
// socket pair whose other end is played by the test, with frames made and
// read by the independent Python codec.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ByteOrder.h"
#include "engine/base/QnUtils.h"
#include "platform/Exceptions.h"
#include "rdr/QnConnection.h"
#include "rdr/QnErrors.h"
#include "PythonCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qntest::FromHex;
using qntest::ToHex;

const Bytes SessionKey = FromHex("00112233445566778899aabbccddeeff");

// A connection that records what its reader hands on.
class TTestConnection : public TCustomQnConnection {
public:
    using TCustomQnConnection::TCustomQnConnection;
    // The threads call this class's overrides and write to its members, so they have to end before
    // those are gone; the base destructor would run too late for that.
    ~TTestConnection() override { StopThreads(); }

    // Runs on the reader thread after the packet was recorded, and its result becomes the result
    // of DoProcessPacket. No lock guards the two callbacks, so set them before a thread runs.
    std::function<int32_t(TObjPacket&)> OnPacket;
    std::function<bool()> OnQueueEmpty;

    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> g(FLock);
        return FEvents;
    }
    std::vector<int32_t> Errors() {
        std::lock_guard<std::mutex> g(FLock);
        return FErrors;
    }
    bool Finalized() {
        std::lock_guard<std::mutex> g(FLock);
        return FFinalized;
    }
    // Waits until Count events were recorded.
    bool WaitForEvents(size_t Count, int Ms = 5000) {
        std::unique_lock<std::mutex> g(FLock);
        // The predicate looks at the count, so events recorded before the call are not missed.
        // False means the time ran out.
        return FChanged.wait_for(g, std::chrono::milliseconds(Ms), [&] { return FEvents.size() >= Count; });
    }
    bool DoOutQueueIsEmpty(TQnConnectionPostThread* Sender) override {
        return OnQueueEmpty ? OnQueueEmpty() : TCustomQnConnection::DoOutQueueIsEmpty(Sender);
    }

protected:
    int32_t DoProcessPacket(TObjPacket& P) override {
        // Recording comes before OnPacket, so the event is there even if the callback throws. An
        // empty payload leaves a trailing space, as in "packet 9 ".
        Record("packet " + std::to_string(P.Id) + " " + ToHex(P.Data));
        return OnPacket ? OnPacket(P) : 0;
    }
    int32_t DoInStreamStart(int32_t Id, int32_t Type, const uint8_t* Info, int32_t Size) override {
        Record("start " + std::to_string(Id) + " " + std::to_string(Type) + " " + ToHex(Bytes(Info, Info + Size)));
        return 0;
    }
    int32_t DoInStreamRead(int32_t Id, const uint8_t* Data, int32_t Size) override {
        Record("data " + std::to_string(Id) + " " + ToHex(Bytes(Data, Data + Size)));
        return 0;
    }
    int32_t DoInStreamClosed(int32_t Id) override {
        Record("end " + std::to_string(Id));
        return 0;
    }
    // Errors and the final call do not wake WaitForEvents; tests read them after WaitFor, when the
    // reader has ended.
    void DoError(int32_t Code) override {
        std::lock_guard<std::mutex> g(FLock);
        FErrors.push_back(Code);
    }
    void DoFinalize() override {
        std::lock_guard<std::mutex> g(FLock);
        FFinalized = true;
    }

private:
    void Record(const std::string& E) {
        std::lock_guard<std::mutex> g(FLock);
        FEvents.push_back(E);
        FChanged.notify_all();
    }
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<std::string> FEvents;
    std::vector<int32_t> FErrors;
    bool FFinalized = false;
};

// A connection over a socket pair; the test holds the peer's end.
struct TLink {
    explicit TLink(int SmallBuffers = 0) {
        int pair[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
        if (SmallBuffers) {
            // A small send buffer here and a small receive buffer at the peer make a large packet
            // block the writer soon, which the queue and stop tests need. With 0 the system's
            // sizes stay.
            setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &SmallBuffers, sizeof SmallBuffers);
            setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &SmallBuffers, sizeof SmallBuffers);
        }
        auto socket = std::make_unique<TProxyClientSocket>();
        socket->SetSocket(pair[0]);
        Peer = pair[1];
        Connection = std::make_unique<TTestConnection>(std::move(socket), 200);
    }
    ~TLink() {
        Connection.reset();
        ::close(Peer);
    }
    // Without MSG_NOSIGNAL, a send to a connection that has already closed would kill the test
    // process with SIGPIPE instead of failing the assertion.
    void Send(const Bytes& B) const { ASSERT_EQ(::send(Peer, B.data(), B.size(), MSG_NOSIGNAL), ssize_t(B.size())); }
    // What the writer sent, until Frames whole plain frames have come.
    Bytes ReadFrames(size_t Frames) const {
        Bytes got;
        // at is the offset of the first frame not yet complete. A frame is 10 header bytes plus
        // the length found at its offset 8, so 3 payload bytes make 13. The headers must therefore
        // be unencrypted.
        size_t done = 0, at = 0;
        while (done < Frames) {
            while (got.size() >= at + 10 && got.size() >= at + 10 + LE16(got.data() + at + 8) && done < Frames) {
                at += 10 + LE16(got.data() + at + 8);
                ++done;
            }
            if (done == Frames) break;
            pollfd p{Peer, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) break;
            uint8_t buf[65536];
            ssize_t n = ::recv(Peer, buf, sizeof buf, 0);
            if (n <= 0) break;
            // A receive may bring more than the frames asked for, and those bytes are returned
            // too. A later call would then start inside a frame, so call again only if nothing
            // beyond the counted frames had been sent.
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    int Peer = -1;
    std::unique_ptr<TTestConnection> Connection;
};

// Ends a test that would hang.
template <typename F>
void WithinSeconds(int Seconds, F Call) {
    auto done = std::async(std::launch::async, Call);
    if (done.wait_for(std::chrono::seconds(Seconds)) != std::future_status::ready) {
        ADD_FAILURE() << "hangs";
        // The future of std::async waits in its destructor for the call to end, so simply leaving
        // this function would hang again; ending the process gets out.
        std::_Exit(1);
    }
}

std::string PythonFrames(const std::string& Commands) {
    std::string hex;
    for (const auto& line : qntest::RunPythonCodec(Commands)) hex += line;
    return hex;
}

TEST(ConnectionReader, FramesArriveInAnyCut) {
    if (!qntest::HavePythonCodec()) GTEST_SKIP() << "needs python3-pycryptodome";
    const Bytes payload = qntest::RandomBytes(50, 3);
    const Bytes frames = FromHex(PythonFrames("send 7 " + ToHex(payload) + "\nsend 8 0102\nsend 9 -\n"));
    // With no key a frame is 10 bytes longer than its payload: 60, 12 and 10 bytes here, so the
    // first 60 are packet 7 alone.
    const Bytes first(frames.begin(), frames.begin() + 60);

    {  // One byte at a time: the header is checked once, the packet comes whole.
        TLink link;
        link.Connection->Start();
        for (uint8_t b : first) {
            link.Send({b});
            // The pause lets the reader take each byte in a receive of its own; without it many
            // bytes could arrive together and the cut would not be tested.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(link.Connection->WaitForEvents(1));
        EXPECT_EQ(link.Connection->Events()[0], "packet 7 " + ToHex(payload));
        // From the 10th byte to the 59th the header is whole but the frame is not. Those 50
        // receives must share one check of the header.
        EXPECT_EQ(link.Connection->GetIncompleteHeaderChecks(), 1u);
        // The other two frames in one piece.
        link.Send(Bytes(frames.begin() + 60, frames.end()));
        ASSERT_TRUE(link.Connection->WaitForEvents(3));
        EXPECT_EQ(link.Connection->Events()[1], "packet 8 0102");
        EXPECT_EQ(link.Connection->Events()[2], "packet 9 ");
        EXPECT_EQ(link.Connection->GetBytesReceived(), int64_t(frames.size()));
        EXPECT_TRUE(link.Connection->Errors().empty());
    }

    // Whole-frame Rijndael: a pair of frames cut at every byte.
    const Bytes sealed = FromHex(PythonFrames("options 1 0 " + ToHex(SessionKey) + "\nsend 7 " + ToHex(payload) +
                                              "\nsend 12 414243\n"));
    ASSERT_EQ(sealed.size() % 16, 0u);
    for (size_t cut = 1; cut < sealed.size(); ++cut) {
        SCOPED_TRACE(cut);
        TLink link;
        // Set before Start, so the reader has the key when the first byte comes. The name speaks
        // of outgoing packets, but the settings have to apply to received frames too, or the
        // sealed pair could not be read.
        link.Connection->SetOutPacketsOptions(true, false, SessionKey);
        link.Connection->Start();
        link.Send(Bytes(sealed.begin(), sealed.begin() + cut));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        link.Send(Bytes(sealed.begin() + cut, sealed.end()));
        ASSERT_TRUE(link.Connection->WaitForEvents(2));
        EXPECT_EQ(link.Connection->Events()[0], "packet 7 " + ToHex(payload));
        EXPECT_EQ(link.Connection->Events()[1], "packet 12 414243");
    }
}

// A connection whose own part is finished a while after the base's: no
// thread may reach its overrides before then.
class TSlowlyBuiltConnection : public TCustomQnConnection {
public:
    explicit TSlowlyBuiltConnection(std::unique_ptr<TProxyClientSocket> Socket)
        : TCustomQnConnection(std::move(Socket), 200) {
        // The base part is complete at this point. A thread started by the base constructor would
        // have 150 ms to call the override below and be counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        Built = true;
    }
    ~TSlowlyBuiltConnection() override { StopThreads(); }
    bool DoOutQueueIsEmpty(TQnConnectionPostThread* Sender) override {
        if (!Built) ++EarlyCalls;
        return TCustomQnConnection::DoOutQueueIsEmpty(Sender);
    }
    std::atomic<bool> Built{false};
    std::atomic<int> EarlyCalls{0};
};

TEST(ConnectionWriter, StartsWithTheFirstPacketOrTheReaderNotInTheConstructor) {
    for (const bool post : {true, false}) {
        SCOPED_TRACE(post ? "first packet" : "reader started");
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        auto socket = std::make_unique<TProxyClientSocket>();
        socket->SetSocket(pair[0]);
        auto connection = std::make_unique<TSlowlyBuiltConnection>(std::move(socket));
        EXPECT_EQ(connection->EarlyCalls.load(), 0);
        // The second round calls Start before posting, and the pause gives the writer 50 ms with
        // an empty queue. The first round has just PostPacket to start it.
        if (!post) {
            connection->Start();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        auto p = CreatePacket(20, "abc", 3);
        ASSERT_TRUE(connection->PostPacket(p));
        // The writer runs: the frame reaches the peer.
        pollfd fd{pair[1], POLLIN, 0};
        ASSERT_EQ(::poll(&fd, 1, 5000), 1);
        uint8_t frame[64];
        EXPECT_GE(::recv(pair[1], frame, sizeof frame, 0), 13);
        connection.reset();
        ::close(pair[1]);
    }
}

TEST(ConnectionWriter, NewSettingsWaitForThePacketsQueuedBeforeThem) {
    if (!qntest::HavePythonCodec()) GTEST_SKIP() << "needs python3-pycryptodome";
    TLink link(4096);
    // The first packet fills the socket, so that the next three wait in the queue.
    auto big = CreatePacket(20, qntest::RandomBytes(MAX_DATA_SIZE, 9).data(), MAX_DATA_SIZE);
    ASSERT_TRUE(link.Connection->PostPacket(big));
    EXPECT_EQ(big, nullptr);
    // 121 bytes, over the 100 from which the codec compresses, so that the new settings show in
    // the flags of the last frame.
    const std::string text = "a payload of a hundred bytes or more, which compresses well: " + std::string(60, 'w');
    for (int i = 0; i < 3; ++i) {
        auto p = CreatePacket(static_cast<uint16_t>(21 + i), text.data(), int32_t(text.size()));
        ASSERT_TRUE(link.Connection->PostPacket(p));
    }
    // Four packets are ahead of this change, one being sent and three queued. All four have to go
    // out under the old settings; a key applied at once would make them unreadable to a peer that
    // still has none.
    link.Connection->SetOutPacketsOptions(false, true, SessionKey);
    auto fourth = CreatePacket(24, text.data(), int32_t(text.size()));
    ASSERT_TRUE(link.Connection->PostPacket(fourth));

    const Bytes sent = link.ReadFrames(5);
    // Split at the fifth frame: the codec reads the first four with the old
    // settings and the fifth with the new.
    size_t at = 0;
    for (int i = 0; i < 4; ++i) at += 10 + LE16(sent.data() + at + 8);
    ASSERT_LT(at, sent.size());
    EXPECT_EQ(LE16(sent.data() + at + 6) & ID_FLAGS_MASK, ID_FLAG_ENCRYPTED | ID_FLAG_COMPRESSED);
    const auto lines = qntest::RunPythonCodec("rxoptions 0 0 -\nreceive " + ToHex(Bytes(sent.begin(), sent.begin() + at)) +
                                              "\nrxoptions 0 1 " + ToHex(SessionKey) + "\nreceive " +
                                              ToHex(Bytes(sent.begin() + at, sent.end())) + "\n");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].substr(0, 3), "20 ");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(lines[1 + i], std::to_string(21 + i) + " " + ToHex(Bytes(text.begin(), text.end())));
    EXPECT_EQ(link.Connection->GetBytesSent(), int64_t(sent.size()));
}

// A frame as this side's own codec makes it.
Bytes Frame(uint16_t Id, const Bytes& Payload) {
    // A new writer has no key, so the payload is scrambled but the header can be read and patched
    // by the tests.
    TQnFrameWriter writer;
    Bytes frame;
    EXPECT_EQ(writer.EncodePacket(*CreatePacket(Id, Payload.data(), int32_t(Payload.size())), frame), 0);
    return frame;
}

TEST(ConnectionReader, StreamPacketsAndCodecErrors) {
    // A start packet holds the stream id (4 bytes), the type (4), the information size (2) and the
    // information, numbers low byte first. So 2,0,0,0, 9,0,0,0, 2,0, a, b gives "start 2 9 6162",
    // and 9 bytes are too few. The first row claims 3 information bytes but holds 2. Data needs at
    // least one byte after the id, and an end packet is the id alone. Types 3, 4 and 5 go to the
    // stream handlers, 300 to DoProcessPacket.
    const struct {
        const char* Name;
        Bytes Frame;
        std::string Event;  // empty: the frame stops the reader with Error
        int32_t Error;
    } rows[] = {
        {"start of 12 bytes, information size 3", Frame(3, {2, 0, 0, 0, 9, 0, 0, 0, 3, 0, 'a', 'b'}), "", ERROR_BAD_STREAM_PACKET},
        {"start of 9 bytes", Frame(3, {2, 0, 0, 0, 9, 0, 0, 0, 0}), "", ERROR_BAD_STREAM_PACKET},
        {"data of 4 bytes", Frame(4, {2, 0, 0, 0}), "", ERROR_BAD_STREAM_PACKET},
        {"end of 5 bytes", Frame(5, {2, 0, 0, 0, 0}), "", ERROR_BAD_STREAM_PACKET},
        {"start", Frame(3, {2, 0, 0, 0, 9, 0, 0, 0, 2, 0, 'a', 'b'}), "start 2 9 6162", 0},
        {"data of a stream never started", Frame(4, {77, 0, 0, 0, 'x', 'y', 'z'}), "data 77 78797a", 0},
        {"end", Frame(5, {77, 0, 0, 0}), "end 77", 0},
        {"other types", Frame(300, {1, 2, 3}), "packet 300 010203", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TLink link;
        link.Connection->Start();
        link.Send(row.Frame);
        if (row.Event.empty()) {
            link.Connection->WaitFor();
            EXPECT_EQ(link.Connection->Errors(), std::vector<int32_t>{row.Error});
            EXPECT_TRUE(link.Connection->Events().empty());
            EXPECT_TRUE(link.Connection->Finalized());
        } else {
            ASSERT_TRUE(link.Connection->WaitForEvents(1));
            EXPECT_EQ(link.Connection->Events()[0], row.Event);
        }
    }

    // Each codec error stops the reader and is reported once.
    const Bytes good = Frame(7, Bytes(120, 'q'));
    Bytes badHeader = good;
    badHeader[6] ^= 1;
    Bytes badData = good;
    badData.back() ^= 1;
    Bytes encrypted = good;  // flagged Blowfish while no key exists
    PutLE16(encrypted.data() + 6, static_cast<uint16_t>(7 | ID_FLAG_ENCRYPTED));
    // The header CRC is made again because the type word changed, while the payload and its CRC32
    // are untouched. Both CRCs are right, so the key that was never set is the sole reason to
    // refuse the frame.
    PutLE16(encrypted.data(), CRC16(encrypted.data() + 2, 8));
    Bytes notZlib = good;
    PutLE16(notZlib.data() + 6, static_cast<uint16_t>(7 | ID_FLAG_COMPRESSED));
    PutLE16(notZlib.data(), CRC16(notZlib.data() + 2, 8));
    const struct {
        const char* Name;
        Bytes Frame;
        int32_t Error;
    } errors[] = {
        {"header CRC", badHeader, ERROR_BAD_PACKET_HEADER_CRC},
        {"payload CRC", badData, ERROR_BAD_PACKET_DATA_CRC},
        {"encrypted without a key", encrypted, ERROR_ENC_KEY_NOT_ASSIGNED},
        {"not zlib", notZlib, ERROR_DECOMPRESS_FAILED},
    };
    for (const auto& row : errors) {
        SCOPED_TRACE(row.Name);
        TLink link;
        link.Connection->Start();
        link.Send(row.Frame);
        // A good frame follows the bad one: an empty event list then shows that the reader stopped
        // and did not skip ahead.
        link.Send(good);
        link.Connection->WaitFor();
        EXPECT_EQ(link.Connection->Errors(), std::vector<int32_t>{row.Error});
        EXPECT_TRUE(link.Connection->Events().empty());
    }

    {  // The peer closing ends the reader without an error.
        TLink link;
        link.Connection->Start();
        ::shutdown(link.Peer, SHUT_WR);
        // Only the peer's sending half is shut, so the reader's receive returns 0, the normal end
        // of a stream. The final call still has to run.
        link.Connection->WaitFor();
        EXPECT_TRUE(link.Connection->Errors().empty());
        EXPECT_TRUE(link.Connection->Finalized());
    }
}

TEST(ConnectionWriter, ErrorsAndExceptionsReachTheReader) {
    {  // A send error of the writer stops the reader with its code.
        TLink link;
        link.Connection->Start();
        auto tooBig = std::make_unique<TObjPacket>();
        tooBig->Id = 30;
        // Built by hand, one byte over the limit. PostPacket accepts it, because the size is
        // checked when the writer encodes it on its own thread, and the error has to travel from
        // there to the reader.
        tooBig->Data.resize(MAX_DATA_SIZE + 1);
        ASSERT_TRUE(link.Connection->PostPacket(tooBig));
        link.Connection->WaitFor();
        EXPECT_EQ(link.Connection->Errors(), std::vector<int32_t>{ERROR_PACKET_TOO_BIG});
        // The writer has ended: a post fails and the caller keeps the packet.
        for (int i = 0; i < 100 && link.Connection->PendingOutPacketsCount() >= 0; ++i) {
            // The writer may still be winding down when the reader has ended, so posting is tried
            // up to 100 times, 10 ms apart, until it is refused.
            auto p = CreatePacket(31, "x", 1);
            if (!link.Connection->PostPacket(p)) {
                EXPECT_NE(p, nullptr);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    {  // An exception in the writer is reported as 40132.
        TLink link;
        std::atomic<bool> thrown{false};
        link.Connection->OnQueueEmpty = [&] {
            if (!thrown.exchange(true)) throw Exception("writer fault");
            return true;
        };
        link.Connection->Start();
        link.Connection->WaitFor();
        EXPECT_EQ(link.Connection->Errors(), std::vector<int32_t>{ERROR_UNEXPECTED_FAILURE});
    }
    {  // An exception in the reader: reported, and the reader's end still runs.
        TLink link;
        link.Connection->OnPacket = [](TObjPacket&) -> int32_t { throw Exception("reader fault"); };
        link.Connection->Start();
        link.Send(Frame(40, {1}));
        link.Connection->WaitFor();
        EXPECT_EQ(link.Connection->Errors(), std::vector<int32_t>{ERROR_UNEXPECTED_FAILURE});
        EXPECT_TRUE(link.Connection->Finalized());
        EXPECT_EQ(link.Connection->CreateOutStream(false, false, 1, nullptr, 0, 100), nullptr);
    }
}

// The packets the writer sent, as this side's own codec reads them.
std::vector<std::unique_ptr<TObjPacket>> Decode(const Bytes& Sent) {
    TQnFrameReader reader;
    reader.Append(Sent.data(), Sent.size());
    std::vector<std::unique_ptr<TObjPacket>> out;
    for (;;) {
        std::unique_ptr<TObjPacket> p;
        // An error and an incomplete frame both end the loop, so callers have to compare the
        // number of packets.
        if (reader.Next(p) != 0 || !p) break;
        out.push_back(std::move(p));
    }
    return out;
}

TEST(OutStreams, CarryWritesBetweenStartAndEnd) {
    TLink link;
    link.Connection->Start();
    const Bytes info = {'i', 'n', 'f'};
    TOutStream* s = link.Connection->CreateOutStream(true, false, 6, info.data(), 3, 5);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetBufferSize(), 8);  // raised to 8: 4 data bytes a packet
    const int32_t id = s->GetStreamId();
    EXPECT_GE(id, 2);
    // Write may wait until the peer reads, so it runs in its own thread while the test reads. 10
    // bytes fill two packets of 4, and "ij" stays in the buffer.
    std::future<int32_t> written = std::async(std::launch::async, [&] { return s->Write("abcdefghij", 10); });
    std::future<void> freed;
    const Bytes sent = link.ReadFrames(3);  // start and two full data packets
    EXPECT_EQ(written.get(), 10);
    // Deleting the stream sends the remaining bytes and then the end packet. It starts only after
    // the first ReadFrames, so that the second one begins at a frame boundary.
    freed = std::async(std::launch::async, [&] { delete s; });
    Bytes all = sent;
    const Bytes rest = link.ReadFrames(2);  // the last two bytes and the end
    all.insert(all.end(), rest.begin(), rest.end());
    freed.get();
    const auto packets = Decode(all);
    ASSERT_EQ(packets.size(), 5u);
    Bytes idBytes(4);
    PutLE32(idBytes.data(), uint32_t(id));
    auto withId = [&](const std::string& t) {
        Bytes b = idBytes;
        b.insert(b.end(), t.begin(), t.end());
        return b;
    };
    EXPECT_EQ(packets[0]->Id, ID_STREAM_START);
    // The explicit length 9 keeps the zero bytes, at which a plain C string would end: type 6 in 4
    // bytes, information size 3 in 2 bytes, then "inf".
    EXPECT_EQ(packets[0]->Data, withId(std::string("\x06\0\0\0\x03\0inf", 9)));
    EXPECT_EQ(packets[1]->Data, withId("abcd"));
    EXPECT_EQ(packets[2]->Data, withId("efgh"));
    EXPECT_EQ(packets[3]->Data, withId("ij"));
    EXPECT_EQ(packets[4]->Id, ID_STREAM_END);
    EXPECT_EQ(packets[4]->Data, idBytes);

    // Ids run on; buffer sizes are capped; the information block has a limit.
    TOutStream* next = link.Connection->CreateOutStream(false, false, 1, nullptr, 0, 70000);
    EXPECT_EQ(next->GetStreamId(), id + 1);
    EXPECT_EQ(next->GetBufferSize(), MAX_DATA_SIZE);
    delete next;
    // The start packet spends 4 + 4 + 2 = 10 bytes before the information, which leaves 65,535 -
    // 10 = 65,525. This is one more and must throw; the last call of the test uses exactly the
    // limit.
    const Bytes huge(65526);
    try {
        link.Connection->CreateOutStream(false, false, 1, huge.data(), 65526, 100);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Out Stream Info size is too big.");
    }
    delete link.Connection->CreateOutStream(false, false, 1, huge.data(), 65525, 100);
}

TEST(OutStreams, AWaitingStreamIsReleasedWhenItsConnectionStops) {
    TLink link(4096);  // the peer never reads: nothing sent is ever finished
    link.Connection->Start();
    TOutStream* s = link.Connection->CreateOutStream(true, false, 2, nullptr, 0, 65535);
    ASSERT_NE(s, nullptr);
    // A packet carries 65,535 - 4 = 65,531 data bytes, so 200,000 need more than three packets and
    // Write cannot finish by filling the buffer.
    const Bytes data = qntest::RandomBytes(200000, 4);
    std::future<int32_t> written =
        std::async(std::launch::async, [&] { return s->Write(data.data(), int32_t(data.size())); });
    EXPECT_EQ(written.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    WithinSeconds(20, [&] { link.Connection->Close(); });
    const int32_t n = written.get();
    EXPECT_LT(n, int32_t(data.size()));
    // The stream outlives the connection's threads and still belongs to the caller; its destructor
    // must not wait for packets that will never go out.
    WithinSeconds(20, [&] { delete s; });
    EXPECT_EQ(link.Connection->CreateOutStream(false, false, 1, nullptr, 0, 100), nullptr);
}

// A flush that was waiting for its packet when the connection stopped did
// not send it, and says so.
TEST(OutStreams, AFlushCutOffByTheStopAnswersFalse) {
    TLink link(4096);  // the peer never reads
    link.Connection->Start();
    TOutStream* s = link.Connection->CreateOutStream(true, false, 2, nullptr, 0, 65535);
    ASSERT_NE(s, nullptr);
    std::atomic<int32_t> done{0};
    std::future<bool> flushing = std::async(std::launch::async, [&] {
        const Bytes block = qntest::RandomBytes(8000, 5);
        for (;;) {
            if (s->Write(block.data(), int32_t(block.size())) != int32_t(block.size()) || !s->FlushBuffers())
                return false;
            ++done;
        }
    });
    // Wait until a flush stays blocked.
    int32_t seen = -1;
    // Starting from -1 forces at least one round. The loop ends when 300 ms pass without a new
    // block, a sign that a call in the other thread is blocked.
    while (seen != done.load()) {
        seen = done.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    WithinSeconds(20, [&] { link.Connection->Close(); });
    EXPECT_FALSE(flushing.get());
    // done grows only after a flush that answered true, so a cut-off flush that claimed success
    // would have made it seen + 1.
    EXPECT_EQ(done.load(), seen);  // the blocked flush was the one that failed
    WithinSeconds(20, [&] { delete s; });
}

TEST(ConnectionThreads, CloseEndsABlockedReaderAndAFullWriter) {
    TLink link(4096);
    link.Connection->Start();
    const Bytes payload = qntest::RandomBytes(60000, 5);
    // 50 packets of 60,000 bytes are 3,000,000 bytes, far beyond what the small buffers take, so
    // the writer blocks in its send. The peer sends nothing, so the reader blocks as well, and
    // Close has to wake both.
    for (int i = 0; i < 50; ++i) {
        auto p = CreatePacket(50, payload.data(), int32_t(payload.size()));
        ASSERT_TRUE(link.Connection->PostPacket(p));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(link.Connection->PendingOutPacketsCount(), 0);
    WithinSeconds(20, [&] { link.Connection->Close(); });
    EXPECT_TRUE(link.Connection->GetFinished());
    auto late = CreatePacket(51, "x", 1);
    EXPECT_FALSE(link.Connection->PostPacket(late));
    EXPECT_NE(late, nullptr);
}

TEST(PacketsQueue, FirstInFirstOutAndOwnership) {
    TThreadSafePacketsQueue q;
    std::unique_ptr<TObjPacket> none;
    // A null pointer adds nothing; otherwise GetPacket could return null from a queue that is not
    // empty, and the two would look alike.
    q.PutPacket(none);
    EXPECT_TRUE(q.Empty());
    for (uint16_t i = 1; i <= 3; ++i) {
        auto p = CreatePacket(i, nullptr, 0);
        q.PutPacket(p);
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(q.Count(), 3);
    EXPECT_EQ(q.GetPacket()->Id, 1);
    EXPECT_EQ(q.GetPacket()->Id, 2);
    q.Clear();
    // The third packet went with Clear, and an empty queue answers null at once instead of
    // waiting.
    EXPECT_EQ(q.GetPacket(), nullptr);
}

}  // namespace
