/*
 * Shows a label with the given class name; Attach appends the client's job position, or -1 for a
 * null client, so the text then ends in "at -1".
 */
#include "diskmere/UfrStandIn.h"

#include "session/QnClient.h"

namespace diskmere {

TfrStandIn::TfrStandIn(TComponent* AOwner, const char* ClassName) : TfrBaseFrame(AOwner), FClassName(ClassName) {
    NameLabel = new TLabel(this);
    NameLabel->SetParent(this);
    NameLabel->SetBounds(24, 24, 400, 20);
    NameLabel->SetCaption(FClassName);
}

void TfrStandIn::Attach(TQnClient* Client) {
    FClient = Client;
    FAttachedAt = Client ? Client->GetJobPosition() : -1;
    NameLabel->SetCaption(FClassName + " at " + std::to_string(FAttachedAt));
}

}  // namespace diskmere
