// The session client's registration in a server session, with a recording
// double in the connection component's place: the registration a start
// sends, the server's confirmation (which makes the worker or gives the
// running one its id) and the job positions told to the server.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "ClientTestSupport.h"
#include "platform/ByteOrder.h"
#include "rdr/QnErrors.h"
#include "support/TestSupport.h"

using namespace clienttest;

namespace {

struct TRegistration {
    int32_t ClientType, Version, InfoSize;
    std::vector<uint8_t> Info;
    friend bool operator==(const TRegistration&, const TRegistration&) = default;
};

std::vector<uint8_t> Int32Bytes(int32_t V) {
    std::vector<uint8_t> b(4);
    PutLE32(b.data(), uint32_t(V));
    return b;
}

// An out-stream that takes every report whole.
class TSinkOutStream : public TOutStream {
public:
    TSinkOutStream() : TOutStream(nullptr, false, true, 1, STREAM_TYPE_REPORT, nullptr, 0, 65535) {}
    int32_t Write(const void*, int32_t Count) override { return Count; }
    bool FlushBuffers() override { return true; }
};

// Plays an authenticated connection; Registered says whether the client is
// registered in a server session.
class TRecordingConnection : public TQnClientConnection {
public:
    bool GetAuthenticated() override { return Authenticated; }
    bool GetClientConnected() override { return Registered; }
    bool ClientConnect(int32_t ClientType, int32_t Version, int32_t InfoSize, const void* Info) override {
        std::lock_guard<std::mutex> g(FLock);
        const auto* p = static_cast<const uint8_t*>(Info);
        FRegistrations.push_back({ClientType, Version, InfoSize, std::vector<uint8_t>(p, p + InfoSize)});
        return ConnectAnswer;
    }
    void ClientDisconnect() override { Registered = false; }
    TOutStream* CreateOutStream(bool, bool, int32_t, const void*, int32_t, int32_t) override {
        return new TSinkOutStream;
    }
    bool PostPacket(std::unique_ptr<TObjPacket>& Packet) override {
        std::lock_guard<std::mutex> g(FLock);
        EXPECT_EQ(Packet->Id, ID_JOB_POSITION);
        EXPECT_EQ(Packet->Data.size(), 4u);
        if (Packet->Data.size() == 4) FPositions.push_back(int32_t(LE32(Packet->Data.data())));
        Packet.reset();
        return true;
    }

    std::vector<TRegistration> Registrations() {
        std::lock_guard<std::mutex> g(FLock);
        return FRegistrations;
    }
    // The positions of the job-position packets posted so far.
    Trace Posted() {
        std::lock_guard<std::mutex> g(FLock);
        return FPositions;
    }

    std::atomic<bool> Authenticated{true};
    std::atomic<bool> Registered{false};
    bool ConnectAnswer = true;

private:
    std::mutex FLock;
    std::vector<TRegistration> FRegistrations;
    Trace FPositions;
};

// The server's confirmation, delivered on a thread of its own as the
// connection's reader thread does.
int32_t Confirm(TQnClient& C, std::vector<uint8_t> Info) {
    int32_t answer = -1;
    std::thread reader([&] { answer = C.Connection_ClientConnected(Info.data(), int32_t(Info.size())); });
    reader.join();
    return answer;
}

int32_t StoredSessionId(const std::string& File) {
    const std::vector<uint8_t> b = qntest::ReadFileBytes(File);
    if (b.size() < 36) return -1;
    return int32_t(LE32(b.data() + 32));
}

}  // namespace

// A start with an authenticated connection registers first; the worker comes
// with the server's confirmation.
TEST(SessionRegistration, StartsRegisterAndTheConfirmationMakesTheWorker) {
    struct Row {
        const char* Name;
        bool Mac;
        bool Existing;  // StartExistingSession with id 77, else StartNewSession
        bool ConnectAnswer;
    };
    const Row rows[] = {
        {"new session", false, false, true},
        {"stored session of the Mac kind", true, true, true},
        {"registration not sent", false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        qntest::TempDir dir;
        const std::string file = dir.File("s.qnb");
        if (row.Existing) {
            TJobFileSession s;
            s.SessionFile = file;
            s.SessionId = 77;
            s.Engine = NewStatic<TEngine>();
            ASSERT_TRUE(SaveJobFile(s, JP_SelectingDrive));
        }
        TRecordingConnection connection;
        connection.ConnectAnswer = row.ConnectAnswer;
        THarness h(row.Mac ? std::make_unique<TQnMacRecovery>() : std::make_unique<TQnClient>());
        h.C->SetConnection(&connection);
        const bool started = row.Existing ? h.C->StartExistingSession(77, file) : h.C->StartNewSession(file);
        EXPECT_EQ(started, row.ConnectAnswer);
        const int32_t id = row.Existing ? 77 : 0;
        EXPECT_EQ(connection.Registrations(),
                  (std::vector<TRegistration>{{row.Mac ? CLIENT_TYPE_QN_MAC : CLIENT_TYPE_QN_CLIENT,
                                               QN_CLIENT_CS_VERSION, 4, Int32Bytes(id)}}));
        EXPECT_FALSE(h.C->GetActive());
        if (!row.ConnectAnswer) continue;

        // A malformed confirmation makes no worker.
        EXPECT_EQ(Confirm(*h.C, {1, 2, 3, 4, 5}), ERROR_BAD_PACKET);
        EXPECT_FALSE(h.C->GetActive());

        // The server's id for a new session; a stored one keeps its id.
        const int32_t confirmed = row.Existing ? 77 : 4242;
        connection.Registered = true;
        EXPECT_EQ(Confirm(*h.C, Int32Bytes(confirmed)), 0);
        EXPECT_TRUE(h.C->GetActive());
        EXPECT_EQ(h.C->GetSessionId(), confirmed);
        int32_t stored = -1;
        h.OnPage = [&](int32_t) { stored = StoredSessionId(file); };
        h.Run();
        // Registered, the worker passes the drive-list upload (4).
        const Trace positions = row.Existing ? Trace{2, 3, 4, 1, 5} : Trace{3, 4, 1, 5};
        EXPECT_EQ(h.Positions, positions);
        EXPECT_EQ(connection.Posted(), positions);
        EXPECT_EQ(stored, confirmed);
    }
}

// A session that began without a server session registers later: the
// confirmation gives the running worker its id and tells the server the
// position; later positions go to the server only while registered.
TEST(SessionRegistration, ConfirmationForARunningWorker) {
    qntest::TempDir dir;
    const std::string file = dir.File("s.qnb");
    TRecordingConnection connection;
    connection.Authenticated = false;
    THarness h;
    h.C->SetConnection(&connection);
    ASSERT_TRUE(h.C->StartNewSession(file));
    EXPECT_TRUE(h.C->GetActive());  // made at once, with id 0
    EXPECT_TRUE(connection.Registrations().empty());

    Trace postedAtFirstPage, postedAfterConfirmation;
    int32_t storedAfterConfirmation = -1;
    h.Answers = {{JP_SelectingDrive,
                  [&](TQnClient& C) {
                      postedAtFirstPage = connection.Posted();
                      C.Connect();
                      connection.Registered = true;
                      EXPECT_EQ(Confirm(C, Int32Bytes(91)), 0);
                      // The position goes out from this thread's queue.
                      h.FDispatcher->ProcessPending();
                      postedAfterConfirmation = connection.Posted();
                      storedAfterConfirmation = StoredSessionId(file);
                      EXPECT_EQ(C.GetSessionId(), 91);
                      C.MoveBackward();
                  }},
                 {JP_SelectingDrive, [&](TQnClient& C) {
                      connection.Registered = false;
                      C.MoveBackward();
                  }}};
    h.Run();
    EXPECT_EQ(h.Positions, (Trace{3, 1, 5, 3, 4, 1, 5, 3, 1, 5}));
    EXPECT_TRUE(postedAtFirstPage.empty());
    EXPECT_EQ(postedAfterConfirmation, Trace{5});
    EXPECT_EQ(connection.Posted(), (Trace{5, 3, 4, 1, 5}));
    EXPECT_EQ(storedAfterConfirmation, 91);
    EXPECT_EQ(StoredSessionId(file), 91);
    // Connect registered the running session under its id (0 then).
    EXPECT_EQ(connection.Registrations(),
              (std::vector<TRegistration>{{CLIENT_TYPE_QN_CLIENT, QN_CLIENT_CS_VERSION, 4, Int32Bytes(0)}}));
}
