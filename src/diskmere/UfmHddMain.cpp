/*
 * Ties the main window to a session client and its server connection, and puts a question to the
 * user before the base window's own close handling runs.
 */
#include "diskmere/UfmHddMain.h"

namespace diskmere {

TfmHddMain::TfmHddMain(TComponent* AOwner)
    : TfmCmnMain(AOwner),
      HDDQnClientConnection(std::make_unique<TQnClientConnection>()),
      HDDQnClient(std::make_unique<TQnClient>()) {
    WireComponents();
    OnCloseQuery = [this](TComponent* Sender, bool& CanClose) { FormCloseQuery(Sender, CanClose); };
}

// Runs while the client and its connection still exist, as members are destroyed after this body.
TfmHddMain::~TfmHddMain() { CloseSessionAndConnection(); }

void TfmHddMain::FormCloseQuery(TComponent* Sender, bool& CanClose) {
    AskClose("Close PC Partition Recovery?", CanClose);
    TfmCmnMain::FormCloseQuery(Sender, CanClose);
}

const TfmBaseFormClass& TfmHddMainClass() {
    static const TCmnMainClassOf<TfmHddMain> formClass;
    return formClass;
}

}  // namespace diskmere
