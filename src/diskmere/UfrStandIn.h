// What a page that is not built yet shows: its class name and the job
// position it was attached at. The pages that stand in this way keep the
// interface the main window uses, so the window does not change when the
// page itself arrives.
#pragma once

#include <cstdint>
#include <string>

#include "diskmere/UfrBaseFrame.h"
#include "ui/StdCtrls.h"

class TQnClient;

namespace diskmere {

class TfrStandIn : public TfrBaseFrame {
public:
    TfrStandIn(TComponent* AOwner, const char* ClassName);

    TLabel* NameLabel;
    TQnClient* GetClient() const { return FClient; }
    int32_t GetAttachedAt() const { return FAttachedAt; }

protected:
    // Keeps the client and shows the class name with the client's position.
    void Attach(TQnClient* Client);

private:
    std::string FClassName;
    TQnClient* FClient = nullptr;
    int32_t FAttachedAt = -1;
};

// The last progress report a page got, and how many it got.
struct TStandInProgress {
    int32_t Step = 0;
    std::string Comment;
    int64_t Max = 0;
    int64_t Position = 0;
    int32_t Count = 0;
};

// A page that shows the session's progress reports.
class TfrProgressStandIn : public TfrStandIn {
public:
    using TfrStandIn::TfrStandIn;
    void AttachClient(TQnClient* Client) { Attach(Client); }
    void UpdateProgress(int32_t Step, const std::string& Comment, int64_t Max, int64_t Position) {
        FProgress = {Step, Comment, Max, Position, FProgress.Count + 1};
    }
    const TStandInProgress& GetProgress() const { return FProgress; }

private:
    TStandInProgress FProgress;
};

}  // namespace diskmere
