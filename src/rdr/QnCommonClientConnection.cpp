/*
 * Ties a client object to a server connection and passes its calls on to the connection's worker
 * thread. The link is held at both ends: SetConnection and SetQnClient call each other, and a flag
 * at each end stops the echo. FThreads owns the threads while FThread points at the current one;
 * FThreadLock covers both, so a call made under it can't lose its thread midway. Opening creates a
 * thread, closing tells it to stop and waits, and ReapThreads destroys threads that are no longer
 * current. File transfer connections detach separately, through Leave or InStreamClosed.
 */
#include "rdr/QnCommonClientConnection.h"

#include <mutex>

#include "rdr/QnConnectionThread.h"
#include "rdr/QnErrors.h"

namespace {

// Sets a re-entry guard for the life of the scope.
class TGuardFlag {
public:
    explicit TGuardFlag(bool& Flag) : FFlag(Flag) { FFlag = true; }
    // Stores false, not the earlier value, so a guard may be created only after the flag was seen
    // to be false. A nested one would lift the outer call's guard too early.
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

// Moves the client to another connection, or to none. SetQnClient calls back into this method on
// the same thread while the lock is held, so FConnectionLock has to be re-entrant.
void TCustomQnClient::SetConnection(TQnClientConnection* Value) {
    std::lock_guard<TCriticalSection> guard(FConnectionLock);
    // Attaching again to the same connection would make a registered client
    // leave its session for nothing.
    if (FDoNotChangeConnection || Value == FConnection) return;
    TGuardFlag reentry(FDoNotChangeConnection);
    // FConnection must still name the old connection here: its SetQnClient ends the session
    // through DoClientDisconnect, which goes by FConnection.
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

// Returns 0 when the thread accepts the packet. With no connection or no thread, the caller's
// Packet is left untouched.
int32_t TCustomQnClient::Connection_PostPacket(std::unique_ptr<TObjPacket>& Packet) {
    std::lock_guard<TCriticalSection> guard(FConnectionLock);
    if (FConnection && FConnection->PostPacketToThread(Packet)) return 0;
    return ERROR_NOT_CONNECTED;
}

bool TCustomQnClient::Connection_OutQueueIsEmpty(TQnConnectionPostThread*) { return true; }

// TQnClientConnection

TQnClientConnection::TQnClientConnection() = default;

TQnClientConnection::~TQnClientConnection() {
    Close();
    SetQnClient(nullptr);
    ReapThreads(true);
}

bool TQnClientConnection::GetActive() {
    std::lock_guard<TCriticalSection> guard(FThreadLock);
    return FThread != nullptr;
}

// Destroys threads that are no longer current: just the finished ones, or with Wait the running
// ones too. The entry FThread points at stays in either case.
void TQnClientConnection::ReapThreads(bool Wait) {
    std::vector<std::unique_ptr<TQnConnectionThread>> gone;
    {
        std::lock_guard<TCriticalSection> guard(FThreadLock);
        for (auto it = FThreads.begin(); it != FThreads.end();) {
            if (it->get() != FThread && (Wait || (*it)->GetFinished())) {
                gone.push_back(std::move(*it));
                it = FThreads.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined outside the lock: an ending thread still takes it.
    gone.clear();
}

void TQnClientConnection::SetActive(bool Value) {
    if (Value) {
        // Runs before the lock is taken; under it, the join could wait for an ending thread that
        // itself needs FThreadLock.
        ReapThreads(false);
        std::lock_guard<TCriticalSection> guard(FThreadLock);
        if (FThread) return;
        FThreads.push_back(std::make_unique<TQnConnectionThread>(this));
        FThread = FThreads.back().get();
        return;
    }
    // A local copy, because the thread's end sets FThread to null during the wait below.
    TQnConnectionThread* thread;
    {
        std::lock_guard<TCriticalSection> guard(FThreadLock);
        thread = FThread;
        if (!thread) return;
        thread->IgnoreErrors = true;
        thread->Terminate();
        thread->GetToWork();
    }
    // Called from one of the thread's own calls on the main thread (a prompt
    // it raised): that call has to return first, so the thread is joined later.
    if (thread->InMainThreadCall()) return;
    // The main thread's calls run while it waits, so that the thread's
    // synchronised calls complete; its end clears FThread.
    thread->WaitFor();
    {
        // A thread stopped before it ran never reached its end's notice:
        // the component is inactive all the same, and can open again.
        std::lock_guard<TCriticalSection> guard(FThreadLock);
        // Compared first, since a call run during the wait may already have opened a new thread.
        if (FThread == thread) FThread = nullptr;
    }
    ReapThreads(false);
}

// Clears only the pointer; the thread object stays in FThreads until ReapThreads collects it.
void TQnClientConnection::ConnectionThreadTerminated() {
    std::lock_guard<TCriticalSection> guard(FThreadLock);
    FThread = nullptr;
}

bool TQnClientConnection::GetAuthenticated() {
    std::lock_guard<TCriticalSection> guard(FThreadLock);
    return FThread && FThread->Authenticated();
}

bool TQnClientConnection::GetClientConnected() {
    std::lock_guard<TCriticalSection> guard(FThreadLock);
    return FThread && FThread->ClientConnected();
}

bool TQnClientConnection::ClientConnect(int32_t ClientType, int32_t ClientCSVersion, int32_t InfoSize,
                                        const void* Info) {
    std::lock_guard<TCriticalSection> guard(FThreadLock);
    if (!FThread || !FThread->Authenticated()) return false;
    FThread->DoClientConnect(ClientCSVersion, Info, InfoSize, static_cast<int64_t>(ClientType));
    return true;
}

void TQnClientConnection::ClientDisconnect() {
    std::lock_guard<TCriticalSection> guard(FThreadLock);
    // A connect still pending counts too, otherwise it could complete after the client has asked
    // to leave.
    if (FThread && (FThread->ClientConnected() || FThread->PendingClientConnects() > 0))
        FThread->DoClientDisconnect();
}

bool TQnClientConnection::PostPacket(std::unique_ptr<TObjPacket>& Packet) {
    std::lock_guard<TCriticalSection> guard(FThreadLock);
    if (!FThread || !FThread->Authenticated()) return false;
    return FThread->PostPacket(Packet);
}

// Unlike PostPacket, this doesn't ask for authentication, so Connection_PostPacket also reaches a
// thread that has not authenticated yet.
bool TQnClientConnection::PostPacketToThread(std::unique_ptr<TObjPacket>& Packet) {
    std::lock_guard<TCriticalSection> guard(FThreadLock);
    return FThread && FThread->PostPacket(Packet);
}

TOutStream* TQnClientConnection::CreateOutStream(bool Waitable, bool DontCompress, int32_t StreamType,
                                                 const void* StreamInfo, int32_t StreamInfoSize, int32_t BufferSize) {
    std::lock_guard<TCriticalSection> guard(FThreadLock);
    if (!FThread || !FThread->Authenticated()) return nullptr;
    return FThread->CreateOutStream(Waitable, DontCompress, StreamType, StreamInfo, StreamInfoSize, BufferSize);
}

// Returns 0 with Connection set, ERROR_NOT_CONNECTED without a thread or a connected client, and
// ERROR_FTC_ALREADY_CONNECTED when the thread creates nothing. Connection is null on each of these
// failures.
int32_t TQnClientConnection::OpenFTConnection(TQnAbstractFileTransfereClientConnection*& Connection) {
    Connection = nullptr;
    std::lock_guard<TCriticalSection> guard(FThreadLock);
    if (!FThread) return ERROR_NOT_CONNECTED;
    // Held over both the check and the creation, so that they see the same client state.
    FThread->LockClientConnected();
    int32_t result = ERROR_NOT_CONNECTED;
    if (FThread->ClientConnected()) {
        Connection = FThread->CreateFTConnection();
        result = Connection ? 0 : ERROR_FTC_ALREADY_CONNECTED;
    }
    FThread->UnlockClientConnected();
    return result;
}

// The result of PostPacket is dropped: without an authenticated thread the request is silently
// discarded.
void TQnClientConnection::RequestFTCInfo() {
    auto packet = CreatePacket(ID_FTC_INFO, nullptr, 0);
    PostPacket(packet);
}

void TQnClientConnection::SetAutoProxyRemember(bool Value) {
    std::lock_guard<TCriticalSection> guard(FLock);
    FAutoProxyRemember = Value;
    // Switching off also forgets the stored user and password; switching on leaves them as they
    // are.
    if (!Value) {
        FAutoProxyUser.clear();
        FAutoProxyPwd.clear();
    }
}

// Attaching a first client stores it in FQnClient, then calls its SetConnection, which calls back
// here and returns at the flag.
void TQnClientConnection::SetQnClient(TCustomQnClient* Value) {
    TCustomQnClient* old = GetQnClient();
    if (FDontChangeQnClient || Value == old) return;
    TGuardFlag reentry(FDontChangeQnClient);
    if (old) {
        std::lock_guard<TCriticalSection> guard(FThreadLock);
        // The old client leaves its server session before the link moves.
        TQnConnectionThread* thread = FThread;
        if (thread) thread->LockClientConnected();
        // The disconnect comes back into ClientDisconnect through the old client's FConnection, so
        // it has to precede SetConnection(nullptr). It also takes FThreadLock again on this
        // thread, which needs a re-entrant lock.
        if (GetClientConnected() || (thread && thread->PendingClientConnects() > 0)) old->DoClientDisconnect();
        if (thread) thread->UnlockClientConnected();
    }
    if (old) old->SetConnection(nullptr);
    Write(FQnClient, Value);
    if (Value) Value->SetConnection(this);
}

// TQnAbstractFileTransfereClientConnection

TQnAbstractFileTransfereClientConnection::~TQnAbstractFileTransfereClientConnection() { Leave(); }

// Works without a lock when FFTCLock is null. A repeated call, such as the destructor's after an
// explicit Leave, finds FConnection null and notifies nobody.
void TQnAbstractFileTransfereClientConnection::Leave() {
    std::unique_lock<TCriticalSection> guard;
    if (FFTCLock) guard = std::unique_lock<TCriticalSection>(*FFTCLock);
    // The callback runs under the lock and before FConnection is cleared, so it still finds the
    // connection set.
    if (FConnection && FOnLeave) FOnLeave(this);
    FConnection = nullptr;
}

// Detaches without calling FOnLeave; since FConnection is then null, a later Leave doesn't call it
// either.
int32_t TQnAbstractFileTransfereClientConnection::InStreamClosed() {
    std::unique_lock<TCriticalSection> guard;
    if (FFTCLock) guard = std::unique_lock<TCriticalSection>(*FFTCLock);
    FConnection = nullptr;
    return 0;
}
