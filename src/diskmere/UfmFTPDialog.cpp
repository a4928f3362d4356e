/*
 * Edits an FTP account in a modal dialog and can try it out before it is accepted. The test button
 * passes the current field values to TestFtpConnection, which builds the connection, opens it on a
 * TTestThread and meanwhile shows a small modal box. The thread stores the error text and posts a
 * message, which closes the box. The outcome lives in the thread object and is read after WaitFor,
 * so the two threads need no lock for it.
 */
#include "diskmere/UfmFTPDialog.h"

#include "diskmere/UdmCommon.h"
#include "platform/Exceptions.h"
#include "session/WinFTP.h"
#include "ui/Dialogs.h"
#include "ui/Messages.h"

namespace diskmere {

namespace {

constexpr int32_t ClientWidth = 384, ClientHeight = 296;
constexpr int32_t Margin = 12, ButtonHeight = 25;

// The text of whatever Call raised; empty when it raised nothing.
template <class F>
std::string Raised(F Call) {
    // An empty result means success to both callers, so an exception without a message has to be
    // given a text here. The last handler takes whatever is not an Exception or a std::exception,
    // which keeps it from leaving the test thread.
    try {
        Call();
    } catch (const Exception& e) {
        return e.Message().empty() ? std::string("Unknown error") : e.Message();
    } catch (const std::exception& e) {
        return *e.what() ? std::string(e.what()) : std::string("Unknown error");
    } catch (...) {
        return "Unknown error";
    }
    return {};
}

}  // namespace

TfmFTPDialog::TfmFTPDialog(TComponent* AOwner) : TfmBaseDlg(AOwner) {
    SetClientSize(ClientWidth, ClientHeight);
    TdmCommon* common = dmCommon();

    GroupBox1 = new TGroupBox(this);
    GroupBox1->SetBounds(Margin, 8, ClientWidth - 2 * Margin, 240);
    GroupBox1->SetCaption("FTP Connection  Configuration");
    GroupBox1->SetParent(this);

    // Label and Edit are references to the member pointers, so each call fills in two fields of
    // the dialog. The group box is 384 - 24 = 360 wide and an edit 360 - 116 = 244, which ends at
    // 348 and leaves 12 to the border.
    auto addRow = [&](int32_t Top, const char* Caption, TLabel*& Label, TEdit*& Edit) {
        Label = new TLabel(this);
        Label->SetBounds(12, Top + 3, 90, 13);
        Label->SetTransparent(true);
        Label->SetCaption(Caption);
        Label->SetParent(GroupBox1);
        Edit = new TEdit(this);
        Edit->SetBounds(104, Top, ClientWidth - 2 * Margin - 116, 21);
        Edit->TabStop = true;
        Edit->SetParent(GroupBox1);
    };
    addRow(24, "Host:", HostLabel, HostEdit);
    addRow(52, "User Name:", UserLabel, UserEdit);
    addRow(80, "User Password:", PwdLabel, PwdEdit);
    PwdEdit->SetPasswordChar('*');

    PassiveModeCB = new TCheckBox(this);
    PassiveModeCB->SetBounds(104, 108, ClientWidth - 2 * Margin - 116, 17);
    PassiveModeCB->SetCaption("From behind firewall (passive mode).");
    PassiveModeCB->TabStop = true;
    PassiveModeCB->SetParent(GroupBox1);

    HelpLabel = new TLabel(this);
    HelpLabel->SetAutoSize(false);
    HelpLabel->SetWordWrap(true);
    HelpLabel->SetTransparent(true);
    HelpLabel->ShowAccelChar = false;
    HelpLabel->SetBounds(12, 132, ClientWidth - 2 * Margin - 24, 60);
    HelpLabel->SetCaption(
        "Please, enter ftp host name  in the following form:  ftp://hostname[:port]/\r\n"
        "ftp://ftp.quillonade.example/\r\nftp://ftp.quillonade.example:2121/upload/");
    HelpLabel->SetParent(GroupBox1);

    NoteLabel = new TLabel(this);
    NoteLabel->SetAutoSize(false);
    NoteLabel->SetWordWrap(true);
    NoteLabel->SetTransparent(true);
    NoteLabel->SetBounds(12, 196, ClientWidth - 2 * Margin - 24, 32);
    NoteLabel->SetCaption("NOTE: Unlike connection with Quillonade Server FTP connection is not secure.");
    NoteLabel->SetParent(GroupBox1);

    // The buttons stand at 296 - 12 - 25 = 259. Ok starts at 384 - 12 - 160 - 8 = 204 and Cancel
    // at 292, 8 apart.
    const int32_t top = ClientHeight - Margin - ButtonHeight;
    TestConnectButton = new TTwButton(this);
    TestConnectButton->SetBounds(Margin, top, 120, ButtonHeight);
    TestConnectButton->SetCaption("Test Connection");
    TestConnectButton->OnClick = [this](TComponent* Sender) { TestConnectButtonClick(Sender); };
    OkButton = new TTwButton(this);
    OkButton->SetBounds(ClientWidth - Margin - 2 * 80 - 8, top, 80, ButtonHeight);
    OkButton->SetCaption("Ok");
    OkButton->SetDefault(true);
    OkButton->ModalResult = mrOk;
    CancelButton = new TTwButton(this);
    CancelButton->SetBounds(ClientWidth - Margin - 80, top, 80, ButtonHeight);
    CancelButton->SetCaption("Cancel");
    CancelButton->Cancel = true;
    CancelButton->ModalResult = mrCancel;
    for (TTwButton* button : {TestConnectButton, OkButton, CancelButton}) {
        if (common) button->SetTwStyle(common->ButtonStyle);
        button->TabStop = true;
        button->SetParent(this);
    }
    ScaleToScreen();
}

void TfmFTPDialog::TestConnectButtonClick(TComponent*) {
    TestFtpConnection(HostEdit->GetText(), UserEdit->GetText(), PwdEdit->GetText(), PassiveModeCB->GetChecked());
}

bool ShowFTPDialog(bool Edit, std::string& Host, std::string& User, bool& Passive, std::string& Password) {
    auto dialog = std::make_unique<TfmFTPDialog>(nullptr);
    dialog->SetCaption(Edit ? "Edit" : "Add");
    dialog->HostEdit->SetText(Host);
    dialog->UserEdit->SetText(User);
    dialog->PwdEdit->SetText(Password);
    dialog->PassiveModeCB->SetChecked(Passive);
    // Any other result leaves the caller's four variables as they were.
    if (dialog->ShowModal() != mrOk) return false;
    Host = dialog->HostEdit->GetText();
    User = dialog->UserEdit->GetText();
    Password = dialog->PwdEdit->GetText();
    Passive = dialog->PassiveModeCB->GetChecked();
    return true;
}

TfmTestConnectDlg::TfmTestConnectDlg(TComponent* AOwner) : TfmBaseDlg(AOwner) {
    SetCaption("Testing Connection");
    SetClientSize(260, 88);
    InfoLabel = new TLabel(this);
    InfoLabel->SetBounds(Margin, 16, 236, 13);
    InfoLabel->SetTransparent(true);
    InfoLabel->SetCaption("Connecting to FTP Host...");
    InfoLabel->SetParent(this);
    CancelButton = new TTwButton(this);
    CancelButton->SetBounds((260 - 80) / 2, 88 - Margin - ButtonHeight, 80, ButtonHeight);
    CancelButton->SetCaption("Cancel");
    CancelButton->Cancel = true;
    CancelButton->ModalResult = mrCancel;
    if (TdmCommon* common = dmCommon()) CancelButton->SetTwStyle(common->ButtonStyle);
    CancelButton->SetParent(this);
    ScaleToScreen();
}

void TfmTestConnectDlg::Dispatch(TMessage& Message) {
    // OK here means that the attempt has ended, not that it succeeded; TestFtpConnection asks the
    // thread which of the two it was.
    if (Message.Msg == WM_FTP_TEST_DONE) {
        ModalResult = mrOk;
        return;
    }
    TfmBaseDlg::Dispatch(Message);
}

void TTestThread::Execute() {
    // Both fields are written before the message is posted, and the exception is turned into text
    // on this thread, since it could not travel to the one that shows the box.
    FErrorText = Raised([&] { FConnection->Open(FPassive); });
    FFailed = !FErrorText.empty();
    // A dialog already gone drops the message.
    PostMessage(FWindow, WM_FTP_TEST_DONE, 0, 0);
}

void TestFtpConnection(const std::string& Host, const std::string& User, const std::string& Password, bool Passive) {
    TApplication* facade = Application();
    std::unique_ptr<TFtpConnection> connection;
    // The constructor may already raise, for instance on a host it rejects. That error is shown at
    // once, before a box or a thread exists.
    if (const std::string error = Raised([&] { connection = std::make_unique<TFtpConnection>(Host, User, Password); });
        !error.empty()) {
        facade->MessageBox(error, facade->Title, MB_OK | MB_ICONERROR);
        return;
    }
    // Freed in this order on every path: the thread (waited for), then the
    // dialog, then the connection.
    auto dialog = std::make_unique<TfmTestConnectDlg>(nullptr);
    // The thread gets the window handle before it starts, so a login that ends at once still has a
    // window to post to; the message then waits in the queue for the modal loop.
    auto thread = std::make_unique<TTestThread>(dialog->GetHandle(), Passive, connection.get());
    thread->Start();
    const TModalResult result = dialog->ShowModal();
    // Cancelled: closing the connection makes the blocked login return.
    if (result != mrOk) connection->Close();
    // Needed after a cancel too: the thread still uses the connection until Open returns. After
    // the wait its result can be read without a race.
    thread->WaitFor();
    if (result == mrOk) {
        if (thread->Failed())
            facade->MessageBox(thread->ErrorText(), "Error", MB_OK | MB_ICONERROR);
        else
            facade->MessageBox("Successfully connected.", "Result", MB_OK | MB_ICONINFORMATION);
    }
    thread.reset();
    dialog.reset();
    connection.reset();
}

}  // namespace diskmere
