// The main of every user-interface test program: a global environment makes
// the application once, on the offscreen platform, with a virtual clock and
// scripted message boxes. Nothing of Qt starts while CTest lists the tests.
#include <gtest/gtest.h>

#include <cstdlib>

#include "UITestSupport.h"

namespace qntest {
namespace {

std::shared_ptr<TVirtualClock> GClock;
std::shared_ptr<TScriptedBoxes> GBoxes;
std::shared_ptr<TScriptedFileDialogs> GFileDialogs;

class TUIEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        GClock = std::make_shared<TVirtualClock>();
        GBoxes = std::make_shared<TScriptedBoxes>();
        SetUIClock(GClock);
        SetMessageBoxService(GBoxes);
        GFileDialogs = std::make_shared<TScriptedFileDialogs>();
        SetFileDialogService(GFileDialogs);
        Application()->Title = "Layer tests";
        Application()->Initialize();
        Screen()->PixelsPerInch = 96;
    }
    void TearDown() override {
        Application()->ProcessMessages();
        TApplication::Shutdown();
        SetMessageBoxService(nullptr);
        SetFileDialogService(nullptr);
    }
};

}  // namespace

TVirtualClock& Clock() { return *GClock; }
TScriptedBoxes& Boxes() { return *GBoxes; }
TScriptedFileDialogs& FileDialogs() { return *GFileDialogs; }

void RestoreTestServices() {
    SetUIClock(GClock);
    SetMessageBoxService(GBoxes);
    SetFileDialogService(GFileDialogs);
}

void Settle() {
    Application()->ProcessMessages();
    GBoxes->Answers.clear();
    GBoxes->Shown.clear();
}

}  // namespace qntest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new qntest::TUIEnvironment);
    return RUN_ALL_TESTS();
}
