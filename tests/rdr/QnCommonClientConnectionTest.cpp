/*
 * Tests how a client and its connection hold on to each other, and how a connection that was never
 * opened answers. Each side keeps a pointer to the other, and the tests check that both pointers
 * change together when a link is set, moved or destroyed. The recording doubles can write to one
 * shared log, which shows the order of calls across the two objects. The last test covers a file
 * transfer client, which must report its departure while holding a lock shared with its
 * connection.
 */
#include "rdr/QnCommonClientConnection.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "rdr/QnErrors.h"

namespace {

// A client that records what the connection calls.
class RecordingClient : public TCustomQnClient {
public:
    // The log is optional and belongs to the test, which must keep it alive longer than the
    // client.
    explicit RecordingClient(std::vector<std::string>* Log = nullptr) : FLog(Log) {}
    // Lets go of the connection here, while this class's overrides and FLog still exist. In the
    // base destructor a virtual call would no longer reach them.
    ~RecordingClient() override { SetConnection(nullptr); }

    int32_t Connection_ClientConnected(const void*, int32_t) override { return 0; }
    void Connection_ClientDisconnected() override {
        ++Disconnected;
        // Noted during the call, so that a test can tell whether the link was still in place when
        // the client heard of the disconnect.
        ConnectionWhenDisconnected = GetConnection();
        if (FLog) FLog->push_back("client disconnected");
    }
    int32_t Connection_InStreamStart(int32_t, int32_t, const void*, int32_t) override { return 0; }
    int32_t Connection_InStreamRead(int32_t, const void*, int32_t) override { return 0; }
    int32_t Connection_InStreamClosed(int32_t) override { return 0; }
    int32_t Connection_ProcessPacket(TObjPacket&) override { return 0; }
    void Connection_Error(int32_t) override {}
    void Connection_Exception(const std::exception&) override {}

    int Disconnected = 0;
    TQnClientConnection* ConnectionWhenDisconnected = nullptr;

private:
    std::vector<std::string>* FLog;
};

// A connection that plays a registered client and records the session calls.
class RecordingConnection : public TQnClientConnection {
public:
    explicit RecordingConnection(std::vector<std::string>* Log = nullptr) : FLog(Log) {}

    bool GetClientConnected() override { return Registered; }
    // Gives the prepared answer and leaves Registered alone; tests set that flag themselves.
    bool ClientConnect(int32_t ClientType, int32_t ClientCSVersion, int32_t InfoSize, const void* Info) override {
        Registration = {ClientType, ClientCSVersion, InfoSize};
        // Keeps just the address, to check that the caller's pointer is passed on unchanged.
        RegistrationInfo = Info;
        return ConnectAnswer;
    }
    void ClientDisconnect() override {
        ++Disconnects;
        // From here on GetClientConnected answers false, so the session counts as left.
        Registered = false;
        if (FLog) FLog->push_back("connection disconnect");
    }

    bool Registered = false;
    bool ConnectAnswer = true;
    std::vector<int32_t> Registration;
    const void* RegistrationInfo = nullptr;
    int Disconnects = 0;

private:
    std::vector<std::string>* FLog;
};

// Each getter is wrapped to return text, so that settings of different types fit one table;
// booleans read as "0" or "1".
TEST(QnClientConnection, DefaultsOfANewComponent) {
    TQnClientConnection c;
    const struct {
        const char* Name;
        std::function<std::string()> Value;
        std::string Expected;
    } cases[] = {
        {"Active", [&] { return std::to_string(c.GetActive()); }, "0"},
        {"TimeOut", [&] { return std::to_string(c.GetTimeOut()); }, "60000"},
        {"Host", [&] { return c.GetHost(); }, DefaultServerHost},
        {"Mask", [&] { return std::to_string(c.GetMask()); }, "0"},
        {"Port", [&] { return std::to_string(c.GetPort()); }, "443"},
        {"UseProxy", [&] { return std::to_string(c.GetUseProxy()); }, "0"},
        {"ProxyHost", [&] { return c.GetProxyHost(); }, ""},
        {"ProxyPort", [&] { return std::to_string(c.GetProxyPort()); }, "80"},
        {"ProxyUserName", [&] { return c.GetProxyUserName(); }, ""},
        {"ProxyUserPassword", [&] { return c.GetProxyUserPassword(); }, ""},
        {"UseProxyToResolveHost", [&] { return std::to_string(c.GetUseProxyToResolveHost()); }, "0"},
        {"AutoProxy", [&] { return std::to_string(c.GetAutoProxy()); }, "1"},
        {"AutoProxyUser", [&] { return c.GetAutoProxyUser(); }, ""},
        {"AutoProxyPwd", [&] { return c.GetAutoProxyPwd(); }, ""},
        {"AutoProxyRemember", [&] { return std::to_string(c.GetAutoProxyRemember()); }, "1"},
        {"UseCompression", [&] { return std::to_string(c.GetUseCompression()); }, "1"},
        {"PROXYVersion", [&] { return std::to_string(c.GetPROXYVersion()); }, std::to_string(HTTP_PROXY)},
        {"UserEmail", [&] { return c.GetUserEmail(); }, ""},
        {"UserName", [&] { return c.GetUserName(); }, ""},
        {"UserPassword", [&] { return c.GetUserPassword(); }, ""},
        {"BranchId", [&] { return std::to_string(c.GetBranchId()); }, "1"},
        {"QnClient", [&] { return std::to_string(c.GetQnClient() != nullptr); }, "0"},
        {"ConnectionLog", [&] { return c.GetConnectionLog(); }, ""},
        {"ConnectionIdStr", [&] { return c.GetConnectionIdStr(); }, ""},
        {"UserRights", [&] { return std::to_string(c.GetUserRights()); }, "0"},
        {"UserId", [&] { return std::to_string(c.GetUserId()); }, "0"},
        {"TWUserId", [&] { return std::to_string(c.GetTWUserId()); }, "0"},
    };
    for (const auto& t : cases) EXPECT_EQ(t.Value(), t.Expected) << t.Name;
    // One handler that is set on a new component is enough to make this fail.
    EXPECT_FALSE(c.OnConnection || c.OnDisconnected || c.OnError || c.OnClientsInfoReceived || c.OnGotSessionsList ||
                 c.OnClientConnected || c.OnClientDisconnected || c.OnUserInfoUpdated || c.OnGotFTCAccountInfo ||
                 c.OnQnConnectProxyLogin);
}

// The text of 300 characters tells the two kinds of setting apart: Host and AutoProxyUser return
// all of it, while the three proxy login and address settings return the first 255.
TEST(QnClientConnection, SettingsKeepWhatIsWrittenAndShortStringsTheirFirst255Bytes) {
    TQnClientConnection c;
    const std::string longText(300, 'p');
    c.SetHost(longText);
    c.SetProxyHost(longText);
    c.SetProxyUserName(longText);
    c.SetProxyUserPassword(longText);
    c.SetAutoProxyUser(longText);
    c.SetProxyPort(1080);
    c.SetPROXYVersion(SOCKS_5);
    c.SetConnectionLog("line 1\r\nline 2\r\n");
    EXPECT_EQ(c.GetHost(), longText);
    EXPECT_EQ(c.GetAutoProxyUser(), longText);
    EXPECT_EQ(c.GetProxyHost(), longText.substr(0, 255));
    EXPECT_EQ(c.GetProxyUserName(), longText.substr(0, 255));
    EXPECT_EQ(c.GetProxyUserPassword(), longText.substr(0, 255));
    EXPECT_EQ(c.GetProxyPort(), 1080);
    EXPECT_EQ(c.GetPROXYVersion(), SOCKS_5);
    EXPECT_EQ(c.GetConnectionLog(), "line 1\r\nline 2\r\n");
}

TEST(QnClientConnection, AutoProxyRememberFalseForgetsTheProxyLogin) {
    TQnClientConnection c;
    c.SetAutoProxyUser("proxy user");
    c.SetAutoProxyPwd("proxy password");
    c.SetAutoProxyRemember(true);
    EXPECT_EQ(c.GetAutoProxyUser(), "proxy user");
    // Switching the flag off wipes the stored user and password at once.
    c.SetAutoProxyRemember(false);
    EXPECT_FALSE(c.GetAutoProxyRemember());
    EXPECT_EQ(c.GetAutoProxyUser(), "");
    EXPECT_EQ(c.GetAutoProxyPwd(), "");
    // Switching it on again does not bring the wiped login back.
    c.SetAutoProxyRemember(true);
    EXPECT_EQ(c.GetAutoProxyUser(), "");
}

// A write is accepted without an error but has no effect on what is read, whatever the sign or
// size of the value.
TEST(QnClientConnection, MaskReadsZeroAfterAnyWrite) {
    TQnClientConnection c;
    for (int64_t v : {int64_t{1}, int64_t{-1}, INT64_MAX}) {
        c.SetMask(v);
        EXPECT_EQ(c.GetMask(), 0);
    }
}

TEST(QnClientConnection, InactiveComponentAnswers) {
    TQnClientConnection c;
    RecordingClient client;
    client.SetConnection(&c);
    c.SetHost("recovery.test");

    // Closing a component that was never opened must keep both its settings and its client.
    c.Close();
    EXPECT_FALSE(c.GetActive());
    EXPECT_EQ(c.GetHost(), "recovery.test");
    EXPECT_EQ(c.GetQnClient(), &client);

    EXPECT_FALSE(c.GetAuthenticated());
    EXPECT_FALSE(c.GetClientConnected());
    const int32_t info = 0;
    EXPECT_FALSE(c.ClientConnect(1, 4, 4, &info));
    c.ClientDisconnect();
    EXPECT_EQ(c.CreateOutStream(true, true, STREAM_TYPE_REPORT, &info, 4, 65535), nullptr);
    int anything = 0;
    // Starts out non-null, so the nullptr check below proves that a refused call clears its output
    // parameter.
    auto* ftc = reinterpret_cast<TQnAbstractFileTransfereClientConnection*>(&anything);
    EXPECT_EQ(c.OpenFTConnection(ftc), ERROR_NOT_CONNECTED);
    EXPECT_EQ(ftc, nullptr);
    // The same refusal has to come back when the client asks through its link.
    EXPECT_FALSE(client.DoClientConnect(1, 4, 4, &info));
    // No session existed, so the ClientDisconnect above must not have told the client of an end.
    EXPECT_EQ(client.Disconnected, 0);
}

// Posting takes the packet holder by reference and may empty it only on success. Three refusals
// are tried on one packet: a client without a connection, an inactive connection, and a client
// linked to that connection.
TEST(QnClientConnection, PacketsThatCannotBePostedStayWithTheCaller) {
    TQnClientConnection c;
    RecordingClient client;
    const uint8_t position[4] = {9, 0, 0, 0};
    auto packet = CreatePacket(ID_JOB_POSITION, position, 4);
    // The raw address shows afterwards that the caller still holds the same object and not a copy.
    TObjPacket* const held = packet.get();

    EXPECT_EQ(client.Connection_PostPacket(packet), ERROR_NOT_CONNECTED);
    EXPECT_EQ(packet.get(), held);
    client.SetConnection(&c);
    EXPECT_FALSE(c.PostPacket(packet));
    EXPECT_EQ(packet.get(), held);
    EXPECT_EQ(client.Connection_PostPacket(packet), ERROR_NOT_CONNECTED);
    EXPECT_EQ(packet.get(), held);
    EXPECT_EQ(packet->Data, (std::vector<uint8_t>{9, 0, 0, 0}));
}

// Whichever side sets the link, the other side's pointer must follow.
TEST(QnClientConnection, LinksFromEitherSideSetBoth) {
    {
        TQnClientConnection c;
        RecordingClient client;
        client.SetConnection(&c);
        EXPECT_EQ(client.GetConnection(), &c);
        EXPECT_EQ(c.GetQnClient(), &client);
    }
    {
        TQnClientConnection c;
        RecordingClient client;
        c.SetQnClient(&client);
        EXPECT_EQ(client.GetConnection(), &c);
        EXPECT_EQ(c.GetQnClient(), &client);
        // Setting the same link again from either side changes nothing.
        c.SetQnClient(&client);
        client.SetConnection(&c);
        EXPECT_EQ(client.GetConnection(), &c);
        EXPECT_EQ(c.GetQnClient(), &client);
    }
}

// A connection has room for one client, so the newcomer pushes out the first, whose own pointer
// must be cleared as well.
TEST(QnClientConnection, ASecondClientDetachesTheFirstOnBothSides) {
    TQnClientConnection c;
    RecordingClient first, second;
    first.SetConnection(&c);
    second.SetConnection(&c);
    EXPECT_EQ(first.GetConnection(), nullptr);
    EXPECT_EQ(second.GetConnection(), &c);
    EXPECT_EQ(c.GetQnClient(), &second);

    // ... and a client moving to another connection leaves the first one empty.
    TQnClientConnection other;
    // The move has three effects: the old connection is emptied, the new one is filled, and the
    // client points to the new one.
    second.SetConnection(&other);
    EXPECT_EQ(c.GetQnClient(), nullptr);
    EXPECT_EQ(other.GetQnClient(), &second);
    EXPECT_EQ(second.GetConnection(), &other);
}

TEST(QnClientConnection, ARegisteredClientLeavesItsSessionOnceBeforeTheLinkMoves) {
    std::vector<std::string> log;
    // The connection and the first client share the log, while the second client has none, so the
    // log holds just the steps of leaving.
    RecordingConnection c(&log);
    RecordingClient first(&log), second;
    first.SetConnection(&c);
    // Set after linking, so the first client counts as registered when it is replaced.
    c.Registered = true;

    c.SetQnClient(&second);
    // The session ends on the connection first, and then the client is told, once.
    EXPECT_EQ(log, (std::vector<std::string>{"connection disconnect", "client disconnected"}));
    EXPECT_EQ(first.Disconnected, 1);
    // The old link must still stand while the client is being told, and is cleared only
    // afterwards.
    EXPECT_EQ(first.ConnectionWhenDisconnected, &c);
    EXPECT_EQ(first.GetConnection(), nullptr);
    EXPECT_EQ(second.GetConnection(), &c);

    // An unregistered client just lets go.
    second.SetConnection(nullptr);
    EXPECT_EQ(second.Disconnected, 0);
    // Still 1 from the first client: the disconnect cleared Registered, so releasing the second
    // one ends no further session.
    EXPECT_EQ(c.Disconnects, 1);
    EXPECT_EQ(c.GetQnClient(), nullptr);
}

TEST(QnClientConnection, EitherSideGoingAwayClearsTheOthersLink) {
    RecordingClient client;
    {
        // The connection dies first here and the client lives on; the second half of the test
        // turns that round.
        TQnClientConnection c;
        client.SetConnection(&c);
    }
    EXPECT_EQ(client.GetConnection(), nullptr);

    TQnClientConnection c;
    {
        RecordingClient shortLived;
        c.SetQnClient(&shortLived);
    }
    // A pointer left behind here would refer to a destroyed client.
    EXPECT_EQ(c.GetQnClient(), nullptr);
}

TEST(CustomQnClient, RegistrationGoesThroughTheConnection) {
    std::vector<std::string> log;
    RecordingClient client(&log);
    const int32_t sessionId = 0;
    // Without a connection, registering answers false and leaving does nothing, not even a notice
    // to the client.
    EXPECT_FALSE(client.DoClientConnect(1, 4, 4, &sessionId));
    client.DoClientDisconnect();
    EXPECT_EQ(client.Disconnected, 0);
    EXPECT_TRUE(log.empty());

    RecordingConnection c(&log);
    client.SetConnection(&c);
    // The type, including a negative one, the version, the size and the info pointer must arrive
    // unchanged.
    EXPECT_TRUE(client.DoClientConnect(-2, 4, 4, &sessionId));
    EXPECT_EQ(c.Registration, (std::vector<int32_t>{-2, 4, 4}));
    EXPECT_EQ(c.RegistrationInfo, &sessionId);
    c.ConnectAnswer = false;
    EXPECT_FALSE(client.DoClientConnect(1, 4, 4, &sessionId));

    // Registered was never set here, yet both sides are called: this path depends on the link and
    // not on the registration flag.
    client.DoClientDisconnect();
    EXPECT_EQ(log, (std::vector<std::string>{"connection disconnect", "client disconnected"}));
    // RecordingClient does not override this method, so the answer comes from its base class.
    EXPECT_TRUE(client.Connection_OutQueueIsEmpty(nullptr));
}

// A remote-storage client double.
class StorageClient : public TQnAbstractFileTransfereClientConnection {
public:
    using TQnAbstractFileTransfereClientConnection::TQnAbstractFileTransfereClientConnection;
    int32_t InStreamStart(int32_t, const void*, int32_t) override { return 0; }
    int32_t InStreamRead(const void*, int32_t) override { return 0; }
    int32_t DoBackgroundWork(bool& HaveNothingToDo) override {
        HaveNothingToDo = true;
        return 0;
    }
    int32_t Open(bool) override { return 0; }
};

// The destructor has to call the leave handler with the client itself as sender, and with the
// shared lock held during the call.
TEST(QnAbstractFileTransfereClientConnection, LeavesItsConnectionUnderTheSharedLock) {
    TCriticalSection lock;
    int anything = 0;
    auto* connection = reinterpret_cast<TCustomQnConnection*>(&anything);
    std::vector<TQnAbstractFileTransfereClientConnection*> left;
    bool lockHeld = false;
    auto onLeave = [&](TQnAbstractFileTransfereClientConnection* Sender) {
        left.push_back(Sender);
        // The lock is probed from another thread, because a recursive lock would let its owner
        // enter again and look free. If the probe gets in, it leaves at once and lockHeld becomes
        // false; get() waits for the answer before the handler returns.
        lockHeld = !std::async(std::launch::async, [&] {
                        const bool got = lock.TryEnter();
                        if (got) lock.Leave();
                        return got;
                    }).get();
    };

    auto attached = std::make_unique<StorageClient>(&lock, onLeave, connection);
    EXPECT_EQ(attached->GetConnection(), connection);
    // The address is saved before the reset, which destroys the object.
    auto* expected = attached.get();
    attached.reset();
    EXPECT_EQ(left, (std::vector<TQnAbstractFileTransfereClientConnection*>{expected}));
    EXPECT_TRUE(lockHeld);

    // The end of its incoming stream detaches it: going away later tells no one.
    left.clear();
    auto detached = std::make_unique<StorageClient>(&lock, onLeave, connection);
    // Closing the stream already clears the connection, so the destructor finds none and must not
    // call the handler.
    EXPECT_EQ(detached->InStreamClosed(), 0);
    EXPECT_EQ(detached->GetConnection(), nullptr);
    detached.reset();
    EXPECT_TRUE(left.empty());
}

}  // namespace
