#include "engine/recognizers/QnRawRecoveryAll.h"

#include "engine/recognizers/QnRawRecovery.h"
#include "engine/recognizers/RWinRar.h"

// Each unit's initialisation registers its recognisers once; the order of the
// calls is the order of the registry.
void InitializeAllRecognizers() {
    InitializeQnRawRecovery();
    InitializeRWinRar();
}
