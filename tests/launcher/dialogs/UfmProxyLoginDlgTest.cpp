/*
 * Checks the proxy login dialog from its first display to the values it hands back. Run queues the
 * test's steps, then calls ShowProxyLoginDlg, which works directly on the fixture's User, Password
 * and Remember. Tests set these before Run and compare them after it, because confirming and
 * cancelling write back different parts.
 */
#include <gtest/gtest.h>

#include <string>

#include "DialogsTestSupport.h"
#include "launcher/UfmProxyLoginDlg.h"
#include "ui/Grab.h"
#include "ui/UITestSupport.h"

namespace {

using dialogstest::Later;
using dialogstest::Shown;
using kestrune::ShowProxyLoginDlg;
using kestrune::TfmProxyLoginDlg;

class ProxyLoginDlg : public ::testing::Test {
protected:
    void TearDown() override { qntest::Settle(); }

    bool Run(const std::function<void(TfmProxyLoginDlg*)>& Act) {
        Later([&] {
            TfmProxyLoginDlg* dialog = Shown<TfmProxyLoginDlg>();
            ASSERT_NE(dialog, nullptr);
            Act(dialog);
            // Ends the modal call for tests that only look at the dialog; without a result it
            // would keep waiting.
            if (dialog->ModalResult == mrNone) dialog->ModalResult = mrCancel;
        });
        return ShowProxyLoginDlg("proxy.local", "Office proxy", User, Password, Remember);
    }
    std::string User = "anna", Password = "secret";
    bool Remember = false;
};

TEST_F(ProxyLoginDlg, ShowsTheRequestWithThePasswordMasked) {
    Run([&](TfmProxyLoginDlg* dialog) {
        EXPECT_EQ(dialog->GetCaption(), "Connect to proxy.local");
        EXPECT_EQ(dialog->lblRealm->GetCaption(), "Office proxy");
        EXPECT_EQ(dialog->edUserName->GetText(), "anna");
        EXPECT_EQ(dialog->edPassword->GetText(), "secret");
        // One star for each of the six letters of "secret", while GetText still returns the plain
        // text.
        EXPECT_EQ(dialog->edPassword->DisplayText(), "******");
        EXPECT_FALSE(dialog->cbRemember->GetChecked());
        EXPECT_EQ(dialog->cbRemember->GetCaption(), "&Remember login and password.");
        EXPECT_TRUE(dialog->btnOk->GetDefault());
        EXPECT_TRUE(dialog->btnCancel->Cancel);
    });
}

// Remember is written back even on Cancel, unlike the name and the password, so callers must not
// take a changed box for a confirmed login.
TEST_F(ProxyLoginDlg, CancelledKeepsTheCredentialsButTakesTheBox) {
    const bool confirmed = Run([&](TfmProxyLoginDlg* dialog) {
        dialog->edUserName->SetText("bert");
        dialog->edPassword->SetText("other");
        dialog->cbRemember->SetChecked(true);
        dialog->edUserName->SetFocus();
        PressKey(dialog->edUserName, VK_ESCAPE);
    });
    EXPECT_FALSE(confirmed);
    EXPECT_TRUE(Remember);
    EXPECT_EQ(User, "anna");
    EXPECT_EQ(Password, "secret");
}

TEST_F(ProxyLoginDlg, ConfirmedReturnsTheFields) {
    // Starts ticked and is unticked in the dialog, the opposite direction to the cancelled case.
    Remember = true;
    const bool confirmed = Run([&](TfmProxyLoginDlg* dialog) {
        EXPECT_TRUE(dialog->cbRemember->GetChecked());
        dialog->edUserName->SetText("bert");
        dialog->edPassword->SetText("other");
        dialog->cbRemember->SetChecked(false);
        dialog->btnOk->Click();
    });
    EXPECT_TRUE(confirmed);
    EXPECT_FALSE(Remember);
    EXPECT_EQ(User, "bert");
    EXPECT_EQ(Password, "other");
}

TEST_F(ProxyLoginDlg, FieldsTakeAHundredCharacters) {
    // Both start empty so that the 101 key presses alone reach the limit; the last one must be
    // dropped.
    User.clear();
    Password.clear();
    Run([&](TfmProxyLoginDlg* dialog) {
        for (TEdit* edit : {dialog->edUserName, dialog->edPassword}) {
            edit->SetFocus();
            for (int i = 0; i < 101; ++i) PressKey(edit, 'A');
        }
        dialog->btnOk->Click();
    });
    EXPECT_EQ(User, std::string(100, 'a'));
    EXPECT_EQ(Password, std::string(100, 'a'));
}

}  // namespace
