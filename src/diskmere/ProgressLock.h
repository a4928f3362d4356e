// Holds a session client's progress lock for a scope, so that the worker
// cannot move the progress on while a page reads it or asks the user.
#pragma once

namespace diskmere {

template <class TClient>
class TProgressLock {
public:
    explicit TProgressLock(TClient* Client) : FClient(Client) { FClient->LockProgress(); }
    ~TProgressLock() { FClient->UnlockProgress(); }
    TProgressLock(const TProgressLock&) = delete;
    TProgressLock& operator=(const TProgressLock&) = delete;

private:
    TClient* FClient;
};

}  // namespace diskmere
