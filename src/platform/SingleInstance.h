// One running instance per user, in place of a named mutex: a lock file that
// the operating system releases when its process ends, however it ends, and
// beside it a local socket through which a later start asks the running
// instance to bring its own window forward (no process may raise another's
// window here).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Threads.h"

// Runs on the user-interface thread of the running instance; answers whether
// a top-level window of ClassName whose caption begins with CaptionPrefix was
// found (and brought forward).
using TActivateHandler = std::function<bool(const std::string& ClassName, const std::string& CaptionPrefix)>;

class TSingleInstance {
public:
    // Takes the lock of Name for this user.
    explicit TSingleInstance(const std::string& Name);
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // Another process of this user held the lock already. When the lock file
    // cannot be made at all this answers false: a start is never refused for
    // want of a lock.
    bool AlreadyExists() const { return FAlreadyExists; }

    // In the instance that holds the lock: hears activation requests and runs
    // Handler for each through the dispatcher; a request from another user
    // is refused unheard. False when the channel cannot be opened.
    bool Listen(TActivateHandler Handler);
    // In a later start: asks the running instance to bring its window
    // forward and answers its answer; false when no instance of this user
    // answers within Timeout milliseconds.
    bool RequestActivation(const std::string& ClassName, const std::string& CaptionPrefix,
                           uint32_t Timeout = 5000) const;

private:
    class TListener;

    std::string FName;
    THandle FLockFile = INVALID_HANDLE_VALUE;
    bool FAlreadyExists = false;
    std::unique_ptr<TListener> FListener;
};

// The request on the wire: the class name and the caption prefix, each as a
// 16-bit little-endian length and its bytes, nothing after them.
constexpr size_t kMaxActivationText = 1024;
std::vector<uint8_t> BuildActivationRequest(const std::string& ClassName, const std::string& CaptionPrefix);
// False for anything but one whole request with texts within the limit.
bool ParseActivationRequest(const uint8_t* Data, size_t Size, std::string& ClassName, std::string& CaptionPrefix);
