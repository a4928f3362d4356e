// The main window of UfmMacMain0: the session client and its server connection.
#pragma once

#include <memory>
#include <string>

#include "diskmere/UfmCmnMain.h"
#include "session/QnClient.h"

namespace diskmere {

class TfmMacMain : public TfmCmnMain {
public:
    explicit TfmMacMain(TComponent* AOwner);
    ~TfmMacMain() override;

    // The connection is declared first so that it outlives the client,
    // which lets go of it when it is freed.
    std::unique_ptr<TQnClientConnection> MacRecoveryQnClientConnection;
    std::unique_ptr<TQnMacRecovery> QnMacRecovery;

    TQnClient* GetClient() override { return QnMacRecovery.get(); }
    TQnClientConnection* GetConnection() override { return MacRecoveryQnClientConnection.get(); }
    void GetFTPSection(std::string& Name) override { Name = "MCFTP"; }
    void GetTempSessionFileName(std::string& Name) override { Name = "mctemp.qnb"; }
    void GetLastSessionFileName(std::string& Name) override { Name = "mclast.qnb"; }
    void FormCloseQuery(TComponent* Sender, bool& CanClose);
};

// The class the exports make for this mode.
const TfmBaseFormClass& TfmMacMainClass();

}  // namespace diskmere
