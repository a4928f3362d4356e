// The scan page as the main window sees it: attached to the session after it
// is shown, with every progress report of the scan.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "diskmere/UfrStandIn.h"
#include "rdr/QnCommonClientConnection.h"

namespace diskmere {

class TfrScan : public TfrProgressStandIn {
public:
    explicit TfrScan(TComponent* AOwner) : TfrProgressStandIn(AOwner, "TfrScan") {}
};

}  // namespace diskmere
