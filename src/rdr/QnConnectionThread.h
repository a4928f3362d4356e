// The connection thread of a TQnClientConnection: the reader of one server
// connection. It connects the proxy-aware socket, makes the key exchange and
// the account authentication, registers the component's client in a server
// session, handles the server's own packets and hands every other packet and
// stream to the registered client or to the hosted remote-storage client.
// Every event reaches the user-interface thread.
//
// The component owns the thread and joins it; the thread never frees itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "rdr/HugeNumbers.h"
#include "rdr/QnCommonClientConnection.h"
#include "rdr/QnConnection.h"

// Notifications posted to the connection's hidden window.
constexpr int32_t WM_FTC_INFO = 1124;   // remote-storage account information arrived
constexpr int32_t WM_USER_INFO = 1125;  // user information arrived

constexpr uint16_t KEY_PACKET_VERSION_QN = 2;
constexpr int32_t QN_CS_VERSION = 11;
constexpr int32_t KEY_PACKET_SIZE = 181;
constexpr int32_t KEY_ANSWER_MIN_SIZE = 37;
constexpr int32_t AUTH_PACKET_SIZE = 179;
constexpr int32_t USER_INFO_PACKET_SIZE = 121;
constexpr int32_t FTC_INFO_PACKET_SIZE = 28;

// Makes the remote-storage client a connection hosts; the remote-storage
// module sets it (tests set a small one). The client belongs to whoever
// opened it.
using TFTConnectionFactory = std::function<TQnAbstractFileTransfereClientConnection*(
    TCriticalSection* Lock, TQnAbstractFileTransfereClientConnection::TOnLeave OnLeave,
    TCustomQnConnection* Connection)>;
void SetFTConnectionFactory(TFTConnectionFactory Factory);

// The operating-system fields of the key packet.
struct TKeyPacketOSInfo {
    int32_t PlatformId = 2;
    int32_t Major = 0, Minor = 0, Build = 0;
    std::string Extra;  // at most 128 bytes
};
TKeyPacketOSInfo GetKeyPacketOSInfo();

// The server's packets as the thread reads them. Each answers 0 or the error
// code of a packet of the wrong size and leaves its result untouched then.
struct TQnAuthAnswer {
    std::string UserName, UserEmail, ConnectionIdStr;
    int32_t UserRights = 0, TWUserId = 0, UserId = 0;
};
struct TQnUserInfo {
    std::string UserName, UserEmail, UserPassword;
    int32_t TWUserId = 0;
};
int32_t ReadAuthAnswer(const uint8_t* Data, size_t Size, TQnAuthAnswer& Answer);
int32_t ReadUserInfo(const uint8_t* Data, size_t Size, TQnUserInfo& Info);
int32_t ReadFTCInfo(const uint8_t* Data, size_t Size, TFTCAccountInfo& Info);
// Both lists, refused (ERROR_WRONG_PACKET) when the counts need more bytes
// than the payload holds.
int32_t ReadSessionsList(const uint8_t* Data, size_t Size, TSessionsList& List);
// The session key of a key answer, decrypted with Keys.
int32_t ReadSessionKey(const uint8_t* Data, size_t Size, const TRSAKeys& Keys, std::vector<uint8_t>& Key);

class TQnConnectionThread : public TCustomQnConnection {
public:
    // Copies the owner's settings into its socket and starts at once.
    explicit TQnConnectionThread(TQnClientConnection* Owner);
    ~TQnConnectionThread() override;

    // Errors are no longer reported; the socket is shut down so that every
    // blocked call returns; the thread is marked terminated.
    void Terminate();

    bool Authenticated();
    bool ClientConnected();
    // Registrations sent and not yet answered.
    int32_t PendingClientConnects();
    void LockClientConnected() { FClientConnectedLock.Enter(); }
    void UnlockClientConnected() { FClientConnectedLock.Leave(); }

    // From the main thread or the client's worker thread.
    void DoClientConnect(int32_t ClientCSVersion, const void* Info, int32_t InfoSize, int64_t ClientType);
    void DoClientDisconnect();
    // The hosted remote-storage client, or nullptr when one exists already.
    TQnAbstractFileTransfereClientConnection* CreateFTConnection();

    // A call of this thread is running on the main thread now.
    bool InMainThreadCall() const { return FInMainThreadCall; }
    std::string GetConnectionLog();

    std::atomic<bool> IgnoreErrors{false};

protected:
    int32_t DoInitialize() override;
    int32_t DoProcessPacket(TObjPacket& Packet) override;
    int32_t DoSomething(bool& HaveNothingToDo) override;
    int32_t DoIdle() override { return 0; }
    void DoFinalize() override;
    void DoError(int32_t ErrorCode) override;
    int32_t DoInStreamStart(int32_t StreamId, int32_t StreamType, const uint8_t* Info, int32_t InfoSize) override;
    int32_t DoInStreamRead(int32_t StreamId, const uint8_t* Data, int32_t Size) override;
    int32_t DoInStreamClosed(int32_t StreamId) override;
    bool DoOutQueueIsEmpty(TQnConnectionPostThread* Sender) override;

private:
    struct TWnd;

    int32_t ProcessKeyAnswer(const TObjPacket& Packet);
    int32_t ProcessAuthResponcePacket(const TObjPacket& Packet);
    int32_t ProcessClientConnected(const TObjPacket& Packet);
    int32_t ProcessClientDisconnected();
    int32_t ProcessSessionsList(const TObjPacket& Packet);
    int32_t ProcessUserInfoList(const TObjPacket& Packet);
    int32_t ProcessFTCInfo(const TObjPacket& Packet);
    void OnFTCClosed(TQnAbstractFileTransfereClientConnection* Sender);

    void LogLine(const std::string& Line);
    // Runs Call on the main thread and waits for it.
    void SyncCall(const std::function<void()>& Call);
    void PostToWnd(int32_t Message);
    void Sync_OutConnectProgress(TqnConnectEvent Event);
    void Sync_OutErrorCode(int32_t ErrorCode);
    void Sync_OutDisconnected();
    void Sync_ClientConnected();
    void Sync_ClientDisconnected();
    void OnSocketConnecting(TProxySocketConnectEvent Event);
    void OnSocketProxyLogin(const std::string& ProxyHost, const std::string& ProxyRealm, std::string& UserName,
                            std::string& UserPwd, bool& Remember, bool& Cancel);

    TQnClientConnection* FOwner;
    TRSAKeys FRSAKeys;
    bool FAuthPacketSent = false;
    bool FAuthenticated = false;  // under FClientConnectedLock
    bool FConnecting = false;
    bool FUseCompression = true;
    TCriticalSection FClientConnectedLock;
    int32_t FClientConnectReqCnt = 0;
    bool FClientConnected = false;
    std::mutex FLogLock;
    std::string FConnectionLog;
    TQnAbstractFileTransfereClientConnection* FFTConnection = nullptr;  // under the remote-storage lock
    int32_t FFTCStreamId = 0;
    TSessionsList FLastSessionsList;
    std::shared_ptr<TWnd> FWnd;
    std::atomic<bool> FInMainThreadCall{false};
    std::atomic<std::thread::id> FReaderThreadId{};
};
