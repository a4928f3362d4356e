/*
 * Drives the host dialogs through a loaded test module: a test calls one of the module's exports,
 * the module raises an event on its container, and the handlers set by SetHostDialogEvents show
 * the dialog. The export does not return before that dialog ends, so each test posts its clicks
 * and checks with Later first and calls the export afterwards. Answers come back as the export's
 * return value and through the buffers the test passed in. The fixture borrows the first entry of
 * the global module table and puts it back after each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DialogsTestSupport.h"
#include "launcher/HostDialogEvents.h"
#include "launcher/LauncherModules.h"
#include "launcher/UfmConnection.h"
#include "launcher/UfmProxyLoginDlg.h"
#include "launcher/UfmSaveErrorDlg.h"
#include "platform/Modules.h"
#include "ui/UITestSupport.h"

namespace {

using dialogstest::Count;
using dialogstest::Later;
using dialogstest::Shown;
using namespace kestrune;

// The test module in a container whose events show the host dialogs.
class HostDialogEvents : public ::testing::Test {
protected:
    // The table entry is global, so it is saved before its file name is changed. The handlers are
    // set before LoadModule, and a failed load ends the set-up before the handle is read.
    void SetUp() override {
        Saved = ModulesTable[0];
        ModulesTable[0].FileName = QN_TESTMODULE;
        Host->SetBounds(0, 0, 900, 700);
        // Owned by Host and not deleted here; resetting Host in TearDown takes it down.
        Container = new TQnModuleContainer(Host.get());
        Container->SetParent(Host.get());
        Container->SetBounds(0, 0, 800, 600);
        SetHostDialogEvents(*Container);
        ASSERT_TRUE(Container->LoadModule(0));
        Handle = Container->GetContainerHandle();
    }
    // The order matters: Settle runs while the host and the container still exist, and the table
    // entry is restored only once both are gone. The last check fails any test that leaves a
    // connection window behind.
    void TearDown() override {
        qntest::Settle();
        Host.reset();
        ModulesTable[0] = Saved;
        EXPECT_EQ(kestrune::ConnectionWindow(), nullptr);
    }
    // The cast cannot be checked by the compiler, so F must match the signature the module defines
    // for that name.
    template <typename F>
    F Export(const char* Name) {
        auto f = reinterpret_cast<F>(GetProcAddress(Container->GetLibraryHandle(), Name));
        EXPECT_NE(f, nullptr) << Name;
        return f;
    }
    // The module's calls into the connection window.
    void Step(uint8_t Event) { Export<void (*)(HWND, uint8_t)>("TestConnectionStep")(Handle, Event); }
    void Close(bool Cancel) { Export<void (*)(HWND, bool)>("TestCloseConnectionProgress")(Handle, Cancel); }
    bool Error(int32_t Code, const char* Msg) {
        return Export<bool (*)(HWND, int32_t, const char*)>("TestConnectionError")(Handle, Code, Msg);
    }
    int32_t ShowProgress() { return Export<int32_t (*)(HWND)>("TestShowConnectionProgress")(Handle); }
    // The window holds either the progress view or the error view, so a null Progress() means the
    // text is in Error(). With no window it returns a marker text, which then shows up in a failed
    // comparison.
    std::string Status() {
        TfmConnection* w = kestrune::ConnectionWindow();
        if (!w) return "(no window)";
        return w->Progress() ? w->Progress()->lblStatus->GetCaption() : w->Error()->lblStatus->GetCaption();
    }

    TModuleInfo Saved;
    std::unique_ptr<TForm> Host = std::make_unique<TForm>(nullptr);
    TQnModuleContainer* Container = nullptr;
    HWND Handle = nullptr;
};

// The three runs share one name buffer, so each starts with what the run before left in it.
TEST_F(HostDialogEvents, SaveConflictOfTheModuleTakesTheEditedNameOnRetry) {
    auto saveError = Export<int32_t (*)(HWND, char16_t*, size_t, TOnErrorActions)>("TestSaveError");
    char16_t name[PluginFileNameCapacity] = u"Überweisung.pdf";
    Later([&] {
        TfmSaveErrorDlg* dialog = Shown<TfmSaveErrorDlg>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->GetCaption(), "Save Error");
        EXPECT_EQ(dialog->edPath->GetText(), "/media/backup");
        EXPECT_EQ(dialog->edName->GetText(), "Überweisung.pdf");
        EXPECT_EQ(dialog->lblSourceSizeValue->GetCaption(), "1,234,567 bytes");
        // The call below offers just Retry and Abort in its action mask, so Overwrite is disabled.
        EXPECT_FALSE(dialog->btnOverwrite->GetEnabled());
        dialog->edName->SetText("Überweisung (2).pdf");
        dialog->btnRetry->Click();
    });
    EXPECT_EQ(saveError(Handle, name, PluginFileNameCapacity, ErrorActionBit(eaRetry) | ErrorActionBit(eaAbort)), eaRetry);
    EXPECT_EQ(std::u16string(name), u"Überweisung (2).pdf");

    Later([&] {
        TfmSaveErrorDlg* dialog = Shown<TfmSaveErrorDlg>();
        ASSERT_NE(dialog, nullptr);
        dialog->edName->SetText("other.pdf");
        dialog->btnSkip->Click();
    });
    // 63 sets the low six bits of the action mask. Skip answers without writing the edited name
    // back, so the buffer still holds the name from the first Retry.
    EXPECT_EQ(saveError(Handle, name, PluginFileNameCapacity, 63), eaSkip);
    EXPECT_EQ(std::u16string(name), u"Überweisung (2).pdf");

    // The field takes no more than the module's buffer holds.
    Later([&] {
        TfmSaveErrorDlg* dialog = Shown<TfmSaveErrorDlg>();
        ASSERT_NE(dialog, nullptr);
        dialog->edName->SetText(std::string(PluginFileNameCapacity + 100, 'n'));
        dialog->btnRetry->Click();
    });
    EXPECT_EQ(saveError(Handle, name, PluginFileNameCapacity, 63), eaRetry);
    // One element of the buffer is kept for the terminating zero, hence the capacity minus one.
    EXPECT_EQ(std::u16string(name), std::u16string(PluginFileNameCapacity - 1, u'n'));
}

TEST_F(HostDialogEvents, ProxyLoginOfTheModule) {
    auto login = Export<bool (*)(HWND, char*, size_t, bool*)>("TestProxyLogin");
    char user[PluginProxyTextCapacity] = "anna";
    bool remember = false;
    Later([&] {
        TfmProxyLoginDlg* dialog = Shown<TfmProxyLoginDlg>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->GetCaption(), "Connect to proxy.local");
        EXPECT_EQ(dialog->lblRealm->GetCaption(), "Office proxy");
        dialog->edUserName->SetText("bert");
        dialog->cbRemember->SetChecked(true);
        dialog->btnCancel->Click();
    });
    // The export answers true for Cancel and false for OK. Cancel still hands back the Remember
    // box but leaves the user name alone, so "anna" stays although "bert" was typed.
    EXPECT_TRUE(login(Handle, user, sizeof user, &remember));
    EXPECT_TRUE(remember);
    EXPECT_EQ(std::string(user), "anna");

    Later([&] {
        TfmProxyLoginDlg* dialog = Shown<TfmProxyLoginDlg>();
        ASSERT_NE(dialog, nullptr);
        // The box starts checked because remember was set by the cancelled run and is passed in
        // again.
        EXPECT_TRUE(dialog->cbRemember->GetChecked());
        EXPECT_EQ(dialog->edPassword->GetText(), "module-password");
        dialog->edUserName->SetText("bert");
        dialog->btnOk->Click();
    });
    EXPECT_FALSE(login(Handle, user, sizeof user, &remember));
    EXPECT_EQ(std::string(user), "bert");

    // A hundred two-byte characters do not fit the module's 255 bytes: the
    // name comes cut before a character, never inside one.
    std::string umlauts;
    for (int i = 0; i < ProxyLoginMaxLength; ++i) umlauts += "\xC3\xBC";
    Later([&] {
        TfmProxyLoginDlg* dialog = Shown<TfmProxyLoginDlg>();
        ASSERT_NE(dialog, nullptr);
        dialog->edUserName->SetText(umlauts);
        dialog->btnOk->Click();
    });
    EXPECT_FALSE(login(Handle, user, sizeof user, &remember));
    // Each character takes two bytes, so 254 bytes are 127 whole characters, while a cut at 255
    // would keep half of the next one.
    EXPECT_EQ(std::string(user), umlauts.substr(0, 254));
}

TEST_F(HostDialogEvents, ConnectionStepsOfTheModuleShowUntilItClosesTheWindow) {
    std::vector<std::string> shown;
    // What the window shows after each step the module sends.
    auto show = Container->OnPluginConnection;
    // The original handler is kept in show and called first, so Status() reads the text that this
    // very step has set.
    Container->OnPluginConnection = [&, show](TqnConnectEvent Event) {
        show(Event);
        shown.push_back(Status());
    };
    // Runs inside the loop of the outer ShowProgress below. The inner ShowProgress is refused with
    // mrCancel at once, and Close(false) then ends the outer one with mrOk.
    Later([&] {
        // The module's connection runs while the window is open.
        EXPECT_EQ(ShowProgress(), mrCancel);
        EXPECT_EQ(Count<TfmConnection>(), 1);
        for (uint8_t event : {6, 7, 10}) Step(event);
        Close(false);
    });
    EXPECT_EQ(ShowProgress(), mrOk);
    EXPECT_EQ(shown, (std::vector<std::string>{"Connecting to Quillonade server ...", "Connected to Quillonade server ...",
                                               "Authenticated ..."}));
    EXPECT_TRUE(Container->Connected);
    EXPECT_EQ(Count<TfmConnection>(), 0);

    // The flag passed to Close picks the result: true gives mrCancel, where false gave mrOk above.
    Later([&] { Close(true); });
    EXPECT_EQ(ShowProgress(), mrCancel);
}

// An error is taken, and answered with true, only while the window is open. The texts are copied
// out inside the loop because the window is gone once ShowProgress returns.
TEST_F(HostDialogEvents, ConnectionErrorOfTheModuleNeedsTheWindow) {
    EXPECT_FALSE(Error(40035, "Connection lost"));
    std::string afterText, afterError;
    Later([&] {
        Export<void (*)(HWND, const char*)>("TestConnectionMsg")(Handle, "Looking for a proxy");
        afterText = Status();
        EXPECT_TRUE(Error(40035, "Connection lost"));
        // Also answered with true, yet the view keeps the first error, as afterError shows.
        EXPECT_TRUE(Error(10061, "Connection refused"));
        afterError = Status();
        Close(true);
    });
    EXPECT_EQ(ShowProgress(), mrCancel);
    EXPECT_EQ(afterText, "Looking for a proxy");
    EXPECT_EQ(afterError, "Connection lost (40035)");
}

}  // namespace
