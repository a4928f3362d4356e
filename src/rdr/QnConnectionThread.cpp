/*
 * Runs the client side of a connection: it opens the socket, performs the key exchange and login,
 * then routes incoming packets and streams to the owner, its registered client or the
 * remote-storage connection. The handshake goes from DoInitialize through ProcessKeyAnswer to
 * ProcessAuthResponcePacket, and DoProcessPacket picks the step from FAuthPacketSent and
 * FAuthenticated. FClientConnectedLock guards the login and registration state, GFTCLock the
 * storage connection. Events reach the owner through SyncCall, which waits for the handler, or
 * PostToWnd, which need not wait. DoFinalize reports the end.
 */
#include "rdr/QnConnectionThread.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/base/QnUtils.h"
#include "platform/ByteOrder.h"
#include "platform/Dispatcher.h"
#include "rdr/QnErrors.h"

namespace {

// The module-wide lock of the hosted remote-storage clients.
TCriticalSection GFTCLock;

std::mutex GFactoryLock;
TFTConnectionFactory GFactory;

const char* const CRLF = "\r\n";

// Text of at most Size bytes, up to the first zero.
std::string FieldText(const uint8_t* Data, size_t Size) {
    // A text that fills its field has no zero, so the whole field is taken; PutText produces such
    // fields.
    const auto* end = static_cast<const uint8_t*>(std::memchr(Data, 0, Size));
    return std::string(reinterpret_cast<const char*>(Data), end ? static_cast<size_t>(end - Data) : Size);
}

// S into Size bytes, zero-filled, cut without a terminator.
void PutText(uint8_t* Dest, const std::string& S, size_t Size) {
    std::memset(Dest, 0, Size);
    std::memcpy(Dest, S.data(), std::min(S.size(), Size));
}

TDateTime LocalTimeAt(const uint8_t* Data) {
    return GetLocalTimeFromUTCTime(UInt64ToFileTime(LE64(Data)));
}

uint32_t ClientAppVersion() {
    int32_t major = 0, minor = 0, build = 0, release = 0;
    if (!StrToVersion(GetAppVersion(""), major, minor, build, release)) return 0;
    // Version 1.2.3 becomes 0x00010203. The release number is parsed but not sent, and an
    // unreadable version yields 0. Minor and build must stay below 256 to keep to their own bytes.
    return (static_cast<uint32_t>(major) << 16) | (static_cast<uint32_t>(minor) << 8) | static_cast<uint32_t>(build);
}

bool OnMainThread() {
    const auto dispatcher = GetDispatcher();
    // Without a dispatcher any thread counts as the main one, which lets handlers be called
    // directly.
    return !dispatcher || dispatcher->IsUIThread();
}

}  // namespace

void SetFTConnectionFactory(TFTConnectionFactory Factory) {
    std::lock_guard<std::mutex> g(GFactoryLock);
    GFactory = std::move(Factory);
}

TKeyPacketOSInfo GetKeyPacketOSInfo() {
    TKeyPacketOSInfo info;
    utsname u{};
    if (uname(&u) != 0) return info;
    // A release such as "5.15.0-91-generic" gives 5, 15 and 0. Numbers that are missing keep the
    // defaults of the structure.
    std::sscanf(u.release, "%d.%d.%d", &info.Major, &info.Minor, &info.Build);
    info.Extra = std::string(u.sysname) + " " + u.release;
    // Matches the 128-byte text field that DoInitialize fills in the key packet.
    if (info.Extra.size() > 128) info.Extra.resize(128);
    return info;
}

// The hidden window: what the posted notifications read. It outlives the
// thread; once the connection has ended it delivers nothing.
struct TQnConnectionThread::TWnd {
    std::mutex Lock;
    bool Alive = true;
    TQnClientConnection* Owner = nullptr;
    // Only the latest info is kept and the message carries none, so two quick updates may both
    // deliver the newer one.
    TFTCAccountInfo LastFTCAccountInfo;

    void WndProc(int32_t Message) {
        TQnClientConnection* owner;
        TFTCAccountInfo info;
        {
            // Owner and info are copied under the lock and the handler runs after its release, so
            // a handler that takes long does not block ProcessFTCInfo.
            std::lock_guard<std::mutex> g(Lock);
            if (!Alive) return;
            owner = Owner;
            info = LastFTCAccountInfo;
        }
        if (Message == WM_FTC_INFO) {
            if (owner->OnGotFTCAccountInfo) owner->OnGotFTCAccountInfo(owner, info);
        } else if (Message == WM_USER_INFO) {
            if (owner->OnUserInfoUpdated) owner->OnUserInfoUpdated(owner);
        }
    }
};

// Takes the owner's network settings once, while the thread object is being built, because the
// base class needs the finished socket in its constructor.
static std::unique_ptr<TProxyClientSocket> NewSocket(TQnClientConnection* Owner) {
    auto s = std::make_unique<TProxyClientSocket>();
    s->SetTimeOut(Owner->GetTimeOut());
    s->SetHost(Owner->GetHost());
    s->SetPort(Owner->GetPort());
    s->SetUseProxy(Owner->GetUseProxy());
    s->SetProxyHost(Owner->GetProxyHost());
    s->SetProxyPort(Owner->GetProxyPort());
    s->SetUserName(Owner->GetProxyUserName());
    s->SetUserPassword(Owner->GetProxyUserPassword());
    s->SetUseProxyToResolveHost(Owner->GetUseProxyToResolveHost());
    s->SetPROXYVersion(Owner->GetPROXYVersion());
    s->SetAutoProxy(Owner->GetAutoProxy());
    s->SetAutoProxyUser(Owner->GetAutoProxyUser());
    s->SetAutoProxyPwd(Owner->GetAutoProxyPwd());
    s->SetAutoProxyRemember(Owner->GetAutoProxyRemember());
    return s;
}

TQnConnectionThread::TQnConnectionThread(TQnClientConnection* Owner)
    : TCustomQnConnection(NewSocket(Owner), Owner->GetTimeOut()), FOwner(Owner), FWnd(std::make_shared<TWnd>()) {
    FWnd->Owner = Owner;
    FUseCompression = Owner->GetUseCompression();
    GetReader().SetOnConnectProgress(
        [this](TSocketReaderWriter*, TProxySocketConnectEvent E) { OnSocketConnecting(E); });
    GetReader().SetOnProxyLogin([this](TSocketReaderWriter*, const std::string& Host, const std::string& Realm,
                                       std::string& User, std::string& Pwd, bool& Remember, bool& Cancel) {
        OnSocketProxyLogin(Host, Realm, User, Pwd, Remember, Cancel);
    });
    // Started last, so that the window, the compression flag and the socket callbacks are in place
    // before the connection runs.
    Start();
}

// The threads work on this object's members, so they are stopped here, before those members are
// destroyed.
TQnConnectionThread::~TQnConnectionThread() {
    Terminate();
    GetToWork();
    StopThreads();
    DropOutStreams();
}

void TQnConnectionThread::Terminate() {
    // Set before the socket is closed, since closing it can make a pending read or write fail, and
    // DoError must stay silent about that.
    IgnoreErrors = true;
    GetReader().CloseSocket();
    TCustomQnConnection::Terminate();
}

bool TQnConnectionThread::Authenticated() {
    std::lock_guard<TCriticalSection> g(FClientConnectedLock);
    return FAuthenticated;
}

bool TQnConnectionThread::ClientConnected() {
    std::lock_guard<TCriticalSection> g(FClientConnectedLock);
    return FClientConnected;
}

int32_t TQnConnectionThread::PendingClientConnects() {
    std::lock_guard<TCriticalSection> g(FClientConnectedLock);
    return FClientConnectReqCnt;
}

std::string TQnConnectionThread::GetConnectionLog() {
    std::lock_guard<std::mutex> g(FLogLock);
    return FConnectionLog;
}

void TQnConnectionThread::LogLine(const std::string& Line) {
    std::string log;
    {
        std::lock_guard<std::mutex> g(FLogLock);
        FConnectionLog += Line + CRLF;
        log = FConnectionLog;
    }
    // The owner gets a copy after the lock is released, so its setter never runs under FLogLock.
    FOwner->SetConnectionLog(log);
}

void TQnConnectionThread::SyncCall(const std::function<void()>& Call) {
    // Call is captured by reference, and callers pass lambdas that refer to their own locals, so
    // this relies on Synchronize returning only when the call is done. The flag is cleared on the
    // exception path as well.
    Synchronize([this, &Call] {
        FInMainThreadCall = true;
        try {
            Call();
        } catch (...) {
            FInMainThreadCall = false;
            throw;
        }
        FInMainThreadCall = false;
    });
}

void TQnConnectionThread::PostToWnd(int32_t Message) {
    const auto dispatcher = GetDispatcher();
    // The posted message holds its own reference to the window, so it can still run after this
    // thread object is gone.
    std::shared_ptr<TWnd> wnd = FWnd;
    if (dispatcher && !dispatcher->IsUIThread())
        dispatcher->Post([wnd, Message] { wnd->WndProc(Message); });
    else
        wnd->WndProc(Message);
}

void TQnConnectionThread::Sync_OutConnectProgress(TqnConnectEvent Event) {
    SyncCall([this, Event] {
        if (FOwner->OnConnection) FOwner->OnConnection(FOwner, Event);
    });
}

void TQnConnectionThread::Sync_OutErrorCode(int32_t ErrorCode) {
    SyncCall([this, ErrorCode] {
        if (FOwner->OnError) FOwner->OnError(FOwner, ErrorCode);
    });
}

void TQnConnectionThread::Sync_OutDisconnected() {
    SyncCall([this] {
        {
            std::lock_guard<std::mutex> g(FWnd->Lock);
            // Cleared before the handler runs, so notifications still waiting in the queue are
            // dropped once the owner has been told of the end.
            FWnd->Alive = false;
        }
        if (FOwner->OnDisconnected) FOwner->OnDisconnected(FOwner);
    });
}

void TQnConnectionThread::Sync_ClientConnected() {
    SyncCall([this] {
        if (FOwner->OnClientConnected) FOwner->OnClientConnected(FOwner);
    });
}

void TQnConnectionThread::Sync_ClientDisconnected() {
    SyncCall([this] {
        if (FOwner->OnClientDisconnected) FOwner->OnClientDisconnected(FOwner);
    });
}

void TQnConnectionThread::OnSocketConnecting(TProxySocketConnectEvent Event) {
    // Socket event 0 becomes connect event 1, and so on, so the two enumerations must keep the
    // same order.
    Sync_OutConnectProgress(static_cast<TqnConnectEvent>(static_cast<int>(Event) + 1));
}

void TQnConnectionThread::OnSocketProxyLogin(const std::string& ProxyHost, const std::string& ProxyRealm,
                                             std::string& UserName, std::string& UserPwd, bool& Remember,
                                             bool& Cancel) {
    // The handler works on copies, which go back to the socket once the call has returned. If
    // nobody is asked, only Cancel changes.
    std::string user = UserName, pwd = UserPwd;
    bool remember = Remember, cancel = Cancel;
    SyncCall([&] {
        // A connection being closed asks nobody.
        if (Terminated() || !FOwner->OnQnConnectProxyLogin) {
            cancel = true;
            return;
        }
        FOwner->OnQnConnectProxyLogin(FOwner, ProxyHost, ProxyRealm, user, pwd, remember, cancel);
        FOwner->SetAutoProxyRemember(remember);
        // The remember flag is stored either way, but name and password reach the owner's
        // automatic login only when it is set.
        if (remember) {
            FOwner->SetAutoProxyUser(user);
            FOwner->SetAutoProxyPwd(pwd);
        }
    });
    UserName = user;
    UserPwd = pwd;
    Remember = remember;
    Cancel = cancel;
}

// ---- the handshake ----

int32_t TQnConnectionThread::DoInitialize() {
    FReaderThreadId = std::this_thread::get_id();
    FConnecting = true;
    Sync_OutConnectProgress(qnceStart);
    int32_t r = GetReader().Open();
    {
        std::lock_guard<std::mutex> g(FLogLock);
        // Replaces the log with the socket's own; later lines are appended by LogLine. Log and
        // HTTP response are handed on before the result is checked, so a failed open can still be
        // examined.
        FConnectionLog = GetReader().GetConnectionLog();
    }
    FOwner->SetConnectionLog(GetConnectionLog());
    FOwner->SetHTTPResponse(GetReader().GetHTTPResponse());
    if (r != 0) return r;
    if (Terminated()) return ERROR_CANCELLED;

    Sync_OutConnectProgress(qnceGenKeys);
    // A new key pair is made for each connection. Its public half goes out in the key packet, and
    // ReadSessionKey uses the private half on the answer.
    RSAGenerateKeys(RSA_PRIME_BITS, FRSAKeys);
    std::vector<uint8_t> key(KEY_PACKET_SIZE, 0);
    PutLE16(key.data(), KEY_PACKET_VERSION_QN);
    key[2] = FUseCompression ? 1 : 0;
    // The offsets leave 17 bytes for each number: 3 to 19 for the exponent and 20 to 36 for the
    // modulus. The system fields follow from 37, and the text at 53 ends before 181, so the packet
    // needs at least that size.
    HugeWriteToBuffer(FRSAKeys.PublicKey, key.data() + 3, RSA_BLOCK_SIZE);
    HugeWriteToBuffer(FRSAKeys.Modulus, key.data() + 20, RSA_BLOCK_SIZE);
    const TKeyPacketOSInfo os = GetKeyPacketOSInfo();
    PutLE32(key.data() + 37, static_cast<uint32_t>(os.PlatformId));
    PutLE32(key.data() + 41, static_cast<uint32_t>(os.Major));
    PutLE32(key.data() + 45, static_cast<uint32_t>(os.Minor));
    PutLE32(key.data() + 49, static_cast<uint32_t>(os.Build));
    PutText(key.data() + 53, os.Extra, 128);
    auto packet = CreatePacket(ID_AUTHENTICATE, key.data(), KEY_PACKET_SIZE);
    PostPacket(packet);
    LogLine("Sending quillonade authentication request");
    return 0;
}

// Decrypts the block that starts at byte 3 of the answer and keeps its first RSA_PLAIN_BLOCK_SIZE
// bytes as the session key. KEY_ANSWER_MIN_SIZE must cover those 3 bytes plus the block. Key is
// left untouched on failure, and the copy of the private exponent is wiped on both paths.
int32_t ReadSessionKey(const uint8_t* Data, size_t Size, const TRSAKeys& Keys, std::vector<uint8_t>& Key) {
    if (Size < static_cast<size_t>(KEY_ANSWER_MIN_SIZE)) return ERROR_AUTH_BAD_KEY_PACKET;
    std::vector<uint8_t> block(Data + 3, Data + 3 + RSA_BLOCK_SIZE);
    std::vector<uint8_t> d(RSA_BLOCK_SIZE), n(RSA_BLOCK_SIZE);
    HugeWriteToBuffer(Keys.PrivatKey, d.data(), d.size());
    HugeWriteToBuffer(Keys.Modulus, n.data(), n.size());
    try {
        RSADecrypt65(block, d, n);
    } catch (const EHugeNumberError&) {
        // A block the key cannot have made.
        std::fill(d.begin(), d.end(), 0);
        return ERROR_AUTH_BAD_KEY_PACKET;
    }
    std::fill(d.begin(), d.end(), 0);
    block.resize(RSA_PLAIN_BLOCK_SIZE);
    Key = std::move(block);
    return 0;
}

int32_t TQnConnectionThread::ProcessKeyAnswer(const TObjPacket& Packet) {
    if ((Packet.Id & 0x0FFF) != ID_AUTHENTICATE) return ERROR_MUST_BE_AUTH_PACKET;
    std::vector<uint8_t> block;
    if (int32_t r = ReadSessionKey(Packet.Data.data(), Packet.Data.size(), FRSAKeys, block); r != 0) return r;
    // Must come before the login packet is posted, since that packet carries the password and is
    // to go out under the session key.
    SetOutPacketsOptions(false, FUseCompression, block);

    std::vector<uint8_t> auth(AUTH_PACKET_SIZE, 0);
    PutLE32(auth.data(), QN_CS_VERSION);
    PutText(auth.data() + 4, FOwner->GetUserName(), 20);
    PutText(auth.data() + 24, FOwner->GetUserEmail(), 80);
    PutText(auth.data() + 104, FOwner->GetUserPassword(), 16);
    PutLE32(auth.data() + 120, static_cast<uint32_t>(FOwner->GetBranchId()));
    auto packet = CreatePacket(ID_AUTHENTICATE, auth.data(), AUTH_PACKET_SIZE);
    // The local copies of password and key are wiped only now, after the calls that needed them.
    std::fill(auth.begin(), auth.end(), 0);
    std::fill(block.begin(), block.end(), 0);
    PostPacket(packet);
    // From here on DoProcessPacket gives the next handshake packet to ProcessAuthResponcePacket
    // instead of this method.
    FAuthPacketSent = true;
    Sync_OutConnectProgress(qnceAuthentication);
    return 0;
}

int32_t TQnConnectionThread::ProcessAuthResponcePacket(const TObjPacket& Packet) {
    if ((Packet.Id & 0x0FFF) != ID_AUTHENTICATE) return ERROR_MUST_BE_AUTH_PACKET;
    TQnAuthAnswer a;
    if (int32_t r = ReadAuthAnswer(Packet.Data.data(), Packet.Data.size(), a); r != 0) return r;
    FOwner->SetUserName(a.UserName);
    FOwner->SetUserEmail(a.UserEmail);
    FOwner->SetUserRights(a.UserRights);
    FOwner->SetTWUserId(a.TWUserId);
    FOwner->SetUserId(a.UserId);
    FOwner->SetConnectionIdStr(a.ConnectionIdStr);
    {
        std::lock_guard<TCriticalSection> g(FClientConnectedLock);
        // Set after the owner's fields are filled, so whoever sees Authenticated() return true
        // finds the answer's data there.
        FAuthenticated = true;
    }
    // Tells DoFinalize that the handshake is over, so it does not report qnceEnd a second time.
    FConnecting = false;
    Sync_OutConnectProgress(qnceAuthenticated);
    Sync_OutConnectProgress(qnceEnd);
    return 0;
}

// ---- the dispatch ----

int32_t TQnConnectionThread::DoProcessPacket(TObjPacket& Packet) {
    // Only the low 12 bits are the packet type; the top four are ignored here.
    const uint16_t type = Packet.Id & 0x0FFF;
    if (type == ID_ERRORCODE) {
        if (Packet.Data.size() != 4) return ERROR_BAD_PACKET_RECEIVED;
        // The peer's code becomes this method's own result, so a reported 0 counts as success.
        return LEInt32(Packet.Data.data());
    }
    if (type == ID_CHECKCONNECT) return 0;
    // Error and check packets are handled above and so are accepted during the handshake too;
    // anything else is taken as the next handshake step until login is complete.
    if (!Authenticated()) return FAuthPacketSent ? ProcessAuthResponcePacket(Packet) : ProcessKeyAnswer(Packet);
    switch (type) {
    case ID_CLIENT_CONNECT:
        return ProcessClientConnected(Packet);
    case ID_CLIENT_DISCONNECT:
        return ProcessClientDisconnected();
    case ID_CLIENTS_INFO:
        SyncCall([this] {
            if (FOwner->OnClientsInfoReceived) FOwner->OnClientsInfoReceived(FOwner);
        });
        return 0;
    case ID_QN_CLIENT_SESSIONS_LIST:
        return ProcessSessionsList(Packet);
    case ID_USER_INFO_UPDATED:
        return ProcessUserInfoList(Packet);
    case ID_FTC_INFO:
        return ProcessFTCInfo(Packet);
    default: {
        // The lock is held through the call, so the registration cannot be withdrawn while the
        // client handles the packet. Without a registered client the packet is dropped.
        std::lock_guard<TCriticalSection> g(FClientConnectedLock);
        TCustomQnClient* client = FOwner->GetQnClient();
        if (FClientConnected && client) return client->Connection_ProcessPacket(Packet);
        return 0;
    }
    }
}

int32_t TQnConnectionThread::ProcessClientConnected(const TObjPacket& Packet) {
    int32_t result = 0;
    bool raise = false;
    {
        std::lock_guard<TCriticalSection> owner(FOwner->FThreadLock);
        std::lock_guard<TCriticalSection> g(FClientConnectedLock);
        // With two registrations sent, the first answer lowers the count from 2 to 1 and is
        // ignored; the second brings it to 0 and takes effect.
        if (FClientConnectReqCnt > 0) --FClientConnectReqCnt;
        // Only the answer to the last registration sent counts.
        if (FClientConnectReqCnt > 0) return 0;
        FClientConnected = true;
        raise = true;
        TCustomQnClient* client = FOwner->GetQnClient();
        if (client)
            result = client->Connection_ClientConnected(Packet.Data.data(), static_cast<int32_t>(Packet.Data.size()));
    }
    // Raised outside both locks: SyncCall waits for the handler, and a main thread waiting for one
    // of these locks would never get to run it. The event follows even if the client returned an
    // error.
    if (raise) Sync_ClientConnected();
    return result;
}

int32_t TQnConnectionThread::ProcessClientDisconnected() {
    bool raise = false;
    {
        std::lock_guard<TCriticalSection> owner(FOwner->FThreadLock);
        std::lock_guard<TCriticalSection> g(FClientConnectedLock);
        // While a registration awaits its answer, a disconnect is taken to concern an earlier one
        // and is ignored.
        if (FClientConnectReqCnt > 0) return 0;
        if (FClientConnected) {
            FClientConnected = false;
            raise = true;
            if (TCustomQnClient* client = FOwner->GetQnClient()) client->Connection_ClientDisconnected();
        }
    }
    if (raise) Sync_ClientDisconnected();
    return 0;
}

// The answer has the same size as the login packet but its own layout. Bytes 0 to 3 and byte 124
// are not read, and the last field ends at 133 + 46 = 179, which AUTH_PACKET_SIZE must cover.
int32_t ReadAuthAnswer(const uint8_t* Data, size_t Size, TQnAuthAnswer& Answer) {
    if (Size != static_cast<size_t>(AUTH_PACKET_SIZE)) return ERROR_AUTH_BAD_PACKET;
    Answer.UserName = FieldText(Data + 4, 20);
    Answer.UserEmail = FieldText(Data + 24, 80);
    Answer.UserRights = LEInt32(Data + 120);
    Answer.TWUserId = LEInt32(Data + 125);
    Answer.UserId = LEInt32(Data + 129);
    Answer.ConnectionIdStr = FieldText(Data + 133, 46);
    return 0;
}

// The payload is a count, that many 12-byte accounts, a second count and that many 65-byte
// sessions. Two accounts and one session take 4 + 24 + 4 + 65 = 97 bytes; extra bytes at the end
// are accepted. List changes only on success.
int32_t ReadSessionsList(const uint8_t* Data, size_t Size, TSessionsList& List) {
    if (Size < 8) return ERROR_WRONG_PACKET;
    // Both counts must fit the payload before anything is read or kept.
    const int64_t n1 = LEInt32(Data);
    // The counts are held in 64 bits, so multiplying even the largest 32-bit count cannot overflow
    // and slip past the check.
    if (n1 < 0 || 4 + n1 * 12 + 4 > static_cast<int64_t>(Size)) return ERROR_WRONG_PACKET;
    const uint8_t* second = Data + 4 + n1 * 12;
    const int64_t n2 = LEInt32(second);
    if (n2 < 0 || 4 + n1 * 12 + 4 + n2 * 65 > static_cast<int64_t>(Size)) return ERROR_WRONG_PACKET;
    TSessionsList list;
    list.Accounts.resize(static_cast<size_t>(n1));
    for (int64_t i = 0; i < n1; ++i)
        for (int k = 0; k < 3; ++k) list.Accounts[i].Values[k] = LEInt32(Data + 4 + i * 12 + k * 4);
    list.Sessions.resize(static_cast<size_t>(n2));
    for (int64_t i = 0; i < n2; ++i) {
        const uint8_t* e = second + 4 + i * 65;
        TQnSessionsListSession& s = list.Sessions[i];
        s.SessionId = LEInt32(e);
        s.ClientType = LEInt32(e + 4);
        for (int k = 0; k < 3; ++k) s.Times[k] = LocalTimeAt(e + 8 + k * 8);
        // The three 8-byte times end at 31, the flags take byte 32, and the four values fill 33 to
        // 64. The values are therefore unaligned and must be read bytewise.
        s.Flags = e[32];
        for (int k = 0; k < 4; ++k) s.Values[k] = LEInt64(e + 33 + k * 8);
    }
    List = std::move(list);
    return 0;
}

int32_t ReadUserInfo(const uint8_t* Data, size_t Size, TQnUserInfo& Info) {
    if (Size != static_cast<size_t>(USER_INFO_PACKET_SIZE)) return ERROR_BAD_PACKET;
    Info.UserName = FieldText(Data, 20);
    Info.UserEmail = FieldText(Data + 20, 80);
    Info.UserPassword = FieldText(Data + 100, 16);
    Info.TWUserId = LEInt32(Data + 116);
    return 0;
}

int32_t ReadFTCInfo(const uint8_t* Data, size_t Size, TFTCAccountInfo& Info) {
    if (Size != static_cast<size_t>(FTC_INFO_PACKET_SIZE)) return ERROR_BAD_PACKET;
    Info = TFTCAccountInfo{};
    Info.GetInfoResult = LEInt32(Data);
    // With a nonzero result the other fields keep their defaults, even though the packet still has
    // its full size.
    if (Info.GetInfoResult == 0) {
        Info.DiskQuota = LEInt64(Data + 4);
        Info.RemainingDiskSpace = LEInt64(Data + 12);
        Info.ExpiresOn = LocalTimeAt(Data + 20);
    }
    return 0;
}

int32_t TQnConnectionThread::ProcessSessionsList(const TObjPacket& Packet) {
    TSessionsList list;
    if (int32_t r = ReadSessionsList(Packet.Data.data(), Packet.Data.size(), list); r != 0) return r;
    FLastSessionsList = std::move(list);
    SyncCall([this] {
        if (FOwner->OnGotSessionsList) FOwner->OnGotSessionsList(FOwner, FLastSessionsList);
    });
    return 0;
}

int32_t TQnConnectionThread::ProcessUserInfoList(const TObjPacket& Packet) {
    TQnUserInfo info;
    if (int32_t r = ReadUserInfo(Packet.Data.data(), Packet.Data.size(), info); r != 0) return r;
    FOwner->SetUserName(info.UserName);
    FOwner->SetUserEmail(info.UserEmail);
    FOwner->SetUserPassword(info.UserPassword);
    FOwner->SetTWUserId(info.TWUserId);
    // The message carries no data, so the owner is updated first and the handler reads the new
    // values from it.
    PostToWnd(WM_USER_INFO);
    return 0;
}

int32_t TQnConnectionThread::ProcessFTCInfo(const TObjPacket& Packet) {
    TFTCAccountInfo info;
    if (int32_t r = ReadFTCInfo(Packet.Data.data(), Packet.Data.size(), info); r != 0) return r;
    {
        std::lock_guard<std::mutex> g(FWnd->Lock);
        FWnd->LastFTCAccountInfo = info;
    }
    PostToWnd(WM_FTC_INFO);
    return 0;
}

// ---- registration ----

void TQnConnectionThread::DoClientConnect(int32_t ClientCSVersion, const void* Info, int32_t InfoSize,
                                          int64_t ClientType) {
    // A null Info or a negative size counts as no extra data.
    const size_t infoSize = Info ? static_cast<size_t>(std::max(InfoSize, 0)) : 0;
    std::vector<uint8_t> data;
    uint16_t id;
    // A type that fits 32 bits uses the short 12-byte header; 0x100000000 is the first to need the
    // 24-byte one. In both forms the client's info follows the header.
    if (ClientType <= 0xFFFFFFFFLL) {
        id = ID_CLIENT_CONNECT;
        data.resize(12 + infoSize);
        PutLE32(data.data(), static_cast<uint32_t>(ClientType));
        PutLE32(data.data() + 4, static_cast<uint32_t>(ClientCSVersion));
        PutLE32(data.data() + 8, ClientAppVersion());
    } else {
        id = ID_CLIENT_CONNECT_V2;
        data.resize(24 + infoSize);
        PutLE64(data.data(), static_cast<uint64_t>(ClientType));
        PutLE64(data.data() + 8, 0);
        PutLE32(data.data() + 16, static_cast<uint32_t>(ClientCSVersion));
        PutLE32(data.data() + 20, ClientAppVersion());
    }
    if (infoSize) std::memcpy(data.data() + data.size() - infoSize, Info, infoSize);
    auto packet = CreatePacket(id, data.data(), static_cast<int32_t>(data.size()));
    // Counting and posting share one lock, which ProcessClientConnected also takes, so an answer
    // cannot be handled before its request is counted.
    std::lock_guard<TCriticalSection> g(FClientConnectedLock);
    ++FClientConnectReqCnt;
    PostPacket(packet);
}

void TQnConnectionThread::DoClientDisconnect() {
    DoInStreamClosed(FFTCStreamId);
    bool was;
    {
        std::lock_guard<TCriticalSection> g(FClientConnectedLock);
        was = FClientConnected;
        FClientConnected = false;
    }
    if (was) {
        // On the reader thread the event goes through SyncCall, on the main thread the handler is
        // called directly, and on any other thread no event is raised.
        if (std::this_thread::get_id() == FReaderThreadId.load())
            Sync_ClientDisconnected();
        else if (OnMainThread() && FOwner->OnClientDisconnected)
            FOwner->OnClientDisconnected(FOwner);
    }
    DropOutStreams();
    auto packet = CreatePacket(ID_CLIENT_DISCONNECT, nullptr, 0);
    PostPacket(packet);
}

// ---- the remote-storage client ----

TQnAbstractFileTransfereClientConnection* TQnConnectionThread::CreateFTConnection() {
    std::lock_guard<TCriticalSection> g(GFTCLock);
    if (FFTConnection) return nullptr;
    TFTConnectionFactory factory;
    {
        std::lock_guard<std::mutex> f(GFactoryLock);
        // Copied out so that the factory runs without GFactoryLock, though GFTCLock stays held. A
        // null result means that a storage connection already exists or that no factory is set.
        factory = GFactory;
    }
    if (!factory) return nullptr;
    FFTConnection = factory(&GFTCLock, [this](TQnAbstractFileTransfereClientConnection* S) { OnFTCClosed(S); }, this);
    return FFTConnection;
}

void TQnConnectionThread::OnFTCClosed(TQnAbstractFileTransfereClientConnection*) {
    std::lock_guard<TCriticalSection> g(GFTCLock);
    // The connection is only forgotten here, not deleted. With the id at 0, later stream data no
    // longer goes to it.
    FFTCStreamId = 0;
    FFTConnection = nullptr;
}

int32_t TQnConnectionThread::DoSomething(bool& HaveNothingToDo) {
    HaveNothingToDo = true;
    std::lock_guard<TCriticalSection> g(GFTCLock);
    if (FFTConnection) return FFTConnection->DoBackgroundWork(HaveNothingToDo);
    return 0;
}

int32_t TQnConnectionThread::DoInStreamStart(int32_t StreamId, int32_t StreamType, const uint8_t* Info,
                                             int32_t InfoSize) {
    if (StreamType == STREAM_TYPE_FILE_TRANSFERE_CONNECTION) {
        std::lock_guard<TCriticalSection> g(GFTCLock);
        if (!FFTConnection) return 0;
        const int32_t r = FFTConnection->InStreamStart(StreamType, Info, InfoSize);
        // Remembered only if the connection accepted the stream; DoInStreamRead and
        // DoInStreamClosed use this id to tell storage data from the client's.
        if (r == 0) FFTCStreamId = StreamId;
        return r;
    }
    std::lock_guard<TCriticalSection> g(FClientConnectedLock);
    TCustomQnClient* client = FOwner->GetQnClient();
    if (FClientConnected && client) return client->Connection_InStreamStart(StreamId, StreamType, Info, InfoSize);
    return 0;
}

int32_t TQnConnectionThread::DoInStreamRead(int32_t StreamId, const uint8_t* Data, int32_t Size) {
    {
        std::lock_guard<TCriticalSection> g(GFTCLock);
        // An id of 0 means that no storage stream is open, so it must not match. The inner scope
        // releases GFTCLock before FClientConnectedLock is taken.
        if (StreamId != 0 && StreamId == FFTCStreamId)
            return FFTConnection ? FFTConnection->InStreamRead(Data, Size) : 0;
    }
    std::lock_guard<TCriticalSection> g(FClientConnectedLock);
    TCustomQnClient* client = FOwner->GetQnClient();
    if (FClientConnected && client) return client->Connection_InStreamRead(StreamId, Data, Size);
    return 0;
}

int32_t TQnConnectionThread::DoInStreamClosed(int32_t StreamId) {
    {
        std::lock_guard<TCriticalSection> g(GFTCLock);
        if (StreamId == FFTCStreamId) {
            // Callers pass FFTCStreamId without checking it, so with no storage stream open this
            // does nothing.
            if (StreamId == 0) return 0;
            const int32_t r = FFTConnection ? FFTConnection->InStreamClosed() : 0;
            FFTCStreamId = 0;
            // The connection ends with its stream, so CreateFTConnection can make a new one
            // afterwards.
            FFTConnection = nullptr;
            return r;
        }
    }
    std::lock_guard<TCriticalSection> g(FClientConnectedLock);
    TCustomQnClient* client = FOwner->GetQnClient();
    if (FClientConnected && client) return client->Connection_InStreamClosed(StreamId);
    return 0;
}

bool TQnConnectionThread::DoOutQueueIsEmpty(TQnConnectionPostThread* Sender) {
    std::lock_guard<TCriticalSection> g(FClientConnectedLock);
    TCustomQnClient* client = FOwner->GetQnClient();
    if (!FClientConnected || !client) return true;
    return client->Connection_OutQueueIsEmpty(Sender);
}

// ---- errors and the end ----

void TQnConnectionThread::DoError(int32_t ErrorCode) {
    if (IgnoreErrors) return;
    LogLine("Error: " + GetErrorString(ErrorCode) + " (" + std::to_string(ErrorCode) + ")");
    // The storage connection and the client learn of the error before the owner's handler runs,
    // and that handler is called with no lock held here.
    DoInStreamClosed(FFTCStreamId);
    {
        std::lock_guard<TCriticalSection> g(FClientConnectedLock);
        TCustomQnClient* client = FOwner->GetQnClient();
        if (FClientConnected && client) client->Connection_Error(ErrorCode);
    }
    Sync_OutErrorCode(ErrorCode);
}

void TQnConnectionThread::DoFinalize() {
    DoInStreamClosed(FFTCStreamId);
    // FConnecting is still true only if the handshake did not finish; the progress begun with
    // qnceStart is then closed here.
    if (FConnecting) Sync_OutConnectProgress(qnceEnd);
    bool raise = false;
    {
        std::lock_guard<TCriticalSection> g(FClientConnectedLock);
        if (FClientConnectReqCnt == 0 && FClientConnected) {
            FClientConnected = false;
            raise = true;
            if (TCustomQnClient* client = FOwner->GetQnClient()) client->Connection_ClientDisconnected();
        }
        FAuthenticated = false;
    }
    if (raise) Sync_ClientDisconnected();
    // Comes after the client's own disconnect event, and marks the window dead before
    // ConnectionThreadTerminated is called.
    Sync_OutDisconnected();
    FOwner->ConnectionThreadTerminated();
    GetReader().CloseSocket();
}
