// The done page as the main window sees it: attached to the session after it
// is shown.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "diskmere/UfrStandIn.h"
#include "rdr/QnCommonClientConnection.h"

namespace diskmere {

class TfrDone : public TfrStandIn {
public:
    explicit TfrDone(TComponent* AOwner) : TfrStandIn(AOwner, "TfrDone") {}
    void AttachClient(TQnClient* Client) { Attach(Client); }
};

}  // namespace diskmere
