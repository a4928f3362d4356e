#include "diskmere/UfmFRMain.h"

namespace diskmere {

TfmFRMain::TfmFRMain(TComponent* AOwner)
    : TfmCmnMain(AOwner),
      FileRecoveryQnClientConnection(std::make_unique<TQnClientConnection>()),
      QnGUndelete(std::make_unique<TQnGUndelete>()) {
    WireComponents();
    OnCloseQuery = [this](TComponent* Sender, bool& CanClose) { FormCloseQuery(Sender, CanClose); };
}

TfmFRMain::~TfmFRMain() { CloseSessionAndConnection(); }

void TfmFRMain::FormCloseQuery(TComponent* Sender, bool& CanClose) {
    AskClose("Close File Undelete?", CanClose);
    TfmCmnMain::FormCloseQuery(Sender, CanClose);
}

const TfmBaseFormClass& TfmFRMainClass() {
    static const TCmnMainClassOf<TfmFRMain> formClass;
    return formClass;
}

}  // namespace diskmere
