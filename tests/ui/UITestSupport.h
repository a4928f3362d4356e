// What the user-interface tests share: the application the test environment
// made (offscreen, virtual clock, scripted boxes) and short ways to reach it.
#pragma once

#include <memory>

#include "ui/Dialogs.h"
#include "ui/FileDialogs.h"
#include "ui/Forms.h"
#include "ui/UIClock.h"

namespace qntest {

TVirtualClock& Clock();
TScriptedBoxes& Boxes();
TScriptedFileDialogs& FileDialogs();
// Runs the loop until nothing waits; clears the box log and answers.
void Settle();
// Puts the virtual clock and the scripted boxes back after a test used its own.
void RestoreTestServices();

}  // namespace qntest
