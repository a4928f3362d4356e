// The remote-storage client: its chunk decoder and listing parse on their own,
// then against the test recovery server's in-memory storage: the folders, the
// listing, the order of answers and the server's faults. The client's calls
// run on a worker thread, as the session worker makes them; the test thread
// plays the user-interface thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/Dispatcher.h"
#include "rdr/QnConnectionThread.h"
#include "rdr/QnErrors.h"
#include "rdr/QnFileTransfereClientConnection.h"
#include "PythonCodec.h"
#include "QnTestServer.h"

namespace {

using qntest::TServer;

std::vector<uint8_t> Chunk(uint8_t Id, const std::vector<uint8_t>& Payload) {
    std::vector<uint8_t> out(5);
    out[0] = Id;
    PutLE32(out.data() + 1, static_cast<uint32_t>(Payload.size()));
    out.insert(out.end(), Payload.begin(), Payload.end());
    return out;
}

std::vector<uint8_t> Entry(const std::u16string& Name, uint32_t Flags, int64_t Size) {
    std::vector<uint8_t> e(38 + 2 * Name.size());
    PutLE32(e.data(), Flags);
    PutLE64(e.data() + 4, 1);
    PutLE64(e.data() + 12, 2);
    PutLE64(e.data() + 20, 3);
    PutLE64(e.data() + 28, static_cast<uint64_t>(Size));
    PutLE16(e.data() + 36, static_cast<uint16_t>(Name.size()));
    for (size_t i = 0; i < Name.size(); ++i) PutLE16(e.data() + 38 + 2 * i, Name[i]);
    return e;
}

std::vector<uint8_t> Cat(std::vector<uint8_t> A, const std::vector<uint8_t>& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

TEST(FTCChunks, TakeChunkAcceptsWholeChunksAndRefusesWhatNoServerSends) {
    const std::vector<uint8_t> answer = Chunk(23, std::vector<uint8_t>(16, 7));
    std::vector<uint8_t> negative = {25, 0xFF, 0xFF, 0xFF, 0xFF};
    std::vector<uint8_t> huge = {10, 0xFF, 0xFF, 0xFF, 0x7F, 0};
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        int32_t Result;
        size_t Used;
        bool FileData;
        uint8_t Id;
        size_t Size;
    } cases[] = {
        {"empty", {}, 0, 0, false, 0, 0},
        {"an answer", answer, 0, 21, false, 23, 16},
        {"an answer and more", Cat(answer, {0x99}), 0, 21, false, 23, 16},
        {"header cut", {23, 16, 0}, 0, 0, false, 0, 0},
        {"payload cut", std::vector<uint8_t>(answer.begin(), answer.end() - 1), 0, 0, false, 0, 0},
        {"file data", {0x85, 2, 0, 'a', 'b', 'c', 'd'}, 0, 6, true, 5, 3},
        {"file data cut", {0x85, 2, 0, 'a', 'b'}, 0, 0, false, 0, 0},
        {"negative length", negative, ERROR_FTC_UNEXPECTED_CHUNK, 0, false, 0, 0},
        {"huge length", huge, ERROR_FTC_UNEXPECTED_CHUNK, 0, false, 0, 0},
        {"id 20", Chunk(20, {}), ERROR_FTC_UNEXPECTED_CHUNK, 0, false, 0, 0},
        {"id 21", Chunk(21, {}), ERROR_FTC_UNEXPECTED_CHUNK, 0, false, 0, 0},
        {"id 9", Chunk(9, {}), ERROR_FTC_UNEXPECTED_CHUNK, 0, false, 0, 0},
        {"id 27", Chunk(27, {}), ERROR_FTC_UNEXPECTED_CHUNK, 0, false, 0, 0},
        {"bad id alone", {0}, ERROR_FTC_UNEXPECTED_CHUNK, 0, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFTCChunk chunk;
        size_t used = 99;
        EXPECT_EQ(TakeFTCChunk(c.Bytes.data(), c.Bytes.size(), chunk, used), c.Result);
        EXPECT_EQ(used, c.Used);
        if (c.Used == 0) continue;
        EXPECT_EQ(chunk.FileData, c.FileData);
        EXPECT_EQ(chunk.Id, c.Id);
        EXPECT_EQ(chunk.Size, c.Size);
        EXPECT_EQ(chunk.Payload + c.Size, c.Bytes.data() + c.Used);
    }
}

TEST(FTCChunks, ListingParseBoundsEveryNameByThePayload) {
    const std::vector<uint8_t> two = Cat(Entry(u"a.txt", 0x20, 5), Entry(u"Docs", 0x10, 0));
    std::vector<uint8_t> pastEnd = two;
    PutLE16(pastEnd.data() + two.size() - 8 - 2, 5);  // "Docs" claims 5 characters
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        int32_t Result;
        size_t Entries;
    } cases[] = {
        {"two entries", two, 0, 2},
        {"empty folder", {}, 0, 0},
        {"a name past the payload", pastEnd, ERROR_FTC_INVALID_RESPONCE, 1},
        {"an entry cut in its fields", std::vector<uint8_t>(two.begin(), two.begin() + 38 + 10 + 20),
         ERROR_FTC_INVALID_RESPONCE, 1},
        {"an entry cut in its name", std::vector<uint8_t>(two.begin(), two.end() - 1), ERROR_FTC_INVALID_RESPONCE, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<TListFileEntry> entries;
        EXPECT_EQ(ParseItemsList(c.Bytes.data(), c.Bytes.size(), entries), c.Result);
        ASSERT_EQ(entries.size(), c.Entries);
        if (!entries.empty()) {
            EXPECT_EQ(entries[0].FileName, u"a.txt");
            EXPECT_EQ(entries[0].Flags, 0x20u);
            EXPECT_EQ(entries[0].FileSize, 5);
            EXPECT_EQ(FileTimeToUInt64(entries[0].ftLastWrite), 3u);
        }
    }
    EXPECT_EQ(std::string(EFTCException(ERROR_CONNECTION_LOST).what()), "Connection lost (40035)");
    EXPECT_EQ(std::string(EFTCException(ERROR_FTC_UNEXPECTED_CHUNK).what()), "Unknown error (40115)");
    EXPECT_EQ(std::string(EFTCException(ERROR_FTC_FILE_EXISTS).what()), "Remote storage: file already exists (40133)");
}

// A client that keeps the payloads of the change notifications it gets.
class TRecordingFTC : public TQnFileTransfereClientConnection {
public:
    using TQnFileTransfereClientConnection::TQnFileTransfereClientConnection;
    // Detached while whole: the reader thread calls nothing after it.
    ~TRecordingFTC() override { Leave(); }
    std::vector<std::vector<uint8_t>> Notifications;

protected:
    void ProcessChangeNotifications(const uint8_t* Data, size_t Size) override {
        Notifications.emplace_back(Data, Data + Size);
    }
};

TEST(FTCChunks, ReceiveBufferJoinsPiecesAndStopsAtAnAnswerNeverAsked) {
    TCriticalSection lock;
    TRecordingFTC client(&lock, nullptr, nullptr);
    // A notification behind an unasked I/O error chunk, the two cut in odd places.
    const std::vector<uint8_t> stream =
        Cat(Cat(Chunk(CHUNK_FILE_IO_ERROR, {3}), {0x83, 0, 0, 'x'}), Chunk(CHUNK_NOTIFICATIONS, {1, 2, 3, 4}));
    for (size_t cut : {size_t{2}, size_t{7}, stream.size() - 1}) {
        client.Notifications.clear();
        EXPECT_EQ(client.InStreamRead(stream.data(), static_cast<int32_t>(cut)), 0);
        EXPECT_EQ(client.InStreamRead(stream.data() + cut, static_cast<int32_t>(stream.size() - cut)), 0);
        ASSERT_EQ(client.Notifications.size(), 1u) << cut;
        EXPECT_EQ(client.Notifications[0], (std::vector<uint8_t>{1, 2, 3, 4}));
    }
    // An answer while nothing was asked: refused, and so is all that follows.
    const std::vector<uint8_t> answer = Cat(Chunk(CHUNK_DISK_INFO, std::vector<uint8_t>(16)),
                                            Chunk(CHUNK_NOTIFICATIONS, {9}));
    EXPECT_EQ(client.InStreamRead(answer.data(), static_cast<int32_t>(answer.size())), ERROR_FTC_UNEXPECTED_CHUNK);
    EXPECT_EQ(client.Notifications.size(), 1u);
    EXPECT_EQ(client.InStreamRead(stream.data(), static_cast<int32_t>(stream.size())), ERROR_FTC_UNEXPECTED_CHUNK);
    EXPECT_EQ(client.Notifications.size(), 1u);
}

// ---- against the test server ----

class TTestClient : public TCustomQnClient {
public:
    ~TTestClient() override { SetConnection(nullptr); }
    int32_t Connection_ClientConnected(const void*, int32_t) override {
        Registered = true;
        return 0;
    }
    void Connection_ClientDisconnected() override {}
    int32_t Connection_InStreamStart(int32_t, int32_t, const void*, int32_t) override { return 0; }
    int32_t Connection_InStreamRead(int32_t, const void*, int32_t) override { return 0; }
    int32_t Connection_InStreamClosed(int32_t) override { return 0; }
    int32_t Connection_ProcessPacket(TObjPacket&) override { return 0; }
    void Connection_Error(int32_t) override {}
    void Connection_Exception(const std::exception&) override {}
    std::atomic<bool> Registered{false};
};

// The server's record: the chunk ids of the requests that reached it, in order.
std::vector<int> Requests(const std::string& Record) {
    std::vector<int> out;
    size_t at = 0;
    const std::string key = "\"kind\": \"chunk\", \"chunk\": ";
    while ((at = Record.find(key, at)) != std::string::npos) {
        at += key.size();
        out.push_back(std::atoi(Record.c_str() + at));
    }
    return out;
}

std::vector<std::u16string> Names(const std::vector<TListFileEntry>& List) {
    std::vector<std::u16string> out;
    for (const auto& e : List) out.push_back(e.FileName);
    return out;
}

class RemoteStorage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qntest::HavePythonCodec()) GTEST_SKIP() << "needs python3-pycryptodome";
        FUI = std::make_shared<TQueueDispatcher>();
        SetDispatcher(FUI);
        SetFTConnectionFactory([](TCriticalSection* Lock,
                                      TQnAbstractFileTransfereClientConnection::TOnLeave OnLeave,
                                      TCustomQnConnection* Connection) {
            return new TRecordingFTC(Lock, std::move(OnLeave), Connection);
        });
    }
    void TearDown() override {
        SetFTConnectionFactory(nullptr);
        SetDispatcher(nullptr);
    }

    bool Pump(const std::function<bool()>& Done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            FUI->ProcessPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        FUI->ProcessPending();
        return true;
    }
    // Runs Call on a worker thread while the test thread serves the UI.
    void Run(const std::function<void()>& Call) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            Call();
            done = true;
        });
        const bool ended = Pump([&] { return done.load(); });
        worker.join();
        ASSERT_TRUE(ended);
    }

    // Connects, registers and opens the remote storage; nullptr on failure.
    std::unique_ptr<TRecordingFTC> Connect(TQnClientConnection& C, TServer& Server, int32_t& OpenResult,
                                           bool WantNotifications = false) {
        C.SetHost("127.0.0.1");
        C.SetPort(Server.Port());
        C.SetAutoProxy(false);
        C.SetUserName("user");
        C.SetUserEmail("user@example.com");
        C.SetUserPassword("password");
        FClient.Registered = false;
        C.SetQnClient(&FClient);
        C.Open();
        if (!Pump([&] { return C.GetAuthenticated() || !C.GetActive(); }) || !C.GetAuthenticated()) return nullptr;
        if (!FClient.DoClientConnect(1, 4, 0, nullptr)) return nullptr;
        if (!Pump([&] { return FClient.Registered.load(); })) return nullptr;
        TQnAbstractFileTransfereClientConnection* ftc = nullptr;
        if (C.OpenFTConnection(ftc) != 0) return nullptr;
        std::unique_ptr<TRecordingFTC> client(static_cast<TRecordingFTC*>(ftc));
        Run([&] { OpenResult = client->Open(WantNotifications); });
        return client;
    }

    // Cancels Client once the server has its N-th request.
    static std::thread CancelAtRequest(TRecordingFTC& Client, TServer& Server, size_t N) {
        return std::thread([&Client, &Server, N] {
            for (int i = 0; i < 4000 && Requests(Server.Record()).size() < N; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Client.Cancel();
        });
    }

    std::shared_ptr<TQueueDispatcher> FUI;
    TTestClient FClient;
};

const char* Tree = R"("tree": {"Alpha": {"Beta": {"c.txt": 3, "Gamma": {}}, "d.bin": 4}, "x.bin": 9},
                      "quota": 1000)";

TEST_F(RemoteStorage, FoldersListingAndNamesFollowTheServer) {
    TServer server(std::string(R"({"storage": {)") + Tree + "}}");
    TQnClientConnection c;
    int32_t opened = -1;
    auto ftc = Connect(c, server, opened);
    ASSERT_NE(ftc, nullptr);
    ASSERT_EQ(opened, 0);
    EXPECT_TRUE(ftc->GetActive());
    EXPECT_EQ(Names(ftc->GetItemsList()), (std::vector<std::u16string>{u"Alpha", u"x.bin"}));
    EXPECT_EQ(ftc->GetCurPath(), u"");
    size_t before = 0;
    Run([&] {
        int64_t size = 0;
        EXPECT_TRUE(ftc->FileExistsEx(u"X.BIN", size));
        EXPECT_EQ(size, 9);
        EXPECT_FALSE(ftc->FileExists(u"alpha"));
        EXPECT_TRUE(ftc->DirExists(u"alpha\\"));
        ASSERT_TRUE(ftc->ChangeDir(u"Alpha"));
        ASSERT_TRUE(ftc->ChangeDir(u"Beta"));
        EXPECT_EQ(ftc->GetCurPath(), u"Alpha\\Beta\\");
        EXPECT_EQ(Names(ftc->GetItemsList()), (std::vector<std::u16string>{u"c.txt", u"Gamma"}));
        ASSERT_TRUE(ftc->ChangeDir(u".."));
        EXPECT_EQ(ftc->GetCurPath(), u"Alpha\\");
        EXPECT_EQ(Names(ftc->GetItemsList()), (std::vector<std::u16string>{u"Beta", u"d.bin"}));
        ASSERT_TRUE(ftc->ChangeDir(u"."));
        EXPECT_EQ(ftc->GetCurPath(), u"Alpha\\");
        // An existing folder, whatever its letter case: nothing is sent.
        before = Requests(server.Record()).size();
        EXPECT_TRUE(ftc->CreateDir(u"BETA"));
        EXPECT_EQ(Requests(server.Record()).size(), before);
        EXPECT_TRUE(ftc->CreateDir(u"New\\"));
        EXPECT_TRUE(ftc->DirExists(u"new"));
        // A path from the root switches folders.
        int64_t size2 = 0;
        EXPECT_TRUE(ftc->FileExistsEx(u"*:Alpha\\Beta\\C.TXT", size2));
        EXPECT_EQ(size2, 3);
        EXPECT_EQ(ftc->GetCurPath(), u"Alpha\\Beta\\");
        EXPECT_TRUE(ftc->DirExists(u"*:Alpha\\New"));
        EXPECT_EQ(ftc->GetCurPath(), u"Alpha\\");
        EXPECT_FALSE(ftc->ChangeDir(u"Nowhere"));
        EXPECT_EQ(ftc->GetLastError(), ERROR_FTC_DIR_NOT_EXISTS);
        EXPECT_EQ(ftc->GetCurPath(), u"Alpha\\");
        try {
            ftc->NavigateToFile(u"*:Nowhere\\f");
            ADD_FAILURE() << "no exception";
        } catch (const EFTCException& e) {
            EXPECT_EQ(e.Code(), ERROR_FTC_DIR_NOT_EXISTS);
        }
        int64_t total = 0, avail = 0;
        ftc->GetDiskInfo(total, avail);
        EXPECT_EQ(total, 1000);
        EXPECT_EQ(avail, 1000 - 16);
        EXPECT_EQ(ftc->GetFreeSpaceOnServer(), 1000 - 16);
    });
    ftc.reset();
    c.Close();
    ASSERT_TRUE(server.Ended());
    // Listing, change to Alpha, listing, ... as the calls above asked.
    const std::vector<int> expected = {10, 15, 10, 15, 10, 15, 10, 15, 10, 14, 25, 10, 25, 10, 15, 25, 23, 23};
    EXPECT_EQ(Requests(server.Record()), expected);
    EXPECT_NE(server.Record().find(R"("stream_type": -1, "info": "0000")"), std::string::npos);
}

TEST_F(RemoteStorage, ServerFaultsEndTheCallWithACodeAndNeverHang) {
    // Request 1 is the listing of Open, request 2 the call under test.
    enum TCall { cDiskInfo, cListing };
    const struct {
        const char* Name;
        const char* Fault;
        TCall Call;
        int32_t Raised;     // the call's exception code, 0 for none
        int32_t LastError;  // after a call that answered false
        bool StaysActive;
    } cases[] = {
        {"split answer", R"({"split": true})", cDiskInfo, 0, 0, true},
        {"unasked io error first", R"({"before": "160100000005"})", cDiskInfo, 0, 0, true},
        {"notification after the answer", R"({"extra": "1a0200000001ff"})", cListing, 0, 0, true},
        {"answer for another request", R"({"answer_id": 10})", cDiskInfo, ERROR_FTC_UNEXPECTED_CHUNK, 0, false},
        {"answer never asked", R"({"extra": "0e0400000000000000"})", cDiskInfo, 0, 0, false},
        {"negative length", R"({"length": -1})", cDiskInfo, ERROR_FTC_UNEXPECTED_CHUNK, 0, false},
        {"huge length", R"({"length": 2147483647})", cDiskInfo, ERROR_FTC_UNEXPECTED_CHUNK, 0, false},
        {"name past the payload", R"({"name_past_payload": true})", cListing, 0, ERROR_FTC_INVALID_RESPONCE, true},
        {"listing cut short", R"({"cut": 3})", cListing, 0, ERROR_FTC_INVALID_RESPONCE, true},
        {"disk info cut short", R"({"cut": 1})", cDiskInfo, ERROR_FTC_INVALID_RESPONCE, 0, true},
        {"disconnect mid-request", R"({"drop": true})", cDiskInfo, ERROR_CONNECTION_LOST, 0, false},
        {"never answers", R"({"silent": true})", cDiskInfo, ERROR_CONNECTION_LOST, 0, false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.Name);
        TServer server(std::string(R"({"storage": {)") + Tree + R"(, "faults": {"2": )" + t.Fault + "}}}");
        TQnClientConnection c;
        int32_t opened = -1;
        auto ftc = Connect(c, server, opened);
        ASSERT_NE(ftc, nullptr);
        ASSERT_EQ(opened, 0);
        const bool silent = std::strstr(t.Fault, "silent") != nullptr;
        std::thread canceller;
        if (silent) canceller = CancelAtRequest(*ftc, server, 2);
        int32_t raised = 0;
        bool answer = true;
        Run([&] {
            try {
                if (t.Call == cDiskInfo) {
                    int64_t total = 0, avail = 0;
                    ftc->GetDiskInfo(total, avail);
                    EXPECT_EQ(total, 1000);
                } else {
                    answer = ftc->UpdateItemsList();
                }
            } catch (const EFTCException& e) {
                raised = e.Code();
            }
        });
        if (canceller.joinable()) canceller.join();
        EXPECT_EQ(raised, t.Raised);
        EXPECT_EQ(answer, t.LastError == 0);
        if (t.LastError) {
            EXPECT_EQ(ftc->GetLastError(), t.LastError);
            EXPECT_TRUE(ftc->GetItemsList().empty());
        }
        if (t.Call == cListing && t.LastError == 0)
            EXPECT_EQ(Names(ftc->GetItemsList()), (std::vector<std::u16string>{u"Alpha", u"x.bin"}));
        if (std::strstr(t.Fault, "1a02")) {
            ASSERT_TRUE(Pump([&] { return !ftc->Notifications.empty(); }));
            EXPECT_EQ(ftc->Notifications[0], (std::vector<uint8_t>{0x01, 0xFF}));
        }
        if (t.StaysActive) {
            EXPECT_TRUE(ftc->GetActive());
            Run([&] { EXPECT_TRUE(ftc->UpdateItemsList()); });
        } else {
            // Later calls fail as after a lost connection.
            ASSERT_TRUE(Pump([&] { return !ftc->GetActive(); }));
            EXPECT_EQ(ftc->CheckConnection(), ERROR_CONNECTION_LOST);
            Run([&] {
                try {
                    ftc->ChangeDir(u"Alpha");
                    ADD_FAILURE() << "no exception";
                } catch (const EFTCException& e) {
                    EXPECT_EQ(e.Code(), ERROR_CONNECTION_LOST);
                }
            });
        }
        ftc.reset();
        c.Close();
        ASSERT_TRUE(server.Ended());
    }
}

TEST_F(RemoteStorage, OpenAnswersTheCodeOfWhatStoppedIt) {
    TCriticalSection lock;
    EXPECT_EQ(TQnFileTransfereClientConnection(&lock, nullptr, nullptr).Open(false), ERROR_NOT_CONNECTED);
    // Request 1 is the listing that Open reads.
    const struct {
        const char* Fault;
        int32_t Result;
        bool Active;
    } cases[] = {
        {"{}", 0, true},
        {R"({"drop": true})", ERROR_CONNECTION_LOST, false},
        {R"({"cut": 1})", ERROR_FTC_INVALID_RESPONCE, true},
        {R"({"answer_id": 23})", ERROR_CONNECTION_LOST, false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.Fault);
        TServer server(std::string(R"({"storage": {)") + Tree + R"(, "faults": {"1": )" + t.Fault + "}}}");
        TQnClientConnection c;
        int32_t opened = -1;
        auto ftc = Connect(c, server, opened, true);
        ASSERT_NE(ftc, nullptr);
        EXPECT_EQ(opened, t.Result);
        if (!t.Active) ASSERT_TRUE(Pump([&] { return !ftc->GetActive(); }));
        EXPECT_EQ(ftc->GetActive(), t.Active);
        ftc.reset();
        c.Close();
        ASSERT_TRUE(server.Ended());
        EXPECT_NE(server.Record().find(R"("stream_type": -1, "info": "0001")"), std::string::npos);
    }
}

TEST_F(RemoteStorage, ACancelledCallsLateAnswerIsTakenInTurnAndSignalsNothing) {
    // The disk information is answered only when the test asks, followed by a notification.
    TServer server(std::string(R"({"storage": {)") + Tree +
                   R"(, "faults": {"2": {"hold": true, "extra": "1a0100000007"}}}})");
    TQnClientConnection c;
    int32_t opened = -1;
    auto ftc = Connect(c, server, opened);
    ASSERT_NE(ftc, nullptr);
    ASSERT_EQ(opened, 0);
    auto event = std::make_unique<TEvent>(false, false);
    std::thread canceller = CancelAtRequest(*ftc, server, 2);
    int32_t raised = 0;
    Run([&] {
        try {
            int64_t total = 0, avail = 0;
            ftc->GetDiskInfo(total, avail, event.get());
        } catch (const EFTCException& e) {
            raised = e.Code();
        }
    });
    canceller.join();
    EXPECT_EQ(raised, ERROR_CONNECTION_LOST);
    EXPECT_EQ(ftc->GetLastError(), ERROR_CONNECTION_LOST);
    // The caller's event is gone before the answer comes.
    event.reset();
    auto release = CreatePacket(200, nullptr, 0);
    ASSERT_TRUE(c.PostPacket(release));
    ASSERT_TRUE(Pump([&] { return !ftc->Notifications.empty(); }));
    EXPECT_EQ(ftc->Notifications[0], std::vector<uint8_t>{7});
    EXPECT_FALSE(ftc->GetActive());
    EXPECT_EQ(ftc->CheckConnection(), ERROR_CONNECTION_LOST);
    ftc.reset();
    c.Close();
    ASSERT_TRUE(server.Ended());
}

}  // namespace
