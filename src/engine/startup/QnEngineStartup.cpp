#include "engine/startup/QnEngineStartup.h"

#include "engine/base/QnBaseClasses.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/files/QnFilesNodes.h"
#include "engine/images/QnDiskCopy.h"
#include "engine/raid/QnRAIDReconstruction.h"
#include "engine/recognizers/QnRawRecoveryAll.h"

void InitializeEngineClasses() {
    // One line per library, in the libraries' order; a new library adds its
    // call here.
    RegisterBaseClasses();
    RegisterDrivesClasses();
    RegisterImagesClasses();
    RegisterRAIDClasses();
    RegisterFileTreeClasses();
    InitializeAllRecognizers();
}
