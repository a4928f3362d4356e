// The FTP account dialog: host, user, password and passive mode, with a
// test of the connection in the background that the user can cancel.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "controls/TwButton.h"
#include "modulecommon/template/UfmBaseDlg.h"
#include "platform/Threads.h"
#include "ui/StdCtrls.h"

class TFtpConnection;

namespace diskmere {

// The message the test thread posts to the test dialog when it is done.
constexpr uint32_t WM_FTP_TEST_DONE = 1124;

class TfmFTPDialog : public TfmBaseDlg {
public:
    explicit TfmFTPDialog(TComponent* AOwner);

    TGroupBox* GroupBox1;
    TLabel* HostLabel;
    TEdit* HostEdit;
    TLabel* UserLabel;
    TEdit* UserEdit;
    TLabel* PwdLabel;
    TEdit* PwdEdit;
    TCheckBox* PassiveModeCB;
    TLabel* HelpLabel;
    TLabel* NoteLabel;
    TTwButton* OkButton;
    TTwButton* CancelButton;
    TTwButton* TestConnectButton;

    void TestConnectButtonClick(TComponent* Sender);
};

// Shows the dialog with the account ("Edit" or "Add" as its caption); on
// Ok the four values are written back and the answer is true.
bool ShowFTPDialog(bool Edit, std::string& Host, std::string& User, bool& Passive, std::string& Password);

// "Connecting to FTP Host..." while the test runs; closes with OK on
// WM_FTP_TEST_DONE.
class TfmTestConnectDlg : public TfmBaseDlg {
public:
    explicit TfmTestConnectDlg(TComponent* AOwner);

    TLabel* InfoLabel;
    TTwButton* CancelButton;

    void Dispatch(TMessage& Message) override;
};

// Opens the connection on its own thread and tells the dialog's window.
class TTestThread : public TThread {
public:
    TTestThread(HWND Window, bool Passive, TFtpConnection* Connection)
        : FWindow(Window), FPassive(Passive), FConnection(Connection) {}
    // Execute uses this object's members: the thread ends before they go.
    ~TTestThread() override { WaitFor(); }

    bool Failed() const { return FFailed; }
    const std::string& ErrorText() const { return FErrorText; }

protected:
    void Execute() override;

private:
    HWND FWindow;
    bool FPassive;
    TFtpConnection* FConnection;
    bool FFailed = false;
    std::string FErrorText;
};

// Tries the account and shows the outcome; Cancel in the test dialog ends
// the attempt without an outcome.
void TestFtpConnection(const std::string& Host, const std::string& User, const std::string& Password, bool Passive);

}  // namespace diskmere
