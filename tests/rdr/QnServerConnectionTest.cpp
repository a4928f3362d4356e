// The server connection component and its connection thread against the test
// recovery server: the handshake and its faults, the server's own packets,
// registration, the remote-storage client, closing, and the way through real
// proxies. The test thread plays the user-interface thread.
#include <sys/utsname.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/Dispatcher.h"
#include "rdr/QnConnectionThread.h"
#include "rdr/QnErrors.h"
#include "PythonCodec.h"
#include "QnTestServer.h"
#include "SocketTestSupport.h"

namespace {

using qntest::TServer;

// Members of a JSON object without the braces: a test puts "{" before it and appends its own
// members after a comma. The values have to agree with those Prepare gives the component, or the
// server refuses the account.
const char* Account = R"("user": "alice", "email": "alice@example.org", "password": "s3cret")";

// What the component raised, in order, and whether each ran on the UI thread.
struct TEvents {
    std::vector<std::string> List;
    // Starts are counted apart and kept out of List, so checks on the order of events or on the
    // last entry see results only.
    int Starts = 0;
    // Counted in the note function alone, so it covers the events that are put in List and not the
    // starts.
    int OffUIThread = 0;
    TFTCAccountInfo LastFTC;
    TSessionsList LastSessions;

    // The handlers keep this object's address and a reference to the dispatcher. Both must outlive
    // the connection, which is why the tests declare their TEvents before the TQnClientConnection.
    void Attach(TQnClientConnection& C, TDispatcher& UI) {
        auto note = [this, &UI](const std::string& S) {
            if (!UI.IsUIThread()) ++OffUIThread;
            List.push_back(S);
        };
        C.OnConnection = [this, note](TQnClientConnection*, TqnConnectEvent E) {
            if (E == qnceStart) ++Starts;
            if (E == qnceAuthenticated) note("authenticated");
        };
        C.OnError = [note](TQnClientConnection*, int32_t Code) { note("error " + std::to_string(Code)); };
        C.OnDisconnected = [note](TQnClientConnection*) { note("disconnected"); };
        C.OnClientConnected = [note](TQnClientConnection*) { note("client connected"); };
        C.OnClientDisconnected = [note](TQnClientConnection*) { note("client disconnected"); };
        C.OnClientsInfoReceived = [note](TQnClientConnection*) { note("clients info"); };
        C.OnUserInfoUpdated = [note](TQnClientConnection*) { note("user info"); };
        C.OnGotSessionsList = [this, note](TQnClientConnection*, const TSessionsList& L) {
            LastSessions = L;
            note("sessions");
        };
        C.OnGotFTCAccountInfo = [this, note](TQnClientConnection*, const TFTCAccountInfo& I) {
            LastFTC = I;
            // The result is part of the text, so a test can wait for one certain answer, such as
            // "ftc 40122", and not just for the next one.
            note("ftc " + std::to_string(I.GetInfoResult));
        };
    }
    bool Has(const std::string& S) const { return Count(S) > 0; }
    // Whole texts are compared, so "client disconnected" is not counted as "disconnected".
    int Count(const std::string& S) const { return static_cast<int>(std::count(List.begin(), List.end(), S)); }
    // Joins the error entries in the order they came, as in "error 40008;". An empty result means
    // that OnError was not called, which is how the tests state a clean run.
    std::string Errors() const {
        std::string e;
        for (const auto& s : List)
            if (s.rfind("error ", 0) == 0) e += s + ";";
        return e;
    }
};

// A client that records what the connection calls.
class TTestClient : public TCustomQnClient {
public:
    // Detaches while this class's overrides still exist. Left to the base destructor, any virtual
    // call made on the way would no longer reach them.
    ~TTestClient() override { SetConnection(nullptr); }
    int32_t Connection_ClientConnected(const void* Data, int32_t Size) override {
        // The registration answer carries a session number of four bytes, low byte first: e9030000
        // is 0x03E9, or 1001. A payload of another size is recorded as -1, which no test expects.
        Sessions.push_back(Size == 4 ? LEInt32(static_cast<const uint8_t*>(Data)) : -1);
        return 0;
    }
    void Connection_ClientDisconnected() override { ++Disconnected; }
    int32_t Connection_InStreamStart(int32_t, int32_t, const void*, int32_t) override { return 0; }
    int32_t Connection_InStreamRead(int32_t, const void*, int32_t) override { return 0; }
    int32_t Connection_InStreamClosed(int32_t) override { return 0; }
    int32_t Connection_ProcessPacket(TObjPacket& P) override {
        // Only the low 12 bits are kept, so flags set above them don't disturb a comparison with a
        // plain packet number such as 150.
        Packets.push_back(P.Id & 0x0FFF);
        return 0;
    }
    void Connection_Error(int32_t Code) override { Errors.push_back(Code); }
    void Connection_Exception(const std::exception&) override {}

    std::vector<int32_t> Sessions;
    std::vector<int> Packets;
    std::vector<int32_t> Errors;
    int Disconnected = 0;
};

// The remote-storage client a test connection hosts.
class TTestFTC : public TQnAbstractFileTransfereClientConnection {
public:
    using TQnAbstractFileTransfereClientConnection::TQnAbstractFileTransfereClientConnection;
    // The leave has to happen on deletion: the registration test deletes one remote-storage client
    // and expects that the connection will then open another.
    ~TTestFTC() override { Leave(); }
    int32_t InStreamStart(int32_t, const void*, int32_t) override { return 0; }
    int32_t InStreamRead(const void*, int32_t) override { return 0; }
    int32_t DoBackgroundWork(bool&) override { return 0; }
    int32_t Open(bool) override { return 0; }
};

using qntest::Field;
using qntest::Lines;

std::string Hex(const std::string& S) { return qntest::ToHex(std::vector<uint8_t>(S.begin(), S.end())); }

// The fixture installs a queue as the global dispatcher, so calls meant for the user-interface
// thread wait until the test runs them through Pump. A test that only sleeps would see no queued
// events.
class ServerConnection : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here leaves the test body unrun, but TearDown still follows, with FUI empty.
        if (!qntest::HavePythonCodec()) GTEST_SKIP() << "needs python3-pycryptodome";
        FUI = std::make_shared<TQueueDispatcher>();
        SetDispatcher(FUI);
    }
    // The dispatcher is global, so it is taken out again here; otherwise the next test would start
    // with this one's queue.
    void TearDown() override { SetDispatcher(nullptr); }

    // Runs the UI thread's calls until Done holds; false after 20 s.
    bool Pump(const std::function<bool()>& Done) {
        // The steady clock keeps the limit at 20 seconds even if the system time is changed during
        // a run.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            FUI->ProcessPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // One more run after the condition holds delivers what was queued in the meantime, such as
        // a second event that the checks after the wait expect to be absent. A timeout returns
        // without this run.
        FUI->ProcessPending();
        return true;
    }

    // Gives the component the account the server's script knows and attaches the events. It has to
    // come before Open, and a test that wants another value sets it after this call, since this
    // one would overwrite it.
    void Prepare(TQnClientConnection& C, TEvents& E, int Port) {
        C.SetHost("127.0.0.1");
        C.SetPort(Port);
        C.SetAutoProxy(false);
        C.SetUserName("alice");
        C.SetUserEmail("alice@example.org");
        C.SetUserPassword("s3cret");
        E.Attach(C, *FUI);
    }
    // Opens and waits for the authentication or the end.
    void OpenAndWait(TQnClientConnection& C, TEvents& E) {
        C.Open();
        // Waiting for either event lets a refused handshake finish at once instead of using up the
        // 20 seconds. A failed ASSERT leaves only this helper, so callers check GetAuthenticated
        // themselves.
        ASSERT_TRUE(Pump([&] { return E.Has("authenticated") || E.Has("disconnected"); }));
    }
    // Posts an empty packet of Id, which the server's script answers.
    static void Trigger(TQnClientConnection& C, uint16_t Id) {
        auto p = CreatePacket(Id, nullptr, 0);
        ASSERT_TRUE(C.PostPacket(p));
    }

    std::shared_ptr<TQueueDispatcher> FUI;
};

// Runs one server and one connection per row. Faults in the handshake must end it without
// authentication, those in "after_auth" end an authenticated connection, and in both cases the
// error has to come before a single "disconnected".
TEST_F(ServerConnection, HandshakeAndServerFaultsEndAsTheServerSays) {
    const struct {
        const char* Name;
        // More members for the server's script. Packet data is written in hex, two digits a byte,
        // so 240 zeros make the 120-byte user information and 54 zeros the 27-byte account
        // information.
        std::string Script;
        std::string Errors;  // what OnError got, in order
        // Whether the authentication event came at all, not whether it lasted: a row can be true
        // here and still end with an error.
        bool Authenticated;
    } rows[] = {
        {"key answer of 37 bytes", "", "", true},
        {"key answer of 36 bytes", R"("key_answer_size": 36)", "error 40008;", false},
        {"first answer of another type", R"("key_answer_type": 6)", "error 40009;", false},
        {"authentication answer of 178 bytes", R"("auth_answer_size": 178)", "error 40010;", false},
        {"refused account", R"("password": "other")", "error 40016;", false},
        {"error 0 changes nothing", R"("after_auth": [{"error": 0}, {"user_info": {"name": "alice"}}])", "", true},
        {"error 40016 ends it", R"("after_auth": [{"error": 40016}])", "error 40016;", true},
        {"error packet of 3 bytes", R"("after_auth": [{"send": 1, "data": "000000"}])", "error 40001;", true},
        {"user information of 120 bytes", R"("after_auth": [{"send": 11, "data": ")" + std::string(240, '0') + "\"}]",
         "error 40020;", true},
        {"account information of 27 bytes", R"("after_auth": [{"send": 14, "data": ")" + std::string(54, '0') + "\"}]",
         "error 40020;", true},
        {"sessions list of 7 bytes", R"("after_auth": [{"send": 10, "data": "00000000000000"}])", "error 40019;", true},
        {"sessions list whose first count passes its payload",
         R"("after_auth": [{"sessions_list": {"first": [[1, 2, 3]], "n1": 100000000}}])", "error 40019;", true},
        {"sessions list whose second count passes its payload",
         R"("after_auth": [{"sessions_list": {"first": [[1, 2, 3]], "n2": 2}}])", "error 40019;", true},
        {"negative count", R"("after_auth": [{"sessions_list": {"n1": -1}}])", "error 40019;", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // An empty Script must add no comma, or the text would not be valid JSON. Example: the
        // second row becomes the account's three members, then "key_answer_size": 36, all in one
        // pair of braces.
        std::string script = std::string("{") + Account + (row.Script.empty() ? "" : ", " + row.Script) + "}";
        // The refused account keeps the script's own password.
        if (row.Script.find("\"password\"") != std::string::npos)
            script = R"({"user": "alice", "email": "alice@example.org", )" + row.Script + "}";
        TServer server(script);
        // Declared outside the block, so that it outlives the connection and also hears what is
        // raised while that is destroyed.
        TEvents events;
        {
            TQnClientConnection c;
            Prepare(c, events, server.Port());
            OpenAndWait(c, events);
            if (row.Errors.empty()) {
                // Guards the table itself: a row that names no error has to be one that
                // authenticates.
                ASSERT_TRUE(row.Authenticated);
                EXPECT_TRUE(c.GetAuthenticated());
                // The server sends the user information after the error 0, so its arrival proves
                // that the error packet was already handled. Only then does the next check of
                // GetAuthenticated mean something.
                if (row.Script.find("user_info") != std::string::npos)
                    EXPECT_TRUE(Pump([&] { return events.Has("user info"); }));
                EXPECT_TRUE(c.GetAuthenticated());
                c.Close();
            } else {
                // Here the connection has to end by itself; the test doesn't call Close.
                EXPECT_TRUE(Pump([&] { return events.Has("disconnected"); }));
                EXPECT_NE(c.GetConnectionLog().find("Error: "), std::string::npos);
            }
            // The thread is let go on the user-interface thread, after the end's event.
            EXPECT_TRUE(Pump([&] { return !c.GetActive(); }));
            EXPECT_EQ(events.Has("authenticated"), row.Authenticated);
            EXPECT_EQ(events.Errors(), row.Errors);
            // The error comes before the end, and the end once.
            EXPECT_EQ(events.Count("disconnected"), 1);
            // The end must also be the last event, so nothing may be reported for a connection
            // that has already said it is over.
            EXPECT_EQ(events.List.back(), "disconnected");
            // The password must stay out of the log in the failing rows as well, where more is
            // written about what went wrong.
            EXPECT_EQ(c.GetConnectionLog().find("s3cret"), std::string::npos);
        }
        EXPECT_EQ(events.OffUIThread, 0);
    }
}

// Checks the key packet as the server recorded it, then searches the component's log, its HTTP
// response and the process's two output streams for the password and the key material.
TEST_F(ServerConnection, KeyPacketFieldsAndNoSecretInAnyLog) {
    const std::string sessionKey = "00112233445566778899aabbccddeeff";
    TServer server(std::string("{") + Account + R"(, "session_key": ")" + sessionKey +
                   R"(", "user_rights": 5, "tw_user_id": 7, "user_id": 9, "connection_id": "conn-1"})");
    TEvents events;
    // Capturing starts before the connection exists, so text printed directly to either stream at
    // any stage is searched too.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    std::string log;
    {
        TQnClientConnection c;
        Prepare(c, events, server.Port());
        c.SetUseCompression(false);
        OpenAndWait(c, events);
        ASSERT_TRUE(c.GetAuthenticated());
        EXPECT_EQ(c.GetUserRights(), 5);
        EXPECT_EQ(c.GetTWUserId(), 7);
        EXPECT_EQ(c.GetUserId(), 9);
        EXPECT_EQ(c.GetConnectionIdStr(), "conn-1");
        EXPECT_EQ(c.GetUserName(), "alice");
        // The log is taken while connected and again after Close, so a secret is found whichever
        // of the two holds it.
        log = c.GetConnectionLog();
        c.Close();
        log += c.GetConnectionLog() + c.GetHTTPResponse();
    }
    const std::string out = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
    ASSERT_TRUE(server.Ended());
    std::string key;
    for (const auto& line : Lines(server.Record()))
        if (Field(line, "kind") == "key") key = line;
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(Field(key, "size"), "181");
    EXPECT_EQ(Field(key, "version"), "2");
    EXPECT_EQ(Field(key, "compression"), "0");
    EXPECT_EQ(Field(key, "platform"), "2");
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    int major = 0, minor = 0, build = 0;
    // Takes the leading numbers of the kernel release: "6.8.0-45-generic" gives 6, 8 and 0, as
    // reading stops at the dash. A part that is missing keeps its 0.
    std::sscanf(u.release, "%d.%d.%d", &major, &minor, &build);
    EXPECT_EQ(Field(key, "os"), "[" + std::to_string(major) + ", " + std::to_string(minor) + ", " +
                                    std::to_string(build) + "]");
    std::string extra = std::string(u.sysname) + " " + u.release;
    // The field has a fixed 128 bytes: a shorter text is filled up with zero bytes, a longer one
    // is cut.
    extra.resize(128, '\0');
    EXPECT_EQ(Field(key, "os_extra"), Hex(extra));
    const std::string e = Field(key, "e"), n = Field(key, "n");
    // 34 hex digits are 17 bytes. The check below takes the last two digits as the top byte, so
    // the number is stored low byte first.
    ASSERT_EQ(n.size(), 34u);
    // A modulus of two 65-bit primes takes 129 or 130 bits: its 17th byte is 1, 2 or 3.
    EXPECT_TRUE(n.substr(32) == "01" || n.substr(32) == "02" || n.substr(32) == "03") << n;
    EXPECT_NE(e, std::string(34, '0'));

    EXPECT_TRUE(events.Has("authenticated"));
    // Shows that the log really was filled. Without this, the searches below would pass on an
    // empty text.
    EXPECT_NE(log.find("Sending quillonade authentication request"), std::string::npos);
    // The password is sought as plain text and as hex, since a dump of a packet would show it in
    // the second form.
    for (const std::string& secret : {std::string("s3cret"), Hex("s3cret"), sessionKey, e, n})
        for (const std::string* where : {static_cast<const std::string*>(&log), &out})
            EXPECT_EQ(where->find(secret), std::string::npos) << secret;
}

// Sends a packet of each kind that carries data to the component and checks the decoded fields.
// Account information comes on request, through "on_packet", so its expiry can be read under two
// time zones within one connection.
TEST_F(ServerConnection, ServerPacketsReachTheirEvents) {
    const int64_t expires = 134168400000000000;  // 2026-03-01 12:00 UTC
    const std::string ftc = R"({"ftc_info": {"result": 0, "quota": 1000, "remaining": 400, "expires": )" +
                            std::to_string(expires) + "}}";
    TServer server(std::string("{") + Account + R"(, "after_auth": [
        {"sessions_list": {"first": [[1, 2, 3]], "second": [[10, 20, )" + std::to_string(expires) +
                   R"(, 0, 0, 1, 5, 6, 7, 8]]}},
        {"user_info": {"name": "bob", "email": "bob@example.org", "password": "newpw", "tw_user_id": 77}},
        {"send": 9}, {"send": 2}],
        "on_packet": {"14": [)" + ftc + R"(], "201": [{"ftc_info": {"result": 40122}}],
                      "202": [{"ftc_info": {"result": 40123}}]}})");
    TEvents events;
    // The value is copied into a string on the next line, because a later setenv may change or
    // free what this pointer refers to.
    const char* savedTz = std::getenv("TZ");
    const std::string tz = savedTz ? savedTz : "UTC";
    {
        TQnClientConnection c;
        Prepare(c, events, server.Port());
        OpenAndWait(c, events);
        ASSERT_TRUE(Pump([&] {
            return events.Has("sessions") && events.Has("user info") && events.Has("clients info");
        }));
        ASSERT_EQ(events.LastSessions.Accounts.size(), 1u);
        EXPECT_EQ(events.LastSessions.Accounts[0].Values[2], 3);
        ASSERT_EQ(events.LastSessions.Sessions.size(), 1u);
        const auto& s = events.LastSessions.Sessions[0];
        EXPECT_EQ(s.SessionId, 10);
        EXPECT_EQ(s.ClientType, 20);
        // The server's time counts 100 ns steps from 1601: 13416840000 seconds are 155287.5 days.
        // The component gives days from 1899-12-30, which is 109205 days later, hence 46082.5, the
        // half being noon.
        EXPECT_DOUBLE_EQ(s.Times[0], 46082.5);
        EXPECT_EQ(s.Flags, 1);
        EXPECT_EQ(s.Values[0], 5);
        EXPECT_EQ(s.Values[3], 8);
        // The server's user information replaces what Prepare set, the password included.
        EXPECT_EQ(c.GetUserName(), "bob");
        EXPECT_EQ(c.GetUserEmail(), "bob@example.org");
        EXPECT_EQ(c.GetUserPassword(), "newpw");
        EXPECT_EQ(c.GetTWUserId(), 77);

        // The expiry in local time, under two zones.
        for (const auto& [zone, hours] : {std::pair<const char*, double>{"UTC", 0}, {"Asia/Kolkata", 5.5}}) {
            SCOPED_TRACE(zone);
            setenv("TZ", zone, 1);
            // The C library reads TZ again only on such a call, so setting the variable alone
            // might leave the old zone in force.
            tzset();
            // The first zone's answer is still in the list when the second is tested, so the wait
            // is for a higher count and not for the event's mere presence.
            const int before = events.Count("ftc 0");
            c.RequestFTCInfo();
            ASSERT_TRUE(Pump([&] { return events.Count("ftc 0") > before; }));
            EXPECT_EQ(events.LastFTC.DiskQuota, 1000);
            EXPECT_EQ(events.LastFTC.RemainingDiskSpace, 400);
            // Kolkata is 5.5 hours ahead, which adds 5.5 / 24 = 0.229167 of a day. The tolerance
            // of 1e-6 day is about 0.09 seconds.
            EXPECT_NEAR(events.LastFTC.ExpiresOn, 46082.5 + hours / 24, 1e-6);
        }
        setenv("TZ", tz.c_str(), 1);
        tzset();
        // Failed answers pass their result on with nothing else.
        Trigger(c, 201);
        ASSERT_TRUE(Pump([&] { return events.Has("ftc 40122"); }));
        // The good answer before this one left 1000 here, so the zero proves that a failed answer
        // brings fresh, empty values.
        EXPECT_EQ(events.LastFTC.DiskQuota, 0);
        EXPECT_EQ(events.LastFTC.ExpiresOn, 0);
        Trigger(c, 202);
        ASSERT_TRUE(Pump([&] { return events.Has("ftc 40123"); }));
        EXPECT_TRUE(c.GetAuthenticated());
        EXPECT_EQ(events.Errors(), "");
    }
    EXPECT_EQ(events.OffUIThread, 0);
}

// Follows registrations (packet 7) and leaves (packet 8) through orders in which answers arrive
// late or cross each other. At the end it compares the packets the server received with the calls
// made here.
TEST_F(ServerConnection, RegistrationFollowsTheLastAnswerAndTheLeavePackets) {
    // Registrations are answered only when the test asks, through trigger packets.
    TServer server(std::string("{") + Account + R"(, "user": "abcdefghijklmnopqrst", "registration_answer": false,
        "on_packet": {"201": [{"send": 7, "data": "e8030000"}, {"send": 7, "data": "e9030000"}],
                      "202": [{"send": 8}, {"send": 7, "data": "ea030000"}],
                      "203": [{"send": 8}],
                      "204": [{"send": 7, "data": "eb030000"}, {"send": 150, "data": "01"}]}})");
    TEvents events;
    // Both clients are declared outside the connection's block because it keeps pointers to them
    // until it is gone.
    TTestClient client, other;
    // The connection gets its remote-storage client from this global factory. It captures nothing,
    // so no local of the test is tied to it, and it is removed again at the end.
    SetFTConnectionFactory([](TCriticalSection* Lock, TQnAbstractFileTransfereClientConnection::TOnLeave OnLeave,
                              TCustomQnConnection* Connection) {
        return new TTestFTC(Lock, std::move(OnLeave), Connection);
    });
    {
        TQnClientConnection c;
        Prepare(c, events, server.Port());
        // 25 characters go out as their first 20, without a terminator.
        c.SetUserName("abcdefghijklmnopqrstuvwxy");
        c.SetQnClient(&client);
        TQnAbstractFileTransfereClientConnection* ftc = nullptr;
        EXPECT_EQ(c.OpenFTConnection(ftc), ERROR_NOT_CONNECTED);
        EXPECT_FALSE(client.DoClientConnect(1, 4, 0, nullptr));
        OpenAndWait(c, events);
        ASSERT_TRUE(c.GetAuthenticated());
        // Being authenticated is not enough: a remote-storage client can be opened only once a
        // client is registered.
        EXPECT_EQ(c.OpenFTConnection(ftc), ERROR_NOT_CONNECTED);

        // Two registrations before any answer: only the second answer registers.
        ASSERT_TRUE(client.DoClientConnect(1, 4, 0, nullptr));
        ASSERT_TRUE(client.DoClientConnect(1, 4, 0, nullptr));
        Trigger(c, 201);
        ASSERT_TRUE(Pump([&] { return events.Has("client connected"); }));
        // The server sends two answers, e8030000 (1000) and e9030000 (1001). While the first is
        // handled another registration is still open, so it is passed over and only 1001 reaches
        // the client.
        EXPECT_EQ(client.Sessions, std::vector<int32_t>{1001});
        EXPECT_TRUE(c.GetClientConnected());

        // Leaving, then a server's packet 8 while a registration is pending.
        client.DoClientDisconnect();
        // Checked without Pump in between: leaving raises its event before the call returns.
        EXPECT_EQ(events.Count("client disconnected"), 1);
        EXPECT_FALSE(c.GetClientConnected());
        ASSERT_TRUE(client.DoClientConnect(1, 4, 0, nullptr));
        Trigger(c, 202);
        ASSERT_TRUE(Pump([&] { return client.Sessions.size() == 2; }));
        // The packet 8 that came ahead of this answer did not cancel the pending registration. The
        // counts below stay at 1, from the client's own leaving.
        EXPECT_EQ(client.Sessions.back(), 1002);
        EXPECT_TRUE(c.GetClientConnected());
        EXPECT_EQ(events.Count("client disconnected"), 1);
        EXPECT_EQ(client.Disconnected, 1);

        // The server ends the registration.
        Trigger(c, 203);
        // With no registration pending, the same packet 8 now means the end, and both the client
        // and the component's event hear of it.
        ASSERT_TRUE(Pump([&] { return events.Count("client disconnected") == 2; }));
        EXPECT_EQ(client.Disconnected, 2);
        EXPECT_FALSE(c.GetClientConnected());

        // Registered again: other packets reach the client; one remote-storage client at a time.
        ASSERT_TRUE(client.DoClientConnect(1, 4, 0, nullptr));
        Trigger(c, 204);
        ASSERT_TRUE(Pump([&] { return !client.Packets.empty(); }));
        // Just the one entry: the packet 7 sent ahead of 150 is handled by the connection and
        // isn't passed to the client as a packet.
        EXPECT_EQ(client.Packets, std::vector<int>{150});
        ASSERT_EQ(c.OpenFTConnection(ftc), 0);
        ASSERT_NE(ftc, nullptr);
        TQnAbstractFileTransfereClientConnection* second = nullptr;
        EXPECT_EQ(c.OpenFTConnection(second), ERROR_FTC_ALREADY_CONNECTED);
        EXPECT_EQ(second, nullptr);
        // Deleting the object is what frees the place; the next open succeeds only because of it.
        delete ftc;
        ASSERT_EQ(c.OpenFTConnection(second), 0);
        delete second;

        // Switching clients: the first one's leave packet goes before the new registration.
        c.SetQnClient(&other);
        // A client belongs to one connection at a time, and the old one is detached as soon as the
        // new one is set.
        EXPECT_EQ(client.GetConnection(), nullptr);
        ASSERT_TRUE(other.DoClientConnect(5, 4, 0, nullptr));
        // Closing shuts the socket down at once: what is still queued is dropped.
        ASSERT_TRUE(Pump([&] { return server.Record().find("\"client_type\": 5") != std::string::npos; }));
        c.Close();
        EXPECT_EQ(events.Errors(), "");
    }
    SetFTConnectionFactory(nullptr);
    ASSERT_TRUE(server.Ended());
    std::vector<std::string> sent;
    std::string user;
    for (const auto& line : Lines(server.Record())) {
        const std::string id = Field(line, "id");
        // The client type is kept with the number, so the list also shows which client registered.
        if (id == "7") sent.push_back("7:" + Field(line, "client_type"));
        if (id == "8") sent.push_back("8");
        if (Field(line, "kind") == "auth") user = Field(line, "user");
    }
    EXPECT_EQ(user, "abcdefghijklmnopqrst");
    // In order: two registrations at once, the client's leave, the one left pending, the one after
    // the server's packet 8, the leave sent by the switch, and the other client's. The server's
    // own ending adds no "8" from this side.
    const std::vector<std::string> expected = {"7:1", "7:1", "8", "7:1", "7:1", "8", "7:5"};
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(events.OffUIThread, 0);
}

// The server takes the key packet and doesn't answer, which holds the handshake open. In that
// state sending must be refused, and Close must still bring the connection to an end.
TEST_F(ServerConnection, BeforeTheAnswerNothingGoesAndCloseEndsASilentServer) {
    TServer server(std::string("{") + Account + R"(, "silent": true})");
    TEvents events;
    {
        TQnClientConnection c;
        Prepare(c, events, server.Port());
        c.Open();
        // A second Open on an active component must do nothing; the count of starts at the end of
        // the test stays 1.
        c.Open();
        // Waits until the server has recorded the 181-byte key packet, so the checks below run in
        // the middle of the handshake and not before the connection is made.
        ASSERT_TRUE(Pump([&] { return server.Record().find("\"size\": 181") != std::string::npos; }));
        EXPECT_TRUE(c.GetActive());
        auto packet = CreatePacket(200, "x", 1);
        EXPECT_FALSE(c.PostPacket(packet));
        // A refused packet stays with the caller, unchanged, so it can still be posted later or
        // dropped.
        ASSERT_NE(packet, nullptr);
        EXPECT_EQ(packet->Id, 200);
        EXPECT_EQ(c.CreateOutStream(false, false, STREAM_TYPE_REPORT, nullptr, 0, 1024), nullptr);
        EXPECT_FALSE(c.ClientConnect(1, 4, 0, nullptr));
        c.Close();
        // No Pump in between: the component must be inactive when Close returns.
        EXPECT_FALSE(c.GetActive());
        // Closing again must not raise a second "disconnected".
        c.Close();
    }
    EXPECT_EQ(events.Starts, 1);
    EXPECT_EQ(events.Errors(), "");
    EXPECT_EQ(events.Count("disconnected"), 1);
    EXPECT_EQ(events.OffUIThread, 0);
}

// A close right after the open, before the thread may have run at all,
// leaves the component inactive, and the next open connects.
TEST_F(ServerConnection, CloseAtOnceAfterOpenLeavesTheComponentInactive) {
    TServer server(std::string("{") + Account + "}");
    TEvents events;
    {
        TQnClientConnection c;
        Prepare(c, events, server.Port());
        c.SetHost("127.0.0.2");  // nothing listens there: the attempts reach no server
        // How far the thread gets before Close depends on scheduling, so the pair is repeated to
        // meet different stages of its start.
        for (int i = 0; i < 20; ++i) {
            c.Open();
            c.Close();
            ASSERT_FALSE(c.GetActive()) << i;
        }
        // An attempt that got as far as its refusal before its close told of
        // its end: only the last open's authentication counts.
        c.SetHost("127.0.0.1");
        c.Open();
        // OpenAndWait would not do here: a "disconnected" left over from the loop could satisfy it
        // before this open has got anywhere.
        ASSERT_TRUE(Pump([&] { return events.Has("authenticated"); })) << c.GetConnectionLog();
        EXPECT_TRUE(c.GetAuthenticated()) << c.GetConnectionLog();
        c.Close();
        EXPECT_FALSE(c.GetActive());
    }
    // Closing an attempt under way, or one already refused, counts as the user's wish and must not
    // be reported as an error.
    EXPECT_EQ(events.Errors(), "");
}

// Takes the same handshake through an HTTP proxy that asks for a login, a SOCKS 5 proxy used
// without one and a SOCKS 5 proxy whose login is set beforehand.
TEST_F(ServerConnection, HandshakeThroughRealProxies) {
    QN_REQUIRE_TOOL("tinyproxy");
    QN_REQUIRE_TOOL("danted");
    QN_REQUIRE_TOOL("microsocks");
    enum Kind { Tiny, Dante, Micro };
    for (Kind kind : {Tiny, Dante, Micro}) {
        SCOPED_TRACE(kind);
        TServer server(std::string("{") + Account + "}");
        qntest::TempDir dir;
        // Both holders are declared ahead of the connection's block, so the proxy process runs
        // until the connection is gone.
        std::unique_ptr<sockettest::TTinyproxy> tiny;
        std::unique_ptr<sockettest::TProxyProcess> socks;
        int port = 0;
        if (kind == Tiny) {
            tiny = std::make_unique<sockettest::TTinyproxy>(dir, server.Port(), "tiny", "tinypw");
            port = tiny->Port();
        } else if (kind == Dante) {
            port = sockettest::FreePort();
            socks = sockettest::StartDanted(dir, port);
        } else {
            port = sockettest::FreePort();
            socks = std::make_unique<sockettest::TProxyProcess>(
                std::vector<std::string>{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "micro",
                                         "-P", "micropw"},
                port);
        }
        TEvents events;
        int prompts = 0;
        {
            TQnClientConnection c;
            Prepare(c, events, server.Port());
            c.SetUseProxy(true);
            c.SetProxyHost("127.0.0.1");
            c.SetProxyPort(port);
            c.SetPROXYVersion(kind == Tiny ? HTTP_PROXY : SOCKS_5);
            if (kind == Micro) {
                // Known from the start, so this proxy must be passed without the prompt; its
                // handler would give the wrong pair anyway.
                c.SetProxyUserName("micro");
                c.SetProxyUserPassword("micropw");
            }
            c.OnQnConnectProxyLogin = [&](TQnClientConnection*, const std::string& Host, const std::string&,
                                          std::string& User, std::string& Pwd, bool& Remember, bool& Cancel) {
                ++prompts;
                // The handler runs inside Pump, on the thread that a real program would show its
                // dialog on.
                EXPECT_TRUE(FUI->IsUIThread());
                EXPECT_EQ(Host, "127.0.0.1:" + std::to_string(port));
                User = "tiny";
                Pwd = "tinypw";
                // Asks the component to keep the pair, which the checks on GetAutoProxyUser and
                // GetAutoProxyPwd below rely on.
                Remember = true;
                Cancel = false;
            };
            OpenAndWait(c, events);
            EXPECT_TRUE(c.GetAuthenticated()) << c.GetConnectionLog();
            if (kind == Tiny) {
                EXPECT_EQ(c.GetAutoProxyUser(), "tiny");
                EXPECT_EQ(c.GetAutoProxyPwd(), "tinypw");
            }
            EXPECT_EQ(c.GetConnectionLog().find("micropw"), std::string::npos);
            EXPECT_EQ(c.GetConnectionLog().find("tinypw"), std::string::npos);
            c.Close();
        }
        // One prompt for the HTTP proxy means the given login was used and not asked for again.
        // The SOCKS cases must not prompt at all.
        EXPECT_EQ(prompts, kind == Tiny ? 1 : 0);
        EXPECT_EQ(events.Errors(), "");
        EXPECT_EQ(events.OffUIThread, 0);
    }
}

// First the login prompt has no handler, then its handler closes the connection. The second case
// must end like an ordinary Close, even though a valid login is handed back afterwards.
TEST_F(ServerConnection, ClosingDuringTheProxyLoginPromptEndsQuietly) {
    QN_REQUIRE_TOOL("tinyproxy");
    TServer server(std::string("{") + Account + "}", 5);
    qntest::TempDir dir;
    sockettest::TTinyproxy tiny(dir, server.Port(), "tiny", "tinypw");
    {  // Without a handler the login is cancelled, and the socket goes on by its
       // own fallback, straight to the server.
        TEvents events;
        TQnClientConnection c;
        Prepare(c, events, server.Port());
        c.SetUseProxy(true);
        c.SetProxyHost("127.0.0.1");
        c.SetProxyPort(tiny.Port());
        c.SetPROXYVersion(HTTP_PROXY);
        c.Open();
        ASSERT_TRUE(Pump([&] { return events.Has("authenticated") || events.Has("disconnected"); }));
        const std::string log = c.GetConnectionLog();
        // The order matters: the cancelled login has to be logged before the direct attempt that
        // follows from it.
        EXPECT_LT(log.find("Connection canceled"), log.find("Connecting directly")) << log;
    }
    TEvents events;
    {
        TQnClientConnection c;
        Prepare(c, events, server.Port());
        c.SetUseProxy(true);
        c.SetProxyHost("127.0.0.1");
        c.SetProxyPort(tiny.Port());
        c.SetPROXYVersion(HTTP_PROXY);
        // A stored pair the proxy doesn't accept, so the prompt still comes and there is something
        // for Remember to clear.
        c.SetAutoProxyUser("old");
        c.SetAutoProxyPwd("oldpw");
        // Close is called from within the prompt, so it can't wait for a thread that itself waits
        // for this handler's answer. The component goes inactive afterwards, which is why the test
        // pumps until it does.
        c.OnQnConnectProxyLogin = [&](TQnClientConnection* Sender, const std::string&, const std::string&,
                                      std::string& User, std::string& Pwd, bool& Remember, bool& Cancel) {
            // The user closes the connection window while the prompt is up.
            Sender->Close();
            User = "tiny";
            Pwd = "tinypw";
            Remember = false;
            Cancel = false;
        };
        c.Open();
        ASSERT_TRUE(Pump([&] { return !c.GetActive(); }));
        // Remember false forgot the stored pair.
        EXPECT_EQ(c.GetAutoProxyUser(), "");
        // Neither the old password nor the one just typed may remain stored.
        EXPECT_EQ(c.GetAutoProxyPwd(), "");
    }
    // The login given was the right one, so an authentication here would mean that the connection
    // had gone on after Close.
    EXPECT_FALSE(events.Has("authenticated"));
    EXPECT_EQ(events.Errors(), "");
    EXPECT_EQ(events.Count("disconnected"), 1);
    EXPECT_EQ(events.OffUIThread, 0);
}

}  // namespace
