// The files page as the main window sees it: attached to the session after it
// is shown, with the way to go on to saving.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "diskmere/UfrStandIn.h"
#include "rdr/QnCommonClientConnection.h"

namespace diskmere {

class TfrFiles : public TfrStandIn {
public:
    explicit TfrFiles(TComponent* AOwner) : TfrStandIn(AOwner, "TfrFiles") {}
    // The user asks to save the marked files; set by the main window.
    TNotifyEvent OnProcess;
    void AttachClient(TQnClient* Client) { Attach(Client); }
};

}  // namespace diskmere
