// The partitions page as the main window sees it: attached to the session after it
// is shown.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "diskmere/UfrStandIn.h"
#include "rdr/QnCommonClientConnection.h"

namespace diskmere {

class TfrPartitions : public TfrStandIn {
public:
    explicit TfrPartitions(TComponent* AOwner) : TfrStandIn(AOwner, "TfrPartitions") {}
    void AttachClient(TQnClient* Client) { Attach(Client); }
};

}  // namespace diskmere
