// The main window of UfmHddMain0: the session client and its server connection.
#pragma once

#include <memory>
#include <string>

#include "diskmere/UfmCmnMain.h"
#include "session/QnClient.h"

namespace diskmere {

class TfmHddMain : public TfmCmnMain {
public:
    explicit TfmHddMain(TComponent* AOwner);
    ~TfmHddMain() override;

    // The connection is declared first so that it outlives the client,
    // which lets go of it when it is freed.
    std::unique_ptr<TQnClientConnection> HDDQnClientConnection;
    std::unique_ptr<TQnClient> HDDQnClient;

    TQnClient* GetClient() override { return HDDQnClient.get(); }
    TQnClientConnection* GetConnection() override { return HDDQnClientConnection.get(); }
    void GetFTPSection(std::string& Name) override { Name = "HDDFTP"; }
    void GetTempSessionFileName(std::string& Name) override { Name = "temp.qnb"; }
    void GetLastSessionFileName(std::string& Name) override { Name = "last.qnb"; }
    void FormCloseQuery(TComponent* Sender, bool& CanClose);
};

// The class the exports make for this mode.
const TfmBaseFormClass& TfmHddMainClass();

}  // namespace diskmere
