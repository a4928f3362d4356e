// The destination page as the main window sees it: attached to the session after it
// is shown, with the remote-storage account and the ini section of the FTP destination.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "diskmere/UfrStandIn.h"
#include "rdr/QnCommonClientConnection.h"

namespace diskmere {

class TfrPath : public TfrStandIn {
public:
    explicit TfrPath(TComponent* AOwner) : TfrStandIn(AOwner, "TfrPath") {}
    void AttachClient(TQnClient* Client, const TFTCAccountInfo& AccountInfo, const std::string& FTPSection) {
        FFTPSection = FTPSection;
        UpdateAccountInfo(AccountInfo);
        Attach(Client);
    }
    void UpdateAccountInfo(const TFTCAccountInfo& AccountInfo) { FAccountInfo = AccountInfo; }
    const TFTCAccountInfo& GetAccountInfo() const { return FAccountInfo; }
    const std::string& GetFTPSection() const { return FFTPSection; }

private:
    TFTCAccountInfo FAccountInfo;
    std::string FFTPSection;
};

}  // namespace diskmere
