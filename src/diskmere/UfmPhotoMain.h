// The main window of UfmPhotoMain0: the session client and its server connection.
#pragma once

#include <memory>
#include <string>

#include "diskmere/UfmCmnMain.h"
#include "session/QnClient.h"

namespace diskmere {

class TfmPhotoMain : public TfmCmnMain {
public:
    explicit TfmPhotoMain(TComponent* AOwner);
    ~TfmPhotoMain() override;

    // The connection is declared first so that it outlives the client,
    // which lets go of it when it is freed.
    std::unique_ptr<TQnClientConnection> PhotoRecoveryQnClientConnection;
    std::unique_ptr<TQnPhotoRecovery> QnPhotoRecovery;

    TQnClient* GetClient() override { return QnPhotoRecovery.get(); }
    TQnClientConnection* GetConnection() override { return PhotoRecoveryQnClientConnection.get(); }
    void GetFTPSection(std::string& Name) override { Name = "PHOTOFTP"; }
    void GetTempSessionFileName(std::string& Name) override { Name = "phtemp.qnb"; }
    void GetLastSessionFileName(std::string& Name) override { Name = "phlast.qnb"; }
    void FormCloseQuery(TComponent* Sender, bool& CanClose);
};

// The class the exports make for this mode.
const TfmBaseFormClass& TfmPhotoMainClass();

}  // namespace diskmere
