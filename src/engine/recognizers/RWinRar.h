// The WinRAR archive recogniser.
#pragma once

#include "engine/recognizers/QnRawRecoveryCheckers.h"

QN_DECLARE_SIMPLE_CHECKER(TRARChecker, TRawFileChecker);

// The initialisation of this unit: registers its recogniser once.
void InitializeRWinRar();
