// The module's stand-in for its connection to the recovery server: the
// component TQnClientConnection that holds the server address, the proxy and
// account settings and answers for the connection, the base TCustomQnClient of
// the session client that registers with it, the base of the remote-storage
// client that a connection hosts, and the packet ids of the server protocol.
//
// The connection itself runs on the component's connection thread. Without
// one the component is inactive and answers as an inactive connection does.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Threads.h"
#include "rdr/QnConnection.h"
#include "rdr/QnSockets.h"

class TOutStream;                // an outgoing data stream of a connection
class TCustomQnConnection;       // the reader thread of one connection
class TQnConnectionPostThread;   // the writer thread of one connection
class TQnConnectionThread;       // the connection thread of the component
class TQnClientConnection;
class TQnAbstractFileTransfereClientConnection;

// Packet ids: the packet type, the low 12 bits of a frame's type word. The
// transport's own ones, ID_ERRORCODE (1) and the stream packets
// ID_STREAM_START (3), ID_STREAM_DATA (4) and ID_STREAM_END (5), are
// declared with the frame.
constexpr uint16_t ID_AUTHENTICATE = 0;
constexpr uint16_t ID_CHECKCONNECT = 2;
constexpr uint16_t ID_MESSAGE = 6;
constexpr uint16_t ID_CLIENT_CONNECT = 7;
constexpr uint16_t ID_CLIENT_DISCONNECT = 8;
constexpr uint16_t ID_CLIENTS_INFO = 9;
constexpr uint16_t ID_QN_CLIENT_SESSIONS_LIST = 10;
constexpr uint16_t ID_USER_INFO_UPDATED = 11;
constexpr uint16_t ID_FTC_INFO = 14;
constexpr uint16_t ID_CLIENT_CONNECT_V2 = 19;
// The ids of the applications' own packets lie above this one.
constexpr uint16_t ID_USER = 128;
constexpr uint16_t ID_JOB_POSITION = 129;
constexpr uint16_t ID_GET_NN = 130;
constexpr uint16_t ID_LOGICAL_NN = 131;
constexpr uint16_t ID_PHYSICAL_NN = 132;

// Stream types of outgoing data streams.
constexpr int32_t STREAM_TYPE_REPORT = 1;
constexpr int32_t STREAM_TYPE_FILE_TRANSFERE_CONNECTION = -1;

constexpr int32_t CLIENT_CONNECTION_THREAD_WAIT_TIMEOUT = 60000;
constexpr int32_t DEFAULT_QN_PORT = 443;

// The recovery server's host when the settings name none.
constexpr const char* DefaultServerHost = "server.quillonade.example";

// The steps of opening a connection, in their order. One byte: the launcher
// and the modules pass it in their entries table.
enum TqnConnectEvent : uint8_t {
    qnceStart = 0,
    qnceHostLookup = 1,
    qnceProxyConnecting = 2,
    qnceProxyConnect = 3,
    qnceProxyAuthentication = 4,
    qnceProxyAuthenticated = 5,
    qnceConnecting = 6,
    qnceConnect = 7,
    qnceGenKeys = 8,
    qnceAuthentication = 9,
    qnceAuthenticated = 10,
    qnceEnd = 11,
};

// The user's remote-storage account. The other fields hold values only when
// GetInfoResult, the server's answer, is 0.
struct TFTCAccountInfo {
    int32_t GetInfoResult = 0;
    int64_t DiskQuota = 0;           // bytes of the account
    int64_t RemainingDiskSpace = 0;  // bytes still free
    double ExpiresOn = 0;            // local date-time
};

// The user's sessions as the server lists them. This module passes the list
// on and reads nothing of it.
struct TQnSessionsListAccount {
    int32_t Values[3] = {};
};
struct TQnSessionsListSession {
    int32_t SessionId = 0;
    int32_t ClientType = 0;
    double Times[3] = {};  // local date-times
    uint8_t Flags = 0;
    int64_t Values[4] = {};
};
struct TSessionsList {
    std::vector<TQnSessionsListAccount> Accounts;
    std::vector<TQnSessionsListSession> Sessions;
};

// The base of a module's session client: what the connection calls once the
// client is attached to it. Without a connection the client works on its own.
//
// A client that registers in a server session overrides the callbacks and
// detaches in its own destructor (SetConnection(nullptr)), while it is still
// whole: a registered client hears its registration end through
// Connection_ClientDisconnected when it leaves.
class TCustomQnClient {
public:
    TCustomQnClient() = default;
    virtual ~TCustomQnClient();
    TCustomQnClient(const TCustomQnClient&) = delete;
    TCustomQnClient& operator=(const TCustomQnClient&) = delete;

    TQnClientConnection* GetConnection();
    // Attaches to Value (nullptr detaches): the old connection lets go of this
    // client, Value takes it. Both sides keep their link to the other; the
    // guard stops their setters from calling each other again.
    void SetConnection(TQnClientConnection* Value);

    void LockConnection() { FConnectionLock.Enter(); }
    void UnlockConnection() { FConnectionLock.Leave(); }

    // Asks the connection to register this client in a server session; false
    // without a connection or when the connection cannot send it.
    bool DoClientConnect(int32_t ClientType, int32_t ClientCSVersion, int32_t InfoSize, const void* Info);
    // Leaves the server session: the connection's ClientDisconnect, then this
    // client's Connection_ClientDisconnected. Nothing without a connection.
    void DoClientDisconnect();
    // Posts Packet straight to the connection's thread, authenticated or not.
    // Posted, the packet belongs to the connection and the answer is 0; without
    // a connection or a connection thread it stays with the caller and the
    // answer is ERROR_NOT_CONNECTED. Callers need not look at the answer.
    int32_t Connection_PostPacket(std::unique_ptr<TObjPacket>& Packet);

    // Called by the connection's thread. Answers other than 0 are error codes
    // that stop the connection.
    // The server confirmed the registration; Data is its whole payload.
    virtual int32_t Connection_ClientConnected(const void* Data, int32_t Size) = 0;
    virtual void Connection_ClientDisconnected() = 0;
    // A stream starts (other than the remote-storage stream), has data, ends.
    virtual int32_t Connection_InStreamStart(int32_t StreamId, int32_t StreamType, const void* StreamInfo,
                                             int32_t StreamInfoSize) = 0;
    virtual int32_t Connection_InStreamRead(int32_t StreamId, const void* Data, int32_t Size) = 0;
    virtual int32_t Connection_InStreamClosed(int32_t StreamId) = 0;
    // A packet the connection does not handle itself; it stays the connection's.
    virtual int32_t Connection_ProcessPacket(TObjPacket& Packet) = 0;
    // An error stops the connection while this client is registered.
    virtual void Connection_Error(int32_t ErrorCode) = 0;
    virtual void Connection_Exception(const std::exception& E) = 0;
    // The connection's writer found its queue empty; true lets it sleep.
    virtual bool Connection_OutQueueIsEmpty(TQnConnectionPostThread* Sender);

private:
    TCriticalSection FConnectionLock;
    TQnClientConnection* FConnection = nullptr;
    bool FDoNotChangeConnection = false;
};

using TOnQnConnectProgressEvent = std::function<void(TQnClientConnection* Sender, TqnConnectEvent Event)>;
using TOnGotSessionsListEvent = std::function<void(TQnClientConnection* Sender, const TSessionsList& sList)>;
using TOnGotFTCAccountInfo = std::function<void(TQnClientConnection* Sender, const TFTCAccountInfo& Info)>;
// The HTTP proxy asks for credentials; the handler fills them in or cancels.
using TOnQnConnectProxyLogin =
    std::function<void(TQnClientConnection* Sender, const std::string& ProxyHost, const std::string& ProxyRealm,
                       std::string& UserName, std::string& UserPwd, bool& Remember, bool& Cancel)>;

// The connection to the recovery server. Its settings are read and written
// under one lock from any thread; they take effect at the next Open. The
// events run on the main thread.
class TQnClientConnection {
public:
    using TNotifyEvent = std::function<void(TQnClientConnection* Sender)>;
    using TOnErrorEvent = std::function<void(TQnClientConnection* Sender, int32_t ErrorCode)>;

    // Short strings of the settings keep their first 255 bytes.
    static constexpr size_t ShortStringLength = 255;

    TQnClientConnection();
    // Closes the connection and lets the client go.
    virtual ~TQnClientConnection();
    TQnClientConnection(const TQnClientConnection&) = delete;
    TQnClientConnection& operator=(const TQnClientConnection&) = delete;

    void Open() { SetActive(true); }
    void Close() { SetActive(false); }

    // A connection thread exists.
    bool GetActive();
    // True starts the connection thread when none runs; false ends a running
    // one and waits for it (on the main thread, whose calls run meanwhile).
    void SetActive(bool Value);
    // Asks the server for the remote-storage account information
    // (OnGotFTCAccountInfo answers).
    void RequestFTCInfo();

    // The operations the session side calls. Virtual, so that a double can
    // stand in for the connection.
    // The connection finished the authentication.
    virtual bool GetAuthenticated();
    // The client is registered in a server session.
    virtual bool GetClientConnected();
    // Sends the client's registration; false before the authentication.
    virtual bool ClientConnect(int32_t ClientType, int32_t ClientCSVersion, int32_t InfoSize, const void* Info);
    // Leaves the server session when registered or while a registration is pending.
    virtual void ClientDisconnect();
    // Posted, the packet belongs to the connection (Packet becomes empty) and
    // the answer is true; before the authentication false, and the caller keeps it.
    virtual bool PostPacket(std::unique_ptr<TObjPacket>& Packet);
    // A new outgoing data stream, which the caller frees (that ends the stream
    // on the server); nullptr before the authentication.
    virtual TOutStream* CreateOutStream(bool Waitable, bool DontCompress, int32_t StreamType,
                                        const void* StreamInfo, int32_t StreamInfoSize, int32_t BufferSize);
    // The remote-storage client the connection hosts (Connection, not owned
    // by the caller): 0, ERROR_NOT_CONNECTED without a registered client, or
    // ERROR_FTC_ALREADY_CONNECTED when one is hosted already.
    virtual int32_t OpenFTConnection(TQnAbstractFileTransfereClientConnection*& Connection);
    // Posts Packet to the connection thread without the authentication check;
    // false without a thread, and the caller keeps the packet.
    virtual bool PostPacketToThread(std::unique_ptr<TObjPacket>& Packet);

    // The connection thread's end: the component is inactive again.
    void ConnectionThreadTerminated();

    // Published settings, in their order.
    int32_t GetTimeOut() { return Read(FTimeOut); }
    void SetTimeOut(int32_t Value) { Write(FTimeOut, Value); }
    std::string GetHost() { return Read(FHost); }
    void SetHost(const std::string& Value) { Write(FHost, Value); }
    // Reads 0; writes are ignored.
    int64_t GetMask() { return Read(RequiredMask); }
    void SetMask(int64_t) {}
    int32_t GetPort() { return Read(FPort); }
    void SetPort(int32_t Value) { Write(FPort, Value); }
    bool GetUseProxy() { return Read(FUseProxy); }
    void SetUseProxy(bool Value) { Write(FUseProxy, Value); }
    std::string GetProxyHost() { return Read(FProxyHost); }
    void SetProxyHost(const std::string& Value) { Write(FProxyHost, ShortString(Value)); }
    int32_t GetProxyPort() { return Read(FProxyPort); }
    void SetProxyPort(int32_t Value) { Write(FProxyPort, Value); }
    std::string GetProxyUserName() { return Read(FProxyUserName); }
    void SetProxyUserName(const std::string& Value) { Write(FProxyUserName, ShortString(Value)); }
    std::string GetProxyUserPassword() { return Read(FProxyUserPassword); }
    void SetProxyUserPassword(const std::string& Value) { Write(FProxyUserPassword, ShortString(Value)); }
    bool GetUseProxyToResolveHost() { return Read(FUseProxyToResolveHost); }
    void SetUseProxyToResolveHost(bool Value) { Write(FUseProxyToResolveHost, Value); }
    bool GetAutoProxy() { return Read(FAutoProxy); }
    void SetAutoProxy(bool Value) { Write(FAutoProxy, Value); }
    std::string GetAutoProxyUser() { return Read(FAutoProxyUser); }
    void SetAutoProxyUser(const std::string& Value) { Write(FAutoProxyUser, Value); }
    std::string GetAutoProxyPwd() { return Read(FAutoProxyPwd); }
    void SetAutoProxyPwd(const std::string& Value) { Write(FAutoProxyPwd, Value); }
    bool GetAutoProxyRemember() { return Read(FAutoProxyRemember); }
    // False forgets the remembered proxy user and password.
    void SetAutoProxyRemember(bool Value);
    bool GetUseCompression() { return Read(FUseCompression); }
    void SetUseCompression(bool Value) { Write(FUseCompression, Value); }
    TPROXYVersion GetPROXYVersion() { return Read(FPROXYVersion); }
    void SetPROXYVersion(TPROXYVersion Value) { Write(FPROXYVersion, Value); }
    std::string GetUserEmail() { return Read(FUserEmail); }
    void SetUserEmail(const std::string& Value) { Write(FUserEmail, Value); }
    std::string GetUserName() { return Read(FUserName); }
    void SetUserName(const std::string& Value) { Write(FUserName, Value); }
    std::string GetUserPassword() { return Read(FUserPassword); }
    void SetUserPassword(const std::string& Value) { Write(FUserPassword, Value); }
    int32_t GetBranchId() { return Read(FBranchId); }
    void SetBranchId(int32_t Value) { Write(FBranchId, Value); }
    TCustomQnClient* GetQnClient() { return Read(FQnClient); }
    // Registers Value as the client: a registered old client leaves its
    // session first; then the old client lets go and Value attaches.
    void SetQnClient(TCustomQnClient* Value);

    // What the connection learns; set by the connection thread.
    std::string GetConnectionLog() { return Read(FConnectionLog); }
    void SetConnectionLog(const std::string& Value) { Write(FConnectionLog, Value); }
    std::string GetHTTPResponse() { return Read(FHTTPResponse); }
    void SetHTTPResponse(const std::string& Value) { Write(FHTTPResponse, Value); }
    std::string GetConnectionIdStr() { return Read(FConnectionIdStr); }
    void SetConnectionIdStr(const std::string& Value) { Write(FConnectionIdStr, Value); }
    int32_t GetUserRights() { return Read(FUserRights); }
    void SetUserRights(int32_t Value) { Write(FUserRights, Value); }
    int32_t GetUserId() { return Read(FUserId); }
    void SetUserId(int32_t Value) { Write(FUserId, Value); }
    int32_t GetTWUserId() { return Read(FTWUserId); }
    void SetTWUserId(int32_t Value) { Write(FTWUserId, Value); }

    // Events, on the main thread.
    TOnQnConnectProgressEvent OnConnection;    // each step of opening the connection
    TNotifyEvent OnDisconnected;               // the connection thread finished
    TOnErrorEvent OnError;                     // an error stopped the connection
    TNotifyEvent OnClientsInfoReceived;        // the clients of the session changed
    TOnGotSessionsListEvent OnGotSessionsList;
    TNotifyEvent OnClientConnected;            // the client's registration was confirmed
    TNotifyEvent OnClientDisconnected;         // the client's registration ended
    TNotifyEvent OnUserInfoUpdated;
    TOnGotFTCAccountInfo OnGotFTCAccountInfo;
    TOnQnConnectProxyLogin OnQnConnectProxyLogin;

private:
    friend class TQnConnectionThread;
    // Joins the connection threads that have ended; with Wait every one.
    void ReapThreads(bool Wait);

    static std::string ShortString(const std::string& Value) { return Value.substr(0, ShortStringLength); }
    template <class T>
    T Read(const T& Field) {
        std::lock_guard<TCriticalSection> guard(FLock);
        return Field;
    }
    template <class T, class V>
    void Write(T& Field, V&& Value) {
        std::lock_guard<TCriticalSection> guard(FLock);
        Field = std::forward<V>(Value);
    }

    TCriticalSection FLock;
    int32_t FTimeOut = CLIENT_CONNECTION_THREAD_WAIT_TIMEOUT;
    std::string FHost = DefaultServerHost;
    int32_t FPort = DEFAULT_QN_PORT;
    bool FUseProxy = false;
    std::string FProxyHost;
    int32_t FProxyPort = 80;
    std::string FProxyUserName;
    std::string FProxyUserPassword;
    bool FUseProxyToResolveHost = false;
    bool FUseCompression = true;
    TPROXYVersion FPROXYVersion = HTTP_PROXY;
    std::string FHTTPResponse;
    std::string FConnectionLog;
    bool FAutoProxy = true;
    std::string FAutoProxyUser;
    std::string FAutoProxyPwd;
    bool FAutoProxyRemember = true;
    int64_t RequiredMask = 0;
    std::string FUserEmail;
    std::string FUserName;
    std::string FUserPassword;
    std::string FConnectionIdStr;
    int32_t FBranchId = 1;
    int32_t FUserRights = 0;
    int32_t FUserId = 0;
    int32_t FTWUserId = 0;
    bool FDontChangeQnClient = false;
    TCustomQnClient* FQnClient = nullptr;
    TCriticalSection FThreadLock;
    TQnConnectionThread* FThread = nullptr;
    // Every thread made and not yet joined; the component joins them.
    std::vector<std::unique_ptr<TQnConnectionThread>> FThreads;
};

// The base of the remote-storage client that a connection hosts. Lock is the
// module-wide remote-storage lock, shared with the connection; OnLeave is
// called when the client goes away while still attached to Connection.
class TQnAbstractFileTransfereClientConnection {
public:
    using TOnLeave = std::function<void(TQnAbstractFileTransfereClientConnection* Sender)>;

    TQnAbstractFileTransfereClientConnection(TCriticalSection* Lock, TOnLeave OnLeave, TCustomQnConnection* Connection)
        : FFTCLock(Lock), FConnection(Connection), FOnLeave(std::move(OnLeave)) {}
    virtual ~TQnAbstractFileTransfereClientConnection();
    TQnAbstractFileTransfereClientConnection(const TQnAbstractFileTransfereClientConnection&) = delete;
    TQnAbstractFileTransfereClientConnection& operator=(const TQnAbstractFileTransfereClientConnection&) = delete;

    // Called by the connection's reader thread.
    virtual int32_t InStreamStart(int32_t StreamType, const void* StreamInfo, int32_t StreamInfoSize) = 0;
    virtual int32_t InStreamRead(const void* Data, int32_t Size) = 0;
    // The incoming stream ended: the client is detached from its connection.
    virtual int32_t InStreamClosed();
    virtual int32_t DoBackgroundWork(bool& HaveNothingToDo) = 0;
    virtual int32_t Open(bool WantNotifications) = 0;

    TCustomQnConnection* GetConnection() const { return FConnection; }

protected:
    // Under the shared lock: while attached, tells the connection through
    // OnLeave, then detaches. A derived client calls it first in its own
    // destructor; the base destructor calls it again, to no effect.
    void Leave();

    TCriticalSection* FFTCLock;
    TCustomQnConnection* FConnection;
    TOnLeave FOnLeave;
};
