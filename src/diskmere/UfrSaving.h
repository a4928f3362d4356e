// The saving page as the main window sees it: attached to the session after it
// is shown, with every progress report of the saving.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "diskmere/UfrStandIn.h"
#include "rdr/QnCommonClientConnection.h"

namespace diskmere {

class TfrSaving : public TfrStandIn {
public:
    explicit TfrSaving(TComponent* AOwner) : TfrStandIn(AOwner, "TfrSaving") {}
    void AttachClient(TQnClient* Client) { Attach(Client); }
    void UpdateProgress(int32_t Step, const std::string& Comment, int64_t Max, int64_t Position) {
        FProgress = {Step, Comment, Max, Position, FProgress.Count + 1};
    }
    const TStandInProgress& GetProgress() const { return FProgress; }

private:
    TStandInProgress FProgress;
};

}  // namespace diskmere
