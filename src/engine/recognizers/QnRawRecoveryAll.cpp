// Each unit's initialisation registers its recognisers once; the order of the
// calls is the order of the registry.
#include "engine/recognizers/QnRawRecoveryAll.h"

#include "engine/recognizers/OleDoc.h"
#include "engine/recognizers/QnRawRecovery.h"
#include "engine/recognizers/RCanonCRW.h"
#include "engine/recognizers/RFujiRAF.h"
#include "engine/recognizers/RISOMedia.h"
#include "engine/recognizers/RInDesign.h"
#include "engine/recognizers/RJPG.h"
#include "engine/recognizers/RMP3.h"
#include "engine/recognizers/RMinoltaMRW.h"
#include "engine/recognizers/RPPM.h"
#include "engine/recognizers/RTIFFFiles.h"
#include "engine/recognizers/RWinRar.h"
#include "engine/recognizers/RX3F.h"

// Fills the registry by running the units one after another, called from EnsureUnitsInitialized
// under its once-flag, while a thread-local flag makes nested calls to that function return at
// once.
void InitializeAllRecognizers() {
    // Creates the index that AddToRegistry uses without a null check, so it precedes the other
    // units.
    InitializeQnRawRecovery();
    InitializeRWinRar();
    InitializeRMP3();
    InitializeOleDoc();
    // Descriptions must be unique across units: RegisterRawFileChecker raises on a duplicate, and
    // an exception skips the remaining calls.
    InitializeRCanonCRW();
    InitializeRTIFFFiles();
    InitializeRJPG();
    InitializeRInDesign();
    InitializeRISOMedia();
    InitializeRFujiRAF();
    InitializeRMinoltaMRW();
    InitializeRPPM();
    InitializeRX3F();
}
