/*
 * An flock on a per-user file decides which process is the first instance, and an abstract Unix
 * socket carries activation requests to it from later ones. The constructor settles the lock;
 * afterwards the holder calls Listen, and a process that finds AlreadyExists true calls
 * RequestActivation. The listener thread reads a request until the sender shuts its writing side,
 * parses it and passes it through the dispatcher to the handler, whose result goes back as one
 * character. Both ends derive the socket address from the same name and check the user id of the
 * other.
 */
#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "platform/ByteOrder.h"
#include "platform/Dispatcher.h"
#include "platform/Environment.h"
#include "platform/Files.h"

namespace {

// Two texts, each behind a two-byte length: 2 * (2 + 1024) = 2052 bytes.
constexpr size_t kMaxRequest = 2 * (2 + kMaxActivationText);
constexpr int kRequestTimeout = 2000;  // ms a connected peer has to send its request

// The name as one safe file-name part, kept short enough for a socket name.
std::string SafeName(const std::string& Name) {
    std::string s;
    // Replacement works byte by byte, so "a b/c" becomes "a_b_c" and no slash can lead out of the
    // lock's folder. Names that agree after the cut and the replacement share one lock.
    for (char c : Name.substr(0, 80)) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        s += plain ? c : '_';
    }
    return s + "." + std::to_string(::getuid());
}

std::string LockFileName(const std::string& Name) {
    std::string dir = GetEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.empty() || !DirectoryExists(dir))
        dir = GetTempPath();
    else if (dir.back() != '/')
        dir += '/';
    // No separator is added here, so the folder has to end in a slash by now, GetTempPath's result
    // included.
    return dir + SafeName(Name) + ".lock";
}

// An abstract socket: no file to leave behind, gone with its process.
sockaddr_un SocketAddress(const std::string& Name, socklen_t& Length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "Quillonade." + SafeName(Name);
    // The first byte of sun_path stays zero, which marks the name as abstract. The name fits the
    // 108 bytes: 1 + 11 for the prefix + 80 + a dot + at most 10 digits of user id = 103.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // An abstract name has no terminator and ends where Length says. Passing the size of the whole
    // structure would make the trailing zeros part of the name.
    Length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

// The kernel supplies these credentials, not the peer. If they cannot be read, the peer counts as
// another user.
bool PeerIsThisUser(int Socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(Socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// Waits for Socket to become readable; false on time-out or failure.
bool WaitReadable(int Socket, int Timeout) {
    pollfd p{Socket, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, Timeout);
        // A hang-up or an error ends the wait as well; the recv that follows reports which it was.
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}


}  // namespace

std::vector<uint8_t> BuildActivationRequest(const std::string& ClassName, const std::string& CaptionPrefix) {
    std::vector<uint8_t> out;
    for (const std::string& text : {ClassName, CaptionPrefix}) {
        // The cut keeps each length within 16 bits and within what ParseActivationRequest accepts.
        // "Main" with an empty prefix gives the bytes 04 00 4D 61 69 6E 00 00.
        const std::string t = text.substr(0, kMaxActivationText);
        out.resize(out.size() + 2);
        PutLE16(out.data() + out.size() - 2, static_cast<uint16_t>(t.size()));
        out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

bool ParseActivationRequest(const uint8_t* Data, size_t Size, std::string& ClassName, std::string& CaptionPrefix) {
    size_t pos = 0;
    std::string texts[2];
    for (std::string& text : texts) {
        // pos never passes Size, because each advance is checked first, so these unsigned
        // subtractions cannot wrap.
        if (Size - pos < 2) return false;
        const size_t length = LE16(Data + pos);
        pos += 2;
        if (length > kMaxActivationText || length > Size - pos) return false;
        text.assign(reinterpret_cast<const char*>(Data + pos), length);
        pos += length;
    }
    if (pos != Size) return false;
    // The caller's strings are written only now, so a refused request leaves them as they were.
    ClassName = std::move(texts[0]);
    CaptionPrefix = std::move(texts[1]);
    return true;
}

// Hears requests on its own thread and hands each to the user-interface
// thread, one at a time.
class TSingleInstance::TListener : public TThread {
public:
    TListener(int Socket, TActivateHandler Handler) : FSocket(Socket), FHandler(std::move(Handler)) {}
    // The thread has to end here, while FSocket, FHandler and FStop still exist, and not in the
    // base destructor. Terminate comes before the event so that the woken loop sees the flag, and
    // the socket is closed only when nothing polls it any more.
    ~TListener() override {
        Terminate();
        FStop.SetEvent();
        WaitFor();
        ::close(FSocket);
    }

protected:
    void Execute() override {
        const THandle stop = FStop.Handle();
        while (!Terminated()) {
            pollfd p[2] = {{FSocket, POLLIN, 0}, {stop, POLLIN, 0}};
            // Without a descriptor for the stop event only the socket is polled, and the loop
            // wakes every 200 ms to look at Terminated.
            const int n = ::poll(p, stop == INVALID_HANDLE_VALUE ? 1 : 2, stop == INVALID_HANDLE_VALUE ? 200 : -1);
            if (n < 0 && errno != EINTR) return;
            if (Terminated()) return;
            if (n <= 0 || !(p[0].revents & POLLIN)) continue;
            const int peer = ::accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) continue;
            Serve(peer);
            ::close(peer);
        }
    }

private:
    void Serve(int Peer) {
        if (!PeerIsThisUser(Peer)) return;
        // The peer sends its request and shuts its side; what does not come
        // whole and in time is dropped.
        std::vector<uint8_t> request(kMaxRequest + 1);
        size_t size = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestTimeout);
        for (;;) {
            // The deadline covers the whole request, not each piece: if parts arrive over 1500 ms,
            // the next wait gets the remaining 500.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !WaitReadable(Peer, static_cast<int>(left.count()))) return;
            const ssize_t n = ::recv(Peer, request.data() + size, request.size() - size, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return;
            if (n == 0) break;
            size += static_cast<size_t>(n);
            // The buffer has one byte more than the largest request, so one that is too long shows
            // as 2053 bytes. It also means recv is never asked for zero bytes, whose answer of 0
            // would look like the end.
            if (size > kMaxRequest) return;
        }
        std::string className, captionPrefix;
        if (!ParseActivationRequest(request.data(), size, className, captionPrefix)) return;
        bool found = false;
        const auto dispatcher = GetDispatcher();
        // The lambda writes to locals of this call, so it relies on Send returning only after it
        // has run. Without a dispatcher or a handler the answer is '0'.
        if (dispatcher && FHandler) dispatcher->Send([&] { found = FHandler(className, captionPrefix); });
        const char answer = found ? '1' : '0';
        ::send(Peer, &answer, 1, MSG_NOSIGNAL);
    }

    const int FSocket;
    const TActivateHandler FHandler;
    TEvent FStop{true, false};
};

TSingleInstance::TSingleInstance(const std::string& Name) : FName(Name) {
    // O_NOFOLLOW refuses a symbolic link in the file's place. O_CLOEXEC keeps the descriptor out
    // of started programs, which would otherwise hold the lock on after this process ends.
    const int file = ::open(LockFileName(Name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0) return;
    // In a shared temporary folder the file must be our own.
    struct stat info {};
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        ::close(file);
        return;
    }
    if (::flock(file, LOCK_EX | LOCK_NB) == 0) {
        // The lock lasts as long as this descriptor is open, so it is kept until the destructor.
        FLockFile = file;
        return;
    }
    // Only EWOULDBLOCK means that someone else holds the lock. errno is read before close, which
    // may change it.
    FAlreadyExists = errno == EWOULDBLOCK;
    ::close(file);
}

TSingleInstance::~TSingleInstance() {
    // The listener goes before the lock, so that the next process to take the lock finds the
    // socket name free.
    FListener.reset();
    if (FLockFile != INVALID_HANDLE_VALUE) ::close(FLockFile);
}

bool TSingleInstance::Listen(TActivateHandler Handler) {
    if (FListener || FAlreadyExists) return false;
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    socklen_t length;
    const sockaddr_un address = SocketAddress(FName, length);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(s, 4) != 0) {
        ::close(s);
        return false;
    }
    // From here the listener owns the socket and closes it in its destructor.
    FListener = std::make_unique<TListener>(s, std::move(Handler));
    FListener->Start();
    return true;
}

bool TSingleInstance::RequestActivation(const std::string& ClassName, const std::string& CaptionPrefix,
                                        uint32_t Timeout) const {
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    socklen_t length;
    const sockaddr_un address = SocketAddress(FName, length);
    bool found = false;
    // Whoever holds the name must be this user: another's would learn nothing
    // of use, but must not steer the answer.
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), length) == 0 && PeerIsThisUser(s)) {
        const std::vector<uint8_t> request = BuildActivationRequest(ClassName, CaptionPrefix);
        char answer = 0;
        // The listener reads until the end of the stream, so without the shutdown it would not
        // answer. The cap on Timeout keeps the value positive as an int; poll takes a negative one
        // as no limit.
        if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
            ::shutdown(s, SHUT_WR) == 0 && WaitReadable(s, static_cast<int>(std::min<uint32_t>(Timeout, 1u << 30))) &&
            ::recv(s, &answer, 1, 0) == 1)
            found = answer == '1';
    }
    ::close(s);
    return found;
}
