// A client of the test recovery server for the remote-storage tests: the
// session client it registers, and the way from a connection to the
// server's remote storage.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/Dispatcher.h"
#include "rdr/QnCommonClientConnection.h"
#include "rdr/QnConnectionThread.h"

namespace qntest {

class TTestClient : public TCustomQnClient {
public:
    ~TTestClient() override { SetConnection(nullptr); }
    int32_t Connection_ClientConnected(const void*, int32_t) override {
        Registered = true;
        return 0;
    }
    void Connection_ClientDisconnected() override {}
    int32_t Connection_InStreamStart(int32_t, int32_t, const void*, int32_t) override { return 0; }
    int32_t Connection_InStreamRead(int32_t, const void*, int32_t) override { return 0; }
    int32_t Connection_InStreamClosed(int32_t) override { return 0; }
    int32_t Connection_ProcessPacket(TObjPacket&) override { return 0; }
    void Connection_Error(int32_t) override {}
    void Connection_Exception(const std::exception&) override {}
    std::atomic<bool> Registered{false};
};

// Serves the user interface's queue until Done holds; false after Limit
// seconds, which only guard against a hang.
inline bool PumpUntil(TQueueDispatcher& UI, const std::function<bool()>& Done, int Limit) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(Limit);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        UI.ProcessPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    UI.ProcessPending();
    return true;
}

// Runs Call on a worker thread, as the session worker makes its calls,
// while this thread serves the user interface; false when it did not end
// within Limit seconds.
inline bool RunOnWorker(TQueueDispatcher& UI, const std::function<void()>& Call, int Limit) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        Call();
        done = true;
    });
    const bool ended = PumpUntil(UI, [&] { return done.load(); }, Limit);
    worker.join();
    return ended;
}

// Connects C to the server on Port as its default account, registers Client
// and answers the connection's remote storage client, not yet opened;
// nullptr on failure. Pump serves the user interface until its condition holds.
inline TQnAbstractFileTransfereClientConnection* ConnectRemoteStorage(
    TQnClientConnection& C, int Port, TTestClient& Client, const std::function<bool(std::function<bool()>)>& Pump) {
    C.SetHost("127.0.0.1");
    C.SetPort(Port);
    C.SetAutoProxy(false);
    C.SetUserName("user");
    C.SetUserEmail("user@example.com");
    C.SetUserPassword("password");
    Client.Registered = false;
    C.SetQnClient(&Client);
    C.Open();
    if (!Pump([&] { return C.GetAuthenticated() || !C.GetActive(); }) || !C.GetAuthenticated()) return nullptr;
    if (!Client.DoClientConnect(1, 4, 0, nullptr)) return nullptr;
    if (!Pump([&] { return Client.Registered.load(); })) return nullptr;
    TQnAbstractFileTransfereClientConnection* ftc = nullptr;
    if (C.OpenFTConnection(ftc) != 0) return nullptr;
    return ftc;
}

}  // namespace qntest
