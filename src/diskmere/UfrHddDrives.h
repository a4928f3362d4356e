// The drives page as the main window sees it: attached to the session after it
// is shown, with the name of the last-session file and the way to continue that session.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "diskmere/UfrStandIn.h"
#include "rdr/QnCommonClientConnection.h"

namespace diskmere {

class TfrHddDrives : public TfrStandIn {
public:
    explicit TfrHddDrives(TComponent* AOwner) : TfrStandIn(AOwner, "TfrHddDrives") {}
    // Continues the previous recovery; set by the main window.
    std::function<void()> OnContinuePrevious;
    void AttachClient(TQnClient* Client, const std::string& LastSessionFileName) {
        FLastSessionFileName = LastSessionFileName;
        Attach(Client);
    }
    const std::string& GetLastSessionFileName() const { return FLastSessionFileName; }

private:
    std::string FLastSessionFileName;
};

}  // namespace diskmere
