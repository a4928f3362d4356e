// The lost partitions page as the main window sees it: attached to the session after it
// is shown.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "diskmere/UfrStandIn.h"
#include "rdr/QnCommonClientConnection.h"

namespace diskmere {

class TfrLostVolumes : public TfrStandIn {
public:
    explicit TfrLostVolumes(TComponent* AOwner) : TfrStandIn(AOwner, "TfrLostVolumes") {}
    void AttachClient(TQnClient* Client) { Attach(Client); }
};

}  // namespace diskmere
