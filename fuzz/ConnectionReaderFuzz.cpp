// Bytes from the server reach a connection's reader thread, which takes
// frames out and checks stream packets before anything is handed on: every
// input ends the reader with one error or none, and stream data is bounded.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rdr/QnConnection.h"
#include "rdr/QnErrors.h"
#include "FuzzCheck.h"

namespace {

class TFuzzConnection : public TCustomQnConnection {
public:
    using TCustomQnConnection::TCustomQnConnection;
    ~TFuzzConnection() override { StopThreads(); }
    int Errors = 0;

protected:
    int32_t DoInStreamStart(int32_t, int32_t, const uint8_t*, int32_t Size) override {
        FUZZ_CHECK(Size >= 0 && Size <= MAX_DATA_SIZE - 10);
        return 0;
    }
    int32_t DoInStreamRead(int32_t, const uint8_t*, int32_t Size) override {
        FUZZ_CHECK(Size > 0 && Size <= MAX_DATA_SIZE);
        return 0;
    }
    int32_t DoProcessPacket(TObjPacket& Packet) override {
        FUZZ_CHECK(Packet.Data.size() <= size_t(MAX_DATA_SIZE));
        return 0;
    }
    void DoError(int32_t) override { ++Errors; }
};

}  // namespace

// Input: a mode byte (bit 0: a Blowfish key is set, bit 1: the whole-frame
// mode with a key), then the bytes that arrive, after which the peer closes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 200000) return 0;
    const int mode = data[0] & 3;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    auto socket = std::make_unique<TProxyClientSocket>();
    socket->SetSocket(pair[0]);
    {
        TFuzzConnection connection(std::move(socket), 1000);
        if (mode) {
            const std::vector<uint8_t> key(16, 0x42);
            connection.SetOutPacketsOptions((mode & 2) != 0, true, key);
        }
        connection.Start();
        size_t at = 1;
        while (at < size) {
            ssize_t n = send(pair[1], data + at, size - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += size_t(n);
        }
        shutdown(pair[1], SHUT_WR);
        connection.WaitFor();
        FUZZ_CHECK(connection.Errors <= 1);
    }
    close(pair[1]);
    return 0;
}
