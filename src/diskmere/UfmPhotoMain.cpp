/*
 * Main window for photo recovery: it owns the session client and its connection and hands both to
 * the shared base window through virtual getters.
 */
#include "diskmere/UfmPhotoMain.h"

namespace diskmere {

TfmPhotoMain::TfmPhotoMain(TComponent* AOwner)
    : TfmCmnMain(AOwner),
      PhotoRecoveryQnClientConnection(std::make_unique<TQnClientConnection>()),
      QnPhotoRecovery(std::make_unique<TQnPhotoRecovery>()) {
    WireComponents();
    OnCloseQuery = [this](TComponent* Sender, bool& CanClose) { FormCloseQuery(Sender, CanClose); };
}

// Done here rather than left to the base class, because by then both members would be gone and the
// getters would no longer resolve to this class.
TfmPhotoMain::~TfmPhotoMain() { CloseSessionAndConnection(); }

void TfmPhotoMain::FormCloseQuery(TComponent* Sender, bool& CanClose) {
    AskClose("Close Photo Recover?", CanClose);
    TfmCmnMain::FormCloseQuery(Sender, CanClose);
}

const TfmBaseFormClass& TfmPhotoMainClass() {
    static const TCmnMainClassOf<TfmPhotoMain> formClass;
    return formClass;
}

}  // namespace diskmere
