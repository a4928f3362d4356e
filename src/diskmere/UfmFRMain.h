// The main window of UfmFRMain0: the session client and its server connection.
#pragma once

#include <memory>
#include <string>

#include "diskmere/UfmCmnMain.h"
#include "session/QnClient.h"

namespace diskmere {

class TfmFRMain : public TfmCmnMain {
public:
    explicit TfmFRMain(TComponent* AOwner);
    ~TfmFRMain() override;

    // The connection is declared first so that it outlives the client,
    // which lets go of it when it is freed.
    std::unique_ptr<TQnClientConnection> FileRecoveryQnClientConnection;
    std::unique_ptr<TQnGUndelete> QnGUndelete;

    TQnClient* GetClient() override { return QnGUndelete.get(); }
    TQnClientConnection* GetConnection() override { return FileRecoveryQnClientConnection.get(); }
    void GetFTPSection(std::string& Name) override { Name = "FRFTP"; }
    void GetTempSessionFileName(std::string& Name) override { Name = "frtemp.qnb"; }
    void GetLastSessionFileName(std::string& Name) override { Name = "frlast.qnb"; }
    void FormCloseQuery(TComponent* Sender, bool& CanClose);
    // The client's errors: a disk whose quick scan finds nothing to undelete
    // is sent to partition recovery; every other code as in every mode.
    void QnGUndeleteError(TQnClient* Sender, int32_t ErrorCode);
};

// The class the exports make for this mode.
const TfmBaseFormClass& TfmFRMainClass();

}  // namespace diskmere
