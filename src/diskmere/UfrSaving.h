// The saving page as the main window sees it: attached to the session after it
// is shown, with every progress report of the saving.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "diskmere/UfrStandIn.h"
#include "rdr/QnCommonClientConnection.h"

namespace diskmere {

class TfrSaving : public TfrProgressStandIn {
public:
    explicit TfrSaving(TComponent* AOwner) : TfrProgressStandIn(AOwner, "TfrSaving") {}
};

}  // namespace diskmere
