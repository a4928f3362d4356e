/*
 * Tests the connection window and the connection log through the host's own functions, without a
 * module. Run posts an action and then enters the modal loop of ShowConnectionWindow; the action
 * changes the window from inside that loop, and the result that ended it comes back to the test.
 * The log tests store a text in an ini file that the host dialog settings point to, and then open
 * the log window on it. Both fixtures let pending work settle after each test, so that nothing
 * carries over to the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "DialogsTestSupport.h"
#include "launcher/HostDialogs.h"
#include "launcher/UfmConnection.h"
#include "launcher/UfmConnectionLog.h"
#include "modulecommon/QnModulesCommon.h"
#include "platform/Shell.h"
#include "ui/Grab.h"
#include "ui/UITestSupport.h"

namespace {

using dialogstest::Count;
using dialogstest::Later;
using dialogstest::Shown;
using namespace kestrune;

// The fixture has the same name as the function that returns the open window. Inside the fixture
// and its tests the bare name means this class, so calls to the function need the kestrune::
// prefix.
class ConnectionWindow : public ::testing::Test {
protected:
    void TearDown() override {
        qntest::Settle();
        EXPECT_EQ(kestrune::ConnectionWindow(), nullptr);
    }
    // Opens the window and runs Act in its modal loop; answers its result.
    TModalResult Run(const std::function<void(TfmConnection*)>& Act) {
        // Act is captured by reference, which holds because ShowConnectionWindow returns only
        // after the loop has run the posted call.
        Later([&] {
            TfmConnection* window = kestrune::ConnectionWindow();
            ASSERT_NE(window, nullptr);
            ASSERT_EQ(Shown<TfmConnection>(), window);
            Act(window);
            // Without this the loop would go on forever when Act does not end it. An action that
            // clicked a button has already set ModalResult and keeps its own result, such as
            // mrRetry.
            if (window->ModalResult == mrNone) CloseConnectionWindow(mrAbort);
        });
        return ShowConnectionWindow();
    }
};

TEST_F(ConnectionWindow, OneWindowWithTheProgressView) {
    const TModalResult result = Run([&](TfmConnection* window) {
        EXPECT_EQ(window->GetCaption(), "Connection");
        EXPECT_EQ(window->GetWidth(), 376);
        EXPECT_EQ(window->GetHeight(), 143);
        EXPECT_EQ(window->GetBorderStyle(), bsDialog);
        EXPECT_EQ(window->GetColor(), 0xF6EEE9);
        ASSERT_NE(window->Progress(), nullptr);
        EXPECT_EQ(window->Error(), nullptr);
        EXPECT_EQ(window->Progress()->GetAlign(), alClient);
        EXPECT_EQ(window->Progress()->lblTitle->GetCaption(), "Connecting to Quillonade Server ...");
        EXPECT_EQ(window->Progress()->lblTitle->GetFont().Style, fsBold);
        // A second window is refused at once.
        EXPECT_EQ(ShowConnectionWindow(), mrCancel);
        EXPECT_EQ(Count<TfmConnection>(), 1);
        EXPECT_EQ(kestrune::ConnectionWindow(), window);
    });
    // This is the fallback of Run, so the refused second call did not end the first window.
    EXPECT_EQ(result, mrAbort);
    EXPECT_EQ(Count<TfmConnection>(), 0);
}

// The position in the list is the step number, from 0 to 10.
TEST_F(ConnectionWindow, StepsShowTheirTextsByTheLowSevenBits) {
    const std::vector<std::string> texts = {
        "Connecting ...",
        "Host lookup ...",
        "Connecting to proxy server ...",
        "Connected to proxy server ...",
        "Authentication on proxy server ...",
        "Authenticated on proxy server ...",
        "Connecting to Quillonade server ...",
        "Connected to Quillonade server ...",
        "Establishing secure connection ...",
        "Authentication ...",
        "Authenticated ...",
    };
    Run([&](TfmConnection* window) {
        TLabel* status = window->Progress()->lblStatus;
        for (int32_t event = 0; event <= 10; ++event) {
            SetConnectionStep(event);
            EXPECT_EQ(status->GetCaption(), texts[event]) << event;
        }
        SetConnectionText("Waiting for the server");
        EXPECT_EQ(status->GetCaption(), "Waiting for the server");
        // Steps from 11 to 127 have no text, tested here at both ends, and leave the current one
        // standing.
        SetConnectionStep(11);
        SetConnectionStep(127);
        EXPECT_EQ(status->GetCaption(), "Waiting for the server");
        // Bit 7 is ignored: 138 is 128 + 10 and shows the text of step 10, and 129 below shows
        // that of step 1.
        SetConnectionStep(138);
        EXPECT_EQ(status->GetCaption(), "Authenticated ...");
        SetConnectionStep(128 + 1);
        EXPECT_EQ(status->GetCaption(), "Host lookup ...");
    });
}

// The error call reports the lack of a window with false; the others return silently. The count
// shows that none of them creates a window.
TEST_F(ConnectionWindow, WithoutAWindowTheCallsDoNothing) {
    EXPECT_FALSE(ShowConnectionError(40035, "Connection lost"));
    SetConnectionStep(3);
    SetConnectionText("x");
    CloseConnectionWindow(mrOk);
    EXPECT_EQ(Count<TfmConnection>(), 0);
}

// The switch goes one way: the progress view is gone afterwards, so a pointer to it must not be
// used after the first error.
TEST_F(ConnectionWindow, AnErrorSwitchesToTheErrorViewOnce) {
    const TModalResult result = Run([&](TfmConnection* window) {
        EXPECT_TRUE(ShowConnectionError(40035, "Connection lost"));
        EXPECT_EQ(window->Progress(), nullptr);
        ASSERT_NE(window->Error(), nullptr);
        // Kept to compare later: the same pointer shows that the second error did not build a new
        // view.
        TfrConnectionError* error = window->Error();
        EXPECT_EQ(error->lblTitle->GetCaption(), "Connection Error:");
        EXPECT_EQ(error->lblStatus->GetCaption(), "Connection lost (40035)");
        EXPECT_EQ(error->GetAlign(), alClient);
        EXPECT_TRUE(error->btnRetry->GetDefault());
        // A second error, steps and texts leave the error view as it is.
        EXPECT_TRUE(ShowConnectionError(-1, "Other"));
        SetConnectionStep(10);
        SetConnectionText("x");
        EXPECT_EQ(window->Error(), error);
        EXPECT_EQ(error->lblStatus->GetCaption(), "Connection lost (40035)");
        error->btnRetry->Click();
    });
    EXPECT_EQ(result, mrRetry);
}

// Each Run opens a new window, which starts with the progress view again even after the run that
// ended in the error view.
TEST_F(ConnectionWindow, ButtonsAndClosingEndTheLoop) {
    EXPECT_EQ(Run([&](TfmConnection* window) {
                  TTwButton* cancel = window->Progress()->btnCancel;
                  cancel->Click();
                  // The button can still be read after its click, because the window lives until
                  // the action has returned to the loop.
                  EXPECT_FALSE(cancel->GetEnabled());
              }),
              mrCancel);
    EXPECT_EQ(Run([&](TfmConnection*) {
                  ShowConnectionError(1, "x");
                  kestrune::ConnectionWindow()->Error()->btnCancel->Click();
              }),
              mrCancel);
    EXPECT_EQ(Run([&](TfmConnection* window) { window->Perform(WM_CLOSE, 0, 0); }), mrCancel);
    // Closed from outside, the posted message wakes the loop.
    for (TModalResult closing : {mrCancel, mrOk}) EXPECT_EQ(Run([&](TfmConnection*) { CloseConnectionWindow(closing); }), closing);
}

class ConnectionLog : public ::testing::Test {
protected:
    // The process id in the name keeps test programs that run at the same time off each other's
    // file, and a file left from an earlier run is removed first.
    void SetUp() override {
        IniName = ::testing::TempDir() + "dialogs-" + std::to_string(getpid()) + ".ini";
        std::remove(IniName.c_str());
        HostDialogsSettings().IniFileName = IniName;
    }
    void TearDown() override {
        qntest::Settle();
        // The handler set by a test refers to that test's local variables, so it must not outlive
        // the test.
        SetShellOpenHandler(nullptr);
        HostDialogsSettings().IniFileName.clear();
        std::remove(IniName.c_str());
    }
    std::string IniName;
};

TEST_F(ConnectionLog, ShowsTheStoredLogAndMailsIt) {
    std::string log;
    for (int i = 0; i < 40; ++i) log += "10:00:0" + std::to_string(i % 10) + " step " + std::to_string(i) + " & more\n";
    log += "end";
    StoreConnectionLog(IniName, "CLOG", log);
    std::vector<std::string> opened;
    // Records the target in place of opening a mail program, and reports success.
    SetShellOpenHandler([&](const std::string& Target) {
        opened.push_back(Target);
        return true;
    });
    Later([&] {
        TfmConnectionLog* window = Shown<TfmConnectionLog>();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->GetCaption(), "Connection Log");
        EXPECT_EQ(window->GetWidth(), 428);
        EXPECT_EQ(window->GetHeight(), 378);
        EXPECT_EQ(window->Memo->GetText(), log);
        EXPECT_TRUE(window->Memo->GetReadOnly());
        EXPECT_FALSE(window->Memo->GetWordWrap());
        EXPECT_EQ(window->Memo->GetScrollBars(), ssBoth);
        // The key needs the focus to reach the memo; the text must stay the same because the memo
        // is read-only.
        window->Memo->SetFocus();
        PressKey(window->Memo, 'X');
        EXPECT_EQ(window->Memo->GetText(), log);
        // Mailing leaves the window open, so Close is needed to let ShowConnectionLog return.
        window->btnEmail->Click();
        window->btnClose->Click();
    });
    ShowConnectionLog();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "mailto:support@quillonade.example?subject=connection%20log&body=" + URLEncode(log));
    EXPECT_EQ(opened[0].find(' '), std::string::npos);
    EXPECT_EQ(opened[0].find('\n'), std::string::npos);
    // The search starts just behind the ampersand of "&body=". Another one further on would end
    // the body early and cut the log at its first " & more".
    EXPECT_EQ(opened[0].find("&", opened[0].find("&body=") + 1), std::string::npos);
}

// Two modal loops are nested here: the log window runs its own inside the click on the error
// view's button, which is itself handled in the loop of the connection window.
TEST_F(ConnectionLog, ShowLogOfTheErrorViewOpensIt) {
    StoreConnectionLog(IniName, "CLOG", "refused");
    std::string shown;
    const TModalResult result = [&] {
        Later([&] {
            ShowConnectionError(10061, "Connection refused");
            // Must be posted before the click below, which does not return until the log window is
            // closed.
            Later([&] {
                TfmConnectionLog* log = Shown<TfmConnectionLog>();
                ASSERT_NE(log, nullptr);
                shown = log->Memo->GetText();
                log->Perform(WM_CLOSE, 0, 0);
            });
            kestrune::ConnectionWindow()->Error()->btnShowLog->Click();
            // The click has returned, so the log is closed while the connection window is still
            // open and needs its own close.
            EXPECT_EQ(Shown<TfmConnectionLog>(), nullptr);
            CloseConnectionWindow(mrOk);
        });
        return ShowConnectionWindow();
    }();
    EXPECT_EQ(shown, "refused");
    EXPECT_EQ(result, mrOk);
}

}  // namespace
