/*
 * Gives the common main window its own session client and server connection, and adds a closing
 * question.
 */
#include "diskmere/UfmMacMain.h"

namespace diskmere {

TfmMacMain::TfmMacMain(TComponent* AOwner)
    : TfmCmnMain(AOwner),
      MacRecoveryQnClientConnection(std::make_unique<TQnClientConnection>()),
      QnMacRecovery(std::make_unique<TQnMacRecovery>()) {
    WireComponents();
    OnCloseQuery = [this](TComponent* Sender, bool& CanClose) { FormCloseQuery(Sender, CanClose); };
}

// The session is closed in the body because the client and the connection are destroyed as soon as
// it ends.
TfmMacMain::~TfmMacMain() { CloseSessionAndConnection(); }

void TfmMacMain::FormCloseQuery(TComponent* Sender, bool& CanClose) {
    AskClose("Close Mac Partition Recovery?", CanClose);
    TfmCmnMain::FormCloseQuery(Sender, CanClose);
}

const TfmBaseFormClass& TfmMacMainClass() {
    static const TCmnMainClassOf<TfmMacMain> formClass;
    return formClass;
}

}  // namespace diskmere
