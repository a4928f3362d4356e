// The FTP account dialog, and the test of an account against a real FTP
// server on loopback (tools/ftp_test_server.py) and against a socket that
// accepts and never answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "FtpTestServer.h"
#include "ModuleDialogsTestSupport.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UfmFTPDialog.h"
#include "support/TestSupport.h"
#include "ui/Dialogs.h"

using namespace diskmere;
namespace fs = std::filesystem;

namespace {

// One TdmCommon serves the whole suite, while the folder and the server are new for each test.
class FTPDialog : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Common = new TdmCommon(nullptr); }
    static void TearDownTestSuite() {
        delete Common;
        Common = nullptr;
    }
    void TearDown() override {
        // Runs after every test, also after those that skipped or never started the server.
        StopServer();
        qntest::RestoreTestServices();
        qntest::Settle();
    }

    // tools/ftp_test_server.py serving a folder of the test to user "a b"
    // with password "p@ss:1"; false when pyftpdlib is not here.
    bool Serve() { return Server.Start(Dir.Path(), "a b", "p@ss:1"); }
    void StopServer() { Server.Stop(); }
    std::string Host() const { return Server.Url(); }

    static inline TdmCommon* Common = nullptr;
    // Declared before Server, so it is destroyed after it and the folder outlasts the server that
    // uses it.
    qntest::TempDir Dir;
    diskmeretest::TFtpTestServer Server;
};

TEST_F(FTPDialog, ShowsTheAccountAndWritesItBackOnOk) {
    std::string host = "ftp://h/", user = "u", password = "p";
    bool passive = true;
    diskmeretest::WhileShown<TfmFTPDialog>([](TfmFTPDialog* d) {
        EXPECT_EQ(d->GetCaption(), "Edit");
        EXPECT_EQ(d->HostEdit->GetText(), "ftp://h/");
        EXPECT_EQ(d->UserEdit->GetText(), "u");
        EXPECT_EQ(d->PwdEdit->GetText(), "p");
        EXPECT_EQ(d->PwdEdit->GetPasswordChar(), '*');
        EXPECT_TRUE(d->PassiveModeCB->GetChecked());
        // The caption has two spaces before its last word, and the comparison is exact.
        EXPECT_EQ(d->GroupBox1->GetCaption(), "FTP Connection  Configuration");
        EXPECT_TRUE(d->OkButton->GetDefault());
        EXPECT_TRUE(d->CancelButton->Cancel);
        diskmeretest::ExpectDialogWindow(d, "ftp-dialog", 4, d->GetClientHeight() - 4);
        // The masked password shows no "p" but stars: the edit is not empty
        // and draws text in its dark colour somewhere.
        d->HostEdit->SetText("ftp://other:2121/up/");
        d->UserEdit->SetText("v");
        d->PwdEdit->SetText("q");
        d->PassiveModeCB->SetChecked(false);
        ClickControl(d->OkButton, 10, 10);
    });
    // The account is passed by reference and rewritten on Ok. Note the order: passive comes before
    // password. The first argument picks the caption, true for Edit and false for Add.
    ASSERT_TRUE(ShowFTPDialog(true, host, user, passive, password));
    EXPECT_EQ(host, "ftp://other:2121/up/");
    EXPECT_EQ(user, "v");
    EXPECT_EQ(password, "q");
    EXPECT_FALSE(passive);

    // The second round starts from the values the first one wrote back. The host is edited and
    // then cancelled, so all three strings must come out as they went in.
    diskmeretest::WhileShown<TfmFTPDialog>([](TfmFTPDialog* d) {
        EXPECT_EQ(d->GetCaption(), "Add");
        d->HostEdit->SetText("changed");
        ClickControl(d->CancelButton, 10, 10);
    });
    EXPECT_FALSE(ShowFTPDialog(false, host, user, passive, password));
    EXPECT_EQ(host, "ftp://other:2121/up/");
    EXPECT_EQ(user, "v");
    EXPECT_EQ(password, "q");
}

TEST_F(FTPDialog, TheConnectionTestShowsTheServersAnswer) {
    if (!Serve()) GTEST_SKIP() << "pyftpdlib is not installed";
    // The expected text is searched for as a part of the message. For the wrong password that is
    // 530, the FTP reply code for a refused login, whatever words the server puts after it.
    struct {
        const char *User, *Password, *Caption, *Text;
    } rows[] = {
        {"a b", "p@ss:1", "Result", "Successfully connected."},
        {"a b", "wrong", "Error", "530"},
    };
    for (const auto& r : rows) {
        // Emptied for each row, so the count below is that of this one connection test.
        qntest::Boxes().Shown.clear();
        TestFtpConnection(Host(), r.User, r.Password, true);
        // An ASSERT, because the lines below index the first box and must not run when there is
        // none.
        ASSERT_EQ(qntest::Boxes().Shown.size(), 1u) << r.Password;
        EXPECT_EQ(qntest::Boxes().Shown[0].Caption, r.Caption);
        EXPECT_NE(qntest::Boxes().Shown[0].Text.find(r.Text), std::string::npos) << qntest::Boxes().Shown[0].Text;
        // The progress dialog must be gone by the time the call returns, after success and after
        // failure alike.
        EXPECT_EQ(dialogstest::Count<TfmTestConnectDlg>(), 0);
    }
    // Shown still holds the box of the last row, the refused login.
    EXPECT_NE(qntest::Boxes().Shown[0].Flags & MB_ICONERROR, 0u);

    // A host the connection cannot even be made for: its error, no dialog.
    qntest::Boxes().Shown.clear();
    bool dialogShown = false;
    // Queued before the call, so it would find the progress dialog if the call opened one and ran
    // its message loop. The flag stays false when no dialog is there.
    dialogstest::Later([&] { dialogShown = dialogstest::Shown<TfmTestConnectDlg>() != nullptr; });
    // The opening bracket is never closed, so the host part of the URL is malformed.
    TestFtpConnection("ftp://[", "u", "p", false);
    ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
    EXPECT_NE(qntest::Boxes().Shown[0].Flags & MB_ICONERROR, 0u);
    EXPECT_FALSE(qntest::Boxes().Shown[0].Text.empty());
    EXPECT_FALSE(dialogShown);
}

TEST_F(FTPDialog, CancelEndsATestThatNeverGetsAnAnswer) {
    // A server that accepts and says nothing.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    // The braces zero the port as well, which lets the system pick a free one at bind. getsockname
    // then reads back the port for the URL.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Nothing here calls accept. The system completes the connection from the backlog, so the
    // client gets connected and then waits for a greeting that never comes.
    ASSERT_EQ(listen(s, 4), 0);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string host = "ftp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";

    qntest::Boxes().Shown.clear();
    // Without this flag the test could pass with the checks in the callback never run.
    bool shown = false;
    diskmeretest::WhileShown<TfmTestConnectDlg>([&](TfmTestConnectDlg* d) {
        shown = true;
        EXPECT_EQ(d->GetCaption(), "Testing Connection");
        EXPECT_EQ(d->InfoLabel->GetCaption(), "Connecting to FTP Host...");
        // Cancel comes 200 ms after the dialog appeared, so it meets a connection attempt already
        // under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ClickControl(d->CancelButton, 10, 10);
    });
    TestFtpConnection(host, "u", "p", true);
    EXPECT_TRUE(shown);
    // Cancelling is neither success nor error, so no message box follows.
    EXPECT_TRUE(qntest::Boxes().Shown.empty());
    EXPECT_EQ(dialogstest::Count<TfmTestConnectDlg>(), 0);
    // The socket stays open until here, so the client is not cut off by the server's end while it
    // waits.
    close(s);
}

// The dialog's Test Connection button tries what the edits hold.
TEST_F(FTPDialog, TestConnectionUsesTheEdits) {
    if (!Serve()) GTEST_SKIP() << "pyftpdlib is not installed";
    std::string host = Host(), user = "a b", password = "p@ss:1";
    bool passive = true;
    qntest::Boxes().Shown.clear();
    // Calls the click handler directly while the account dialog is open. The connection test runs
    // to its end inside the callback, with the account that ShowFTPDialog put into the edits.
    diskmeretest::WhileShown<TfmFTPDialog>([](TfmFTPDialog* d) { d->TestConnectButtonClick(d->TestConnectButton); });
    // Testing the connection does not count as Ok, so the dialog still answers false.
    EXPECT_FALSE(ShowFTPDialog(true, host, user, passive, password));
    ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
    EXPECT_EQ(qntest::Boxes().Shown[0].Text, "Successfully connected.");
}

}  // namespace
