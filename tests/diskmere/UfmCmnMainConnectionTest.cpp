// The module's main window and the server connection: connecting through the
// launcher's connection window, the steps and the success handed to the
// launcher, the account answer, connection errors with the log left in the
// launcher's ini file, a resume whose session never came, the proxy login
// and the launcher's own requests. The server is tools/qnserver.py on
// 127.0.0.1; the launcher side is the harness's entries table with its
// connection window scripted.
#include <deque>
#include <stdexcept>

#include "../rdr/QnTestServer.h"
#include "../rdr/SocketTestSupport.h"
#include "MainWindowTestSupport.h"
#include "ModuleDialogsTestSupport.h"
#include "diskmere/UfmErrorWithLinkDlg.h"
#include "diskmere/UfrPath.h"
#include "modulecommon/QnModulesCommon.h"
#include "modulecommon/connection/QnModulesConnection.h"
#include "rdr/QnErrors.h"
#include "session/QnClientJobFile.h"

using namespace diskmere;
using namespace diskmeretest;

namespace {

const char* const Account = R"("user": "alice", "email": "alice@example.org", "password": "s3cret")";

std::string ServerScript(const std::string& More = "") {
    return std::string("{") + Account + (More.empty() ? "" : ", " + More) + "}";
}

// The rows of the server's record whose Key is Value.
std::vector<std::string> RecordRows(const std::string& Record, const std::string& Key, const std::string& Value) {
    std::vector<std::string> rows;
    for (const std::string& line : qntest::Lines(Record))
        if (qntest::Field(line, Key) == Value) rows.push_back(line);
    return rows;
}

class MainWindowConnection : public MainWindow {
protected:
    void SetUp() override {
        MainWindow::SetUp();
        T.OnPluginConnection = {[](void* C, TqnConnectEvent E) {
                                    static_cast<MainWindowConnection*>(C)->Calls.push_back(
                                        "connection " + std::to_string(int(E)));
                                }, this};
        T.OnPluginDisconnected = {[](void* C) { static_cast<MainWindowConnection*>(C)->Calls.push_back("disconnected"); },
                                  this};
        T.OnPluginShowConnectionProgress = {[](void* C) { return static_cast<MainWindowConnection*>(C)->Window(); },
                                            this};
        T.OnPluginShowConnectionMsg = {[](void* C, const char* Text) {
                                           static_cast<MainWindowConnection*>(C)->Calls.push_back(
                                               std::string("msg ") + Text);
                                       }, this};
        T.OnPluginCloseConnectionProgress = {[](void* C, bool Cancel) {
                                                 auto* self = static_cast<MainWindowConnection*>(C);
                                                 self->Calls.push_back(Cancel ? "close 1" : "close 0");
                                                 if (self->OpenWindows > 0) self->WindowResult = Cancel ? mrCancel : mrOk;
                                             }, this};
        T.OnPluginConnectionError = {[](void* C, int32_t Code, const char* Text) {
                                         auto* self = static_cast<MainWindowConnection*>(C);
                                         self->Calls.push_back("error " + std::to_string(Code) + " " + Text);
                                         if (self->OnConnectionError) self->OnConnectionError();
                                         return self->HandleErrors;
                                     }, this};
        T.OnPluginSuccessfullyConnected = {[](void* C, TConnectionProperties* P) {
                                               auto* self = static_cast<MainWindowConnection*>(C);
                                               self->Calls.push_back("notify " + P->UserName + " " + P->Host + " " +
                                                                     (P->SavePassword ? "save" : "nosave"));
                                               self->Notified = *P;
                                               return true;
                                           }, this};
        T.OnPluginGetLastConnectionProperties = {[](void* C, TConnectionProperties* P) {
                                                     auto* self = static_cast<MainWindowConnection*>(C);
                                                     if (!self->HasLast) return false;
                                                     *P = self->Last;
                                                     return true;
                                                 }, this};
        T.OnPluginProxyLoginDlg = {[](void* C, const char* Host, const char* Realm, char* User, size_t UserSize,
                                      char* Password, size_t PasswordSize, bool* Remember, bool* Cancel) {
                                       auto* self = static_cast<MainWindowConnection*>(C);
                                       self->Calls.push_back(std::string("proxy ") + Host + " " + Realm);
                                       CopyToPluginBuffer<char>(self->ProxyUser, User, UserSize);
                                       CopyToPluginBuffer<char>(self->ProxyPassword, Password, PasswordSize);
                                       *Remember = false;
                                       *Cancel = self->ProxyUser.empty();
                                   }, this};
    }
    void TearDown() override {
        MainWindow::TearDown();
        qntest::RestoreTestServices();
    }

public:
    // The launcher's connection window: the next scripted answer, or the
    // window's own course (it closes when the module closes it; after a
    // failure the user's answer is Cancel).
    int32_t Window() {
        Calls.push_back("window");
        ++Windows;
        ++OpenWindows;
        WindowResult = 0;
        struct TLeave {
            int32_t& Open;
            ~TLeave() { --Open; }
        } leave{OpenWindows};
        if (WindowScript.empty()) return UntilClosed(mrCancel);
        auto step = WindowScript.front();
        WindowScript.pop_front();
        return step();
    }
    // Runs the window until the module closes it or the attempt ends; then
    // Otherwise.
    int32_t UntilClosed(int32_t Otherwise) {
        EXPECT_TRUE(WaitFor([&] { return WindowResult != 0 || !Form->GetConnection()->GetActive(); }));
        return WindowResult != 0 ? WindowResult : Otherwise;
    }
    bool Seen(const std::string& Call) { return std::find(Calls.begin(), Calls.end(), Call) != Calls.end(); }
    // The settings of the account of the server on Port.
    static TConnectionProperties AccountAt(int Port) {
        TConnectionProperties p;
        p.Host = "127.0.0.1";
        p.Port = Port;
        p.UserName = "alice";
        p.UserEmail = "alice@example.org";
        p.UserPassword = "s3cret";
        p.UseCompression = true;
        p.PROXYVersion = HTTP_PROXY;
        p.BranchId = 1;
        return p;
    }
    // The connection's own settings for the server on Port.
    void PointAt(int Port) { RetrieveConnectionProperties(*Form->GetConnection(), AccountAt(Port)); }
    TConnectionProperties Current() {
        TConnectionProperties p;
        StoreConnectionProperties(*Form->GetConnection(), p);
        return p;
    }
    // The connection log as the module left it in the launcher's ini file.
    std::string StoredLog() {
        TMemIniFile ini(GFolder + "kestrune.ini");
        std::string scrambled;
        for (int key = 1;; ++key) {
            const std::string piece = ini.ReadString("CLOG", std::to_string(key), "");
            if (piece.empty()) break;
            scrambled += piece;
        }
        return scrambled.empty() ? std::string() : QnModulesCommon::UnscrambleValue(scrambled);
    }

    std::deque<std::function<int32_t()>> WindowScript;
    int32_t Windows = 0, OpenWindows = 0, WindowResult = 0;
    bool HandleErrors = true;
    std::function<void()> OnConnectionError;
    bool HasLast = false;
    TConnectionProperties Last;
    TConnectionProperties Notified;
    std::string ProxyUser, ProxyPassword;
};

std::string ErrorBoxText(const std::string& Text, int32_t Code) {
    return Text + " (" + std::to_string(Code) + ") Please contact support if you need further assistance.";
}

// The launcher's connect command in every mode: the steps reach the
// launcher in order, the success with the settings, the message, the
// running start, and the window closes as connected once the client is
// registered; the server saw the account request and one registration of
// the mode's client type. Its account answer reaches the window's record
// and the destination page shown.
TEST_F(MainWindowConnection, ConnectCommandInEveryMode) {
    MapNothing();
    struct TRow {
        int32_t Mode, ClientType;
        bool LauncherSettings;  // else the connection's own
        int32_t Result;         // of the account answer
        int64_t Quota, Remaining;
    };
    for (TRow row : {TRow{0, 1, true, 0, 5000000, 1200000}, TRow{1, 8, false, ERROR_FTC_ACCOUNT_NOT_FOUND, 0, 0},
                     TRow{2, 9, true, 40123, 0, 0}, TRow{3, 12, false, 0, 70000, 9}}) {
        SCOPED_TRACE(row.Mode);
        qntest::TServer server(ServerScript(R"("on_packet": {"14": [{"ftc_info": {"result": )" +
                                            std::to_string(row.Result) + R"(, "quota": )" + std::to_string(row.Quota) +
                                            R"(, "remaining": )" + std::to_string(row.Remaining) +
                                            R"(, "expires": 132100000000000000}}]})"));
        HasLast = row.LauncherSettings;
        Last = AccountAt(server.Port());
        Last.SavePassword = true;
        Calls.clear();
        Windows = 0;
        Start(row.Mode);
        ASSERT_TRUE(AtPage(5));
        if (!row.LauncherSettings) PointAt(server.Port());
        Form->ShowPathPage();
        Calls.clear();

        T.PluginConnectNow(Container->GetHandle());
        EXPECT_EQ(Windows, 1);
        EXPECT_TRUE(Form->GetConnection()->GetClientConnected()) << Form->GetConnection()->GetConnectionLog();
        EXPECT_FALSE(Form->GetConnectInProgress());
        // Steps in their order, the success after the authentication, the
        // window closed as connected last.
        std::vector<std::string> steps;
        int32_t last = -1;
        for (const std::string& c : Calls)
            if (c.rfind("connection ", 0) == 0) {
                const int32_t e = std::stoi(c.substr(11));
                EXPECT_GT(e, last) << c;
                last = e;
            }
        const auto at = [&](const std::string& c) { return std::find(Calls.begin(), Calls.end(), c) - Calls.begin(); };
        const std::string notify = std::string("notify alice 127.0.0.1 ") + (row.LauncherSettings ? "save" : "nosave");
        ASSERT_TRUE(Seen(notify)) << ::testing::PrintToString(Calls);
        for (const char* c : {"connection 0", "connection 8", "connection 9", "connection 10", "connection 11"})
            EXPECT_TRUE(Seen(c)) << c;
        EXPECT_EQ(at("connection 10") + 1, at(notify));
        EXPECT_EQ(at(notify) + 1, at("msg Connecting to session ..."));
        EXPECT_EQ(at(notify) + 2, at("start"));
        EXPECT_EQ(Calls.back(), "close 0");
        EXPECT_EQ(Notified.Port, server.Port());
        EXPECT_EQ(Notified.UserPassword, "s3cret");

        // The account answer.
        ASSERT_TRUE(WaitFor([&] { return Form->GetAccountInfo().GetInfoResult != 1; }));
        EXPECT_EQ(Form->GetAccountInfo().GetInfoResult, row.Result);
        EXPECT_EQ(Form->GetAccountInfo().DiskQuota, row.Quota);
        EXPECT_EQ(Form->GetAccountInfo().RemainingDiskSpace, row.Remaining);
        auto* path = dynamic_cast<TfrPath*>(Form->GetCurrentPage());
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(path->GetAccountInfo().GetInfoResult, row.Result);
        EXPECT_EQ(path->GetAccountInfo().DiskQuota, row.Quota);
        EXPECT_EQ(path->GetAccountInfo().RemainingDiskSpace, row.Remaining);
        EXPECT_EQ(path->GetAccountInfo().ExpiresOn, Form->GetAccountInfo().ExpiresOn);
        if (row.Result == 0) EXPECT_GT(Form->GetAccountInfo().ExpiresOn, 40000.0);

        Finalize();
        ASSERT_TRUE(server.Ended());
        const std::string record = server.Record();
        EXPECT_EQ(RecordRows(record, "kind", "auth").size(), 1u) << record;
        EXPECT_EQ(RecordRows(record, "user", "alice").size(), 1u) << record;
        EXPECT_EQ(RecordRows(record, "id", "14").size(), 1u) << record;
        const std::vector<std::string> registrations = RecordRows(record, "id", "7");
        ASSERT_EQ(registrations.size(), 1u) << record;
        EXPECT_EQ(qntest::Field(registrations[0], "client_type"), std::to_string(row.ClientType));
    }
}

// The server's new user information: the connection's values over the
// launcher's last settings (whose SavePassword stays) go back to the launcher.
TEST_F(MainWindowConnection, UserInfoUpdateGoesToTheLauncher) {
    MapNothing();
    qntest::TServer server(ServerScript(
        R"("after_register": [{"user_info": {"name": "alice", "email": "new@example.org", "password": "n3w"}}])"));
    HasLast = true;
    Last = AccountAt(server.Port());
    Last.SavePassword = true;
    Start(0);
    ASSERT_TRUE(AtPage(5));
    T.PluginConnectNow(Container->GetHandle());
    ASSERT_TRUE(WaitFor([&] { return std::count(Calls.begin(), Calls.end(), "notify alice 127.0.0.1 save") == 2; }))
        << ::testing::PrintToString(Calls);
    EXPECT_EQ(Notified.UserEmail, "new@example.org");
    EXPECT_EQ(Notified.UserPassword, "n3w");
    EXPECT_EQ(Notified.Port, server.Port());
    Finalize();
    ASSERT_TRUE(server.Ended());
}

// A second request while the window is open opens none and answers false
// at once; Retry opens the connection again; Cancel while the session
// waits for the connection ends that wait and puts the settings back.
TEST_F(MainWindowConnection, OneWindowRetriesAndCancel) {
    MapNothing();
    qntest::TServer server(ServerScript(R"("connections": 3)"));
    Start(0);
    ASSERT_TRUE(AtPage(5));
    PointAt(server.Port());
    // Retry once the attempt got through, so that the server sees each.
    const auto retryWhenAuthenticated = [this] {
        EXPECT_TRUE(WaitFor([&] { return Seen("connection 10"); }));
        Calls.clear();
        return mrRetry;
    };
    WindowScript = {[&]() -> int32_t {
                        TQnClient* client = Form->GetClient();
                        client->OnNeedConnection(client);
                        EXPECT_FALSE(Form->ConnectToServer());
                        EXPECT_EQ(Windows, 1);
                        return retryWhenAuthenticated();
                    },
                    retryWhenAuthenticated};
    TQnClient* client = Form->GetClient();
    client->OnNeedConnection(client);
    EXPECT_EQ(Windows, 3);
    EXPECT_TRUE(Form->GetConnection()->GetClientConnected());
    EXPECT_FALSE(Form->GetConnectionNeeded());
    EXPECT_FALSE(Form->GetConnectInProgress());
    Form->GetConnection()->Close();
    ASSERT_TRUE(server.Ended());
    EXPECT_EQ(RecordRows(server.Record(), "kind", "key").size(), 3u) << server.Record();

    // Cancel, with the launcher's settings tried: the connection closes
    // with its own settings back.
    HasLast = true;
    Last = AccountAt(server.Port());
    Last.UserName = "bob";
    Last.Host = "127.0.0.2";
    const TConnectionProperties before = Current();
    WindowScript = {[] { return mrAbort; }};
    Windows = 0;
    client->OnNeedConnection(client);
    EXPECT_EQ(Windows, 1);
    EXPECT_FALSE(Form->GetConnection()->GetActive());
    EXPECT_EQ(Current(), before);
    EXPECT_FALSE(Form->GetConnectionNeeded());
    EXPECT_FALSE(Form->GetConnectInProgress());
    // The stopped attempt is not reported as a lost connection.
    for (const std::string& c : Calls) EXPECT_NE(c.rfind("error ", 0), 0u) << c;
}

// A scan that runs until it is cancelled.
class TWaitingScan : public TQnSessionEngine {
public:
    bool ScanDrive(TEngine&, const TItemID&, bool&, const TEngineProgress& OnProgress, const TRawFilesCheckersArray*,
                   const TFSAdaptersList&) override {
        Running = true;
        for (int i = 0; i < 60000; ++i) {
            bool cancel = false;
            OnProgress(EP_DISK_SCAN, 100, 0, std::string(), cancel);
            if (cancel) {
                Cancelled = true;
                break;
            }
            ++Rounds;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Running = false;
        return true;
    }
    std::atomic<bool> Running{false}, Cancelled{false};
    std::atomic<int> Rounds{0};
};

// Cancel in the window gives up the session's running step only when the
// session asked for the connection, not on the launcher's command.
TEST_F(MainWindowConnection, CancelGivesUpTheStepThatNeededTheConnection) {
    MapFatDisk();
    if (HasFailure()) return;
    Start(0);
    ASSERT_TRUE(AtPage(5));
    auto scan = std::make_shared<TWaitingScan>();
    TQnClient* client = Form->GetClient();
    client->CloseSession();
    client->SetEngineSeam(scan);
    EngineAt = -1;
    ASSERT_TRUE(client->StartNewSession(GFolder + "temp.qnb"));
    ASSERT_TRUE(AtPage(5));
    client->MoveForward_Scan(PhysicalDisk(), scWholeScan, {}, {});
    ASSERT_TRUE(WaitFor([&] { return scan->Running.load(); }));

    WindowScript = {[] { return mrAbort; }, [] { return mrAbort; }};
    T.PluginConnectNow(Container->GetHandle());
    const int rounds = scan->Rounds;
    ASSERT_TRUE(WaitFor([&] { return scan->Rounds > rounds + 20 || !scan->Running; }));
    EXPECT_TRUE(scan->Running);
    EXPECT_FALSE(scan->Cancelled);

    EngineAt = -1;
    client->OnNeedConnection(client);
    EXPECT_EQ(Windows, 2);
    ASSERT_TRUE(AtPage(5));
    EXPECT_TRUE(scan->Cancelled);
}

// Without a connection window: one attempt, then the cancel, and nothing
// shown. A window that raises leaves no attempt marked as running.
TEST_F(MainWindowConnection, NoWindowAndARaisingWindow) {
    MapNothing();
    T.OnPluginShowConnectionProgress = {};
    Start(0);
    ASSERT_TRUE(AtPage(5));
    {
        // The attempt may end before the server hears of it.
        qntest::TServer server(ServerScript(), 3);
        PointAt(server.Port());
    }
    const TConnectionProperties before = Current();
    EXPECT_FALSE(Form->ConnectToServer());
    EXPECT_FALSE(Form->GetConnection()->GetActive()) << ::testing::PrintToString(Calls);
    EXPECT_EQ(Current(), before);
    EXPECT_LE(std::count(Calls.begin(), Calls.end(), "connection 0"), 1);
    EXPECT_EQ(std::count(Calls.begin(), Calls.end(), "window"), 0);
    for (const std::string& c : Calls) EXPECT_NE(c.rfind("error ", 0), 0u) << c;

    // The window raises: the application's exception handling shows it,
    // and the next request opens a window again.
    Finalize();
    T.OnPluginShowConnectionProgress = {[](void* C) { return static_cast<MainWindowConnection*>(C)->Window(); },
                                        this};
    Start(0);
    ASSERT_TRUE(AtPage(5));
    qntest::TServer server(ServerScript(R"("connections": 2)"));
    PointAt(server.Port());
    std::vector<std::string> handled;
    auto was = Application()->OnException;
    Application()->OnException = [&](TComponent*, const std::exception_ptr& E) {
        try {
            std::rethrow_exception(E);
        } catch (const std::exception& e) {
            handled.push_back(e.what());
        }
    };
    WindowScript = {[]() -> int32_t { throw std::runtime_error("window failed"); },
                    [this] { return UntilClosed(mrCancel); }};
    T.PluginConnectNow(Container->GetHandle());
    EXPECT_EQ(handled, (std::vector<std::string>{"window failed"}));
    EXPECT_FALSE(Form->GetConnectInProgress());
    // The attempt went on without its window.
    ASSERT_TRUE(WaitFor([&] { return Form->GetConnection()->GetClientConnected(); }));
    Form->GetConnection()->Close();
    T.PluginConnectNow(Container->GetHandle());
    EXPECT_EQ(Windows, 2);
    EXPECT_TRUE(Form->GetConnection()->GetClientConnected());
    Application()->OnException = was;
    Finalize();
    ASSERT_TRUE(server.Ended());
}

// The server ends the connection before the authentication: the log goes
// to the launcher's ini file, the launcher is told 40035 with its text, and
// when it does not show it the module's error box does.
TEST_F(MainWindowConnection, EndBeforeAuthentication) {
    MapNothing();
    qntest::TServer server(ServerScript(R"("end_before_auth": true, "connections": 2)"));
    Start(0);
    ASSERT_TRUE(AtPage(5));
    PointAt(server.Port());
    const std::string lost = GetErrorString(ERROR_CONNECTION_LOST);
    T.PluginConnectNow(Container->GetHandle());
    EXPECT_TRUE(Seen("error 40035 " + lost)) << ::testing::PrintToString(Calls);
    const std::string log = StoredLog();
    EXPECT_NE(log.find("Sending quillonade authentication request"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_FALSE(Form->GetConnection()->GetAuthenticated());

    // The launcher leaves it to the module.
    HandleErrors = false;
    std::vector<std::string> boxes;
    OnConnectionError = [&] {
        dialogstest::Later([&] {
            auto* box = dialogstest::Shown<TfmErrorWithLinkDlg>();
            ASSERT_NE(box, nullptr);
            std::string text;
            for (const std::string& line : box->jvll1->RenderedLines()) text += (text.empty() ? "" : " ") + line;
            boxes.push_back(text);
            diskmeretest::ExpectDialogWindow(box, "main-connection-error", 6, box->GetClientHeight() - 6);
            ClickControl(box->btnYesOk, 10, 10);
            if (box->ModalResult == mrNone) box->ModalResult = mrCancel;
        });
    };
    T.PluginConnectNow(Container->GetHandle());
    EXPECT_EQ(boxes, (std::vector<std::string>{ErrorBoxText(lost, 40035)}));
    Finalize();
    ASSERT_TRUE(server.Ended());
    EXPECT_EQ(RecordRows(server.Record(), "kind", "auth").size(), 2u);
}

// A resume asked of the server while authenticated, and the server ends the
// connection before the session comes: the launcher hears of the end, may
// connect again, and a fresh offline session runs.
TEST_F(MainWindowConnection, ResumeWhoseSessionNeverCame) {
    MapNothing();
    {
        TMemoryStream s;
        WriteJobFileHeader(s, 8, "Disk 0", 7);
        std::ofstream(GFolder + "last.qnb", std::ios::binary)
            .write(reinterpret_cast<const char*>(s.Bytes().data()), std::streamsize(s.Bytes().size()));
    }
    // The first registration is never answered; a while after it the server
    // ends the connection.
    qntest::TServer server(ServerScript(R"("registration_answer": false, "on_packet": {"7": [{"stall": 3}, {"close": true}]})"));
    Start(0);
    ASSERT_TRUE(AtPage(5));
    PointAt(server.Port());
    WindowScript = {[this] {
        EXPECT_TRUE(WaitFor([&] { return Seen("connection 10"); }));
        Form->PostContinuePrevious();
        return mrOk;
    }};
    T.PluginConnectNow(Container->GetHandle());
    ASSERT_TRUE(WaitFor([&] { return Form->GetResumePending(); }));
    // The session is asked of the server: no worker runs meanwhile.
    EXPECT_FALSE(Form->GetClient()->GetActive());
    EXPECT_TRUE(Form->GetConnection()->GetAuthenticated());
    EngineAt = -1;
    ASSERT_TRUE(WaitFor([&] { return Seen("disconnected"); }));
    const auto at = std::find(Calls.begin(), Calls.end(), "disconnected");
    ASSERT_NE(at + 1, Calls.end());
    EXPECT_EQ(*(at + 1), "canconnect 1");
    EXPECT_FALSE(Form->GetResumePending());
    // Message 1026: the fresh session's worker comes to the drives page.
    ASSERT_TRUE(AtPage(5));
    EXPECT_EQ(Form->GetClient()->GetSessionId(), 0);
    Finalize();
    ASSERT_TRUE(server.Ended());
    // The server read the first registration only: it stalled after it.
    EXPECT_EQ(RecordRows(server.Record(), "id", "7").size(), 1u) << server.Record();
}

// Through tinyproxy with Basic authentication: the launcher's proxy dialog
// is asked with the proxy's host and realm; its credentials carry the
// connection through, its Cancel gives the proxy up.
TEST_F(MainWindowConnection, ProxyLoginThroughTheLaunchersDialog) {
    QN_REQUIRE_TOOL("tinyproxy");
    MapNothing();
    qntest::TServer server(ServerScript(R"("connections": 2)"));
    qntest::TempDir dir;
    sockettest::TTinyproxy tiny(dir, server.Port(), "tiny", "tinypw");
    Start(0);
    ASSERT_TRUE(AtPage(5));
    const std::string proxy = "proxy 127.0.0.1:" + std::to_string(tiny.Port()) + " Tinyproxy";
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel);
        PointAt(server.Port());
        TQnClientConnection* c = Form->GetConnection();
        c->SetAutoProxy(false);
        c->SetUseProxy(true);
        c->SetProxyHost("127.0.0.1");
        c->SetProxyPort(tiny.Port());
        c->SetPROXYVersion(HTTP_PROXY);
        ProxyUser = cancel ? "" : "tiny";
        ProxyPassword = cancel ? "" : "tinypw";
        Calls.clear();
        WindowScript = {[this] {
            EXPECT_TRUE(WaitFor([&] { return Seen("connection 10") || !Form->GetConnection()->GetActive(); }));
            return mrCancel;
        }};
        T.PluginConnectNow(Container->GetHandle());
        EXPECT_EQ(std::count(Calls.begin(), Calls.end(), proxy), 1) << ::testing::PrintToString(Calls);
        const std::string log = c->GetConnectionLog();
        EXPECT_EQ(log.find("tinypw"), std::string::npos);
        if (cancel) EXPECT_NE(log.find("Connection canceled"), std::string::npos) << log;
        else EXPECT_TRUE(Seen("connection 10")) << log;
    }
    Finalize();
    ASSERT_TRUE(server.Ended());
}

// The launcher's own connection came up: its settings are taken only by a
// connection that is not authenticated and has no user e-mail. While the
// form is being destroyed the handlers stand down.
TEST_F(MainWindowConnection, LauncherSettingsAndDestruction) {
    MapNothing();
    Start(0);
    ASSERT_TRUE(AtPage(5));
    TConnectionProperties launcher = AccountAt(4433);
    launcher.Host = "launcher.example";
    for (bool hasEmail : {false, true}) {
        Form->GetConnection()->SetHost("own.example");
        Form->GetConnection()->SetUserEmail(hasEmail ? "own@example.org" : "");
        T.PluginConnected(Container->GetHandle(), &launcher);
        EXPECT_EQ(Form->GetConnection()->GetHost(), hasEmail ? "own.example" : "launcher.example") << hasEmail;
        EXPECT_EQ(Form->GetConnection()->GetPort(), hasEmail ? 443 : 4433) << hasEmail;
        Form->GetConnection()->SetPort(443);
    }

    static_cast<TInFolder<TfmHddMain>*>(Form)->StartDestroying();
    std::string user, pwd;
    bool remember = false, cancel = false;
    Form->QnClientConnectionOnProxyLogin(Form->GetConnection(), "h", "r", user, pwd, remember, cancel);
    EXPECT_TRUE(cancel);
    Calls.clear();
    Form->QnClientNeedConnection(Form->GetClient());
    Form->OnUserWantToConnect();
    Form->QnClientConnectionError(Form->GetConnection(), ERROR_CONNECTION_LOST);
    Form->QnClientConnectionConnection(Form->GetConnection(), qnceEnd);
    Form->QnClientConnectionDisconnected(Form->GetConnection());
    EXPECT_TRUE(Calls.empty()) << ::testing::PrintToString(Calls);
    EXPECT_FALSE(Form->GetConnectionNeeded());
    EXPECT_EQ(StoredLog(), "");
}

}  // namespace
