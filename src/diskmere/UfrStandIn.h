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

// The last progress report a page got.
struct TStandInProgress {
    int32_t Step = 0;
    std::string Comment;
    int64_t Max = 0;
    int64_t Position = 0;
    int32_t Count = 0;
};

}  // namespace diskmere
