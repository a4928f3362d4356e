/*
 * Wires the undelete client and its server connection into the shared main window, whose close
 * query and error handling it extends with a close question and a special answer for disks that
 * need a full scan.
 */
#include "diskmere/UfmFRMain.h"

#include "rdr/QnErrors.h"

namespace diskmere {

TfmFRMain::TfmFRMain(TComponent* AOwner)
    : TfmCmnMain(AOwner),
      FileRecoveryQnClientConnection(std::make_unique<TQnClientConnection>()),
      QnGUndelete(std::make_unique<TQnGUndelete>()) {
    WireComponents();
    QnGUndelete->OnError = [this](TQnClient* Sender, int32_t Code) { QnGUndeleteError(Sender, Code); };
    OnCloseQuery = [this](TComponent* Sender, bool& CanClose) { FormCloseQuery(Sender, CanClose); };
}

// Closing happens here while both members still exist and GetClient still answers for this class;
// in the base destructor neither would hold.
TfmFRMain::~TfmFRMain() { CloseSessionAndConnection(); }

void TfmFRMain::FormCloseQuery(TComponent* Sender, bool& CanClose) {
    AskClose("Close File Undelete?", CanClose);
    TfmCmnMain::FormCloseQuery(Sender, CanClose);
}

void TfmFRMain::QnGUndeleteError(TQnClient* Sender, int32_t ErrorCode) {
    if (!Live()) return;
    if (ErrorCode == ERROR_DRIVE_NEED_FULL_SCAN)
        ErrorBox("File Undelete was unable to scan this disk, use Partition Recovery instead.");
    else
        QnClientError(Sender, ErrorCode);
}

const TfmBaseFormClass& TfmFRMainClass() {
    static const TCmnMainClassOf<TfmFRMain> formClass;
    return formClass;
}

}  // namespace diskmere
