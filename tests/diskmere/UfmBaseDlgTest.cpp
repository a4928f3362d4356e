// The module dialogs' base: the application's system commands go on to the
// window that owns the module's windows, and a released dialog goes after
// the running handler.
#include <gtest/gtest.h>

#include <vector>

#include "../ui/UITestSupport.h"
#include "modulecommon/template/UfmBaseDlg.h"
#include "ui/Messages.h"

namespace {

TEST(BaseDlg, SystemCommandsGoOnToTheOwnerWindow) {
    qntest::Settle();
    auto* dialog = new TfmBaseDlg(nullptr);
    std::vector<TMessage> seen;
    int32_t answer = 1;
    HWND owner = AllocateHWnd([&](TMessage& M) {
        seen.push_back(M);
        M.Result = answer;
    });
    const HWND ownerWas = Application()->OwnerWindow;
    TMessage command{0x0112, 0xF020, 7, 0};
    const LPARAM at = reinterpret_cast<LPARAM>(&command);
    // No owner window: nobody takes it.
    Application()->OwnerWindow = nullptr;
    EXPECT_EQ(SendMessage(dialog->GetHandle(), CM_APPSYSCOMMAND, 0, at), 0);
    Application()->OwnerWindow = owner;
    EXPECT_EQ(SendMessage(dialog->GetHandle(), CM_APPSYSCOMMAND, 0, at), 1);
    answer = 0;
    EXPECT_EQ(SendMessage(dialog->GetHandle(), CM_APPSYSCOMMAND, 0, at), 0);
    EXPECT_EQ(SendMessage(dialog->GetHandle(), CM_APPSYSCOMMAND, 0, 0), 0);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Msg, 0x0112u);
    EXPECT_EQ(seen[0].WParam, 0xF020u);
    EXPECT_EQ(seen[0].LParam, 7);
    Application()->OwnerWindow = ownerWas;

    // Released: still there until the loop runs, then gone.
    bool destroyed = false;
    dialog->OnDestroy = [&](TComponent*) { destroyed = true; };
    dialog->Release();
    EXPECT_FALSE(destroyed);
    qntest::Settle();
    EXPECT_TRUE(destroyed);
    DeallocateHWnd(owner);
}

}  // namespace
