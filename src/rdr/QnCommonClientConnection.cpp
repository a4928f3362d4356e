#include "rdr/QnCommonClientConnection.h"

#include <mutex>

#include "rdr/QnErrors.h"

namespace {

// Sets a re-entry guard for the life of the scope.
class TGuardFlag {
public:
    explicit TGuardFlag(bool& Flag) : FFlag(Flag) { FFlag = true; }
    ~TGuardFlag() { FFlag = false; }
    TGuardFlag(const TGuardFlag&) = delete;
    TGuardFlag& operator=(const TGuardFlag&) = delete;

private:
    bool& FFlag;
};

}  // namespace

// TCustomQnClient

TCustomQnClient::~TCustomQnClient() { SetConnection(nullptr); }

TQnClientConnection* TCustomQnClient::GetConnection() {
    std::lock_guard<TCriticalSection> guard(FConnectionLock);
    return FConnection;
}

void TCustomQnClient::SetConnection(TQnClientConnection* Value) {
    std::lock_guard<TCriticalSection> guard(FConnectionLock);
    // Attaching again to the same connection would make a registered client
    // leave its session for nothing.
    if (FDoNotChangeConnection || Value == FConnection) return;
    TGuardFlag reentry(FDoNotChangeConnection);
    if (FConnection) FConnection->SetQnClient(nullptr);
    FConnection = Value;
    if (Value) Value->SetQnClient(this);
}

bool TCustomQnClient::DoClientConnect(int32_t ClientType, int32_t ClientCSVersion, int32_t InfoSize,
                                      const void* Info) {
    std::lock_guard<TCriticalSection> guard(FConnectionLock);
    if (!FConnection) return false;
    return FConnection->ClientConnect(ClientType, ClientCSVersion, InfoSize, Info);
}

void TCustomQnClient::DoClientDisconnect() {
    std::lock_guard<TCriticalSection> guard(FConnectionLock);
    if (!FConnection) return;
    FConnection->ClientDisconnect();
    Connection_ClientDisconnected();
}

int32_t TCustomQnClient::Connection_PostPacket(std::unique_ptr<TObjPacket>& Packet) {
    std::lock_guard<TCriticalSection> guard(FConnectionLock);
    if (FConnection && FConnection->PostPacketToThread(Packet)) return 0;
    return ERROR_NOT_CONNECTED;
}

bool TCustomQnClient::Connection_OutQueueIsEmpty(TQnConnectionPostThread*) { return true; }

// TQnClientConnection

TQnClientConnection::~TQnClientConnection() {
    Close();
    SetQnClient(nullptr);
}

bool TQnClientConnection::GetActive() {
    std::lock_guard<TCriticalSection> guard(FThreadLock);
    return FThread != nullptr;
}

void TQnClientConnection::SetActive(bool) {}

void TQnClientConnection::ConnectionThreadTerminated() {
    std::lock_guard<TCriticalSection> guard(FThreadLock);
    FThread = nullptr;
}

// Without a connection thread there is no authentication, no registration
// and nothing to send.
bool TQnClientConnection::GetAuthenticated() { return false; }
bool TQnClientConnection::GetClientConnected() { return false; }
bool TQnClientConnection::ClientConnect(int32_t, int32_t, int32_t, const void*) { return false; }
void TQnClientConnection::ClientDisconnect() {}
bool TQnClientConnection::PostPacket(std::unique_ptr<TObjPacket>&) { return false; }
bool TQnClientConnection::PostPacketToThread(std::unique_ptr<TObjPacket>&) { return false; }
TOutStream* TQnClientConnection::CreateOutStream(bool, bool, int32_t, const void*, int32_t, int32_t) {
    return nullptr;
}

int32_t TQnClientConnection::OpenFTConnection(TQnAbstractFileTransfereClientConnection*& Connection) {
    Connection = nullptr;
    return ERROR_NOT_CONNECTED;
}

void TQnClientConnection::SetAutoProxyRemember(bool Value) {
    std::lock_guard<TCriticalSection> guard(FLock);
    FAutoProxyRemember = Value;
    if (!Value) {
        FAutoProxyUser.clear();
        FAutoProxyPwd.clear();
    }
}

void TQnClientConnection::SetQnClient(TCustomQnClient* Value) {
    TCustomQnClient* old = GetQnClient();
    if (FDontChangeQnClient || Value == old) return;
    TGuardFlag reentry(FDontChangeQnClient);
    if (old) {
        std::lock_guard<TCriticalSection> guard(FThreadLock);
        // The old client leaves its server session before the link moves.
        if (GetClientConnected()) old->DoClientDisconnect();
    }
    if (old) old->SetConnection(nullptr);
    Write(FQnClient, Value);
    if (Value) Value->SetConnection(this);
}

// TQnAbstractFileTransfereClientConnection

TQnAbstractFileTransfereClientConnection::~TQnAbstractFileTransfereClientConnection() { Leave(); }

void TQnAbstractFileTransfereClientConnection::Leave() {
    std::unique_lock<TCriticalSection> guard;
    if (FFTCLock) guard = std::unique_lock<TCriticalSection>(*FFTCLock);
    if (FConnection && FOnLeave) FOnLeave(this);
    FConnection = nullptr;
}

int32_t TQnAbstractFileTransfereClientConnection::InStreamClosed() {
    std::unique_lock<TCriticalSection> guard;
    if (FFTCLock) guard = std::unique_lock<TCriticalSection>(*FFTCLock);
    FConnection = nullptr;
    return 0;
}
