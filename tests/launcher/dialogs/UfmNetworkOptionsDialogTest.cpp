/*
 * Checks how the network settings dialog loads a TConnectionProperties record, reacts while it is
 * open and writes the record back. The fixture's Run queues a test's steps and then opens the
 * dialog through EditNetworkSettings, so the steps work on the live controls while that call
 * waits. Properties is the shared state: tests prepare it before Run and read it afterwards,
 * together with the returned answer. The Shift key is state too and is set before Run, because the
 * server fields show only while it is held.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DialogsTestSupport.h"
#include "launcher/UfmNetworkOptionsDialog.h"
#include "ui/Grab.h"
#include "ui/Input.h"
#include "ui/UITestSupport.h"

namespace {

using dialogstest::Later;
using dialogstest::Shown;
using kestrune::EditNetworkSettings;
using kestrune::TfmNetworkOptionsDialog;

// Serves both as the starting record and as the expected value when nothing may change. Server and
// proxy fields hold different values, so a mix-up of the two shows in a comparison.
TConnectionProperties Sample() {
    TConnectionProperties p;
    p.Host = "server.example";
    p.Port = 8443;
    p.UseProxy = true;
    p.ProxyHost = "proxy.local";
    p.ProxyPort = 3128;
    p.ProxyUserName = "anna";
    p.ProxyUserPassword = "secret";
    p.UseProxyToResolveHost = true;
    p.PROXYVersion = SOCKS_5;
    p.AutoProxy = false;
    p.UserName = "customer";
    p.UseCompression = true;
    return p;
}

class NetworkOptionsDialog : public ::testing::Test {
protected:
    void TearDown() override {
        // Tests leave Shift held when they end; without the reset the next test would open the
        // dialog with the server fields shown.
        SetKeyState(VK_SHIFT, false);
        qntest::Settle();
    }
    // Opens the dialog on Properties and runs Act on it; closes it with
    // Cancel when Act leaves it open.
    bool Run(const std::function<void(TfmNetworkOptionsDialog*)>& Act) {
        // Queued before the dialog opens, because EditNetworkSettings returns only once it is
        // closed. The captured references stay valid since Run is still waiting in that call.
        Later([&] {
            TfmNetworkOptionsDialog* dialog = Shown<TfmNetworkOptionsDialog>();
            // A failed ASSERT leaves only this lambda, so Act never gets a null dialog.
            ASSERT_NE(dialog, nullptr);
            Act(dialog);
            if (dialog->ModalResult == mrNone) dialog->btnCancel->Click();
        });
        return EditNetworkSettings(Properties);
    }
    TConnectionProperties Properties = Sample();
};

TEST_F(NetworkOptionsDialog, ServerFieldsOnlyWithShiftHeld) {
    int32_t height = 0, gap = 0, groupHeight = 0;
    SetKeyState(VK_SHIFT, true);
    Run([&](TfmNetworkOptionsDialog* dialog) {
        EXPECT_EQ(dialog->GetCaption(), "Network Settings");
        for (TControl* c : std::initializer_list<TControl*>{dialog->lblHost, dialog->edHost, dialog->lblPort, dialog->edPort})
            EXPECT_TRUE(c->GetVisible());
        EXPECT_EQ(dialog->edHost->GetText(), "server.example");
        EXPECT_EQ(dialog->edPort->GetText(), "8443");
        EXPECT_EQ(dialog->edHost->Hint, "Address of the Quillonade server");
        height = dialog->GetClientHeight();
        groupHeight = dialog->gbConnection->GetHeight();
        // Measured with the server row shown: the distance from the host field down to the box
        // below it, which is the height the dialog must lose when that row is hidden.
        gap = dialog->cbAutoDetect->GetTop() - dialog->edHost->GetTop();
    });
    // With a gap of zero the height comparisons below would also hold for a dialog that never
    // shrinks.
    ASSERT_GT(gap, 0);
    SetKeyState(VK_SHIFT, false);
    Run([&](TfmNetworkOptionsDialog* dialog) {
        for (TControl* c : std::initializer_list<TControl*>{dialog->lblHost, dialog->edHost, dialog->lblPort, dialog->edPort})
            EXPECT_FALSE(c->GetVisible());
        EXPECT_EQ(dialog->GetClientHeight(), height - gap);
        EXPECT_EQ(dialog->gbConnection->GetHeight(), groupHeight - gap);
        EXPECT_EQ(dialog->cbAutoDetect->GetTop(), dialog->edHost->GetTop());
        // Everything still inside.
        EXPECT_LE(dialog->pnProxy->GetTop() + dialog->pnProxy->GetHeight(), dialog->gbConnection->GetHeight());
        EXPECT_LE(dialog->btnOk->GetTop() + dialog->btnOk->GetHeight(), dialog->GetClientHeight());
        EXPECT_GE(dialog->btnOk->GetTop(), dialog->gbConnection->GetTop() + dialog->gbConnection->GetHeight());
        // The hidden server fields still go back as they came.
        dialog->btnOk->Click();
    });
    EXPECT_EQ(Properties, Sample());
}

TEST_F(NetworkOptionsDialog, ProxyControlsFollowTheBoxAndTheProtocol) {
    const struct {
        bool UseProxy;
        TPROXYVersion Version;
        // Others is the expected state of the proxy controls apart from the password, which has
        // its own column: SOCKS 4 knows a user name but no password, so that row is true, false.
        bool Others, Password;
    } cases[] = {
        {false, SOCKS_5, false, false},
        {true, SOCKS_4, true, false},
        {true, SOCKS_5, true, true},
        {true, HTTP_PROXY, true, true},
    };
    for (const auto& c : cases) {
        Properties.UseProxy = c.UseProxy;
        Properties.PROXYVersion = c.Version;
        Run([&](TfmNetworkOptionsDialog* d) {
            // The element type is spelled out so that pointers to different kinds of controls
            // convert to their common base.
            for (TControl* control : std::initializer_list<TControl*>{
                     d->rgProtocol, d->cbResolveHost, d->lblProxyHost, d->edProxyHost, d->lblProxyPort,
                     d->edProxyPort, d->lblProxyUserName, d->edProxyUserName})
                EXPECT_EQ(control->GetEnabled(), c.Others) << c.UseProxy << c.Version;
            EXPECT_EQ(d->edProxyPassword->GetEnabled(), c.Password) << c.UseProxy << c.Version;
            EXPECT_EQ(d->lblProxyPassword->GetEnabled(), c.Password);
            EXPECT_TRUE(d->cbUseProxy->GetEnabled());
        });
    }
    // Changes while open apply the rule at once.
    Properties.UseProxy = false;
    // The last case left HTTP_PROXY in Properties and Cancel did not change it, so ticking the box
    // enables the password as well.
    Run([&](TfmNetworkOptionsDialog* d) {
        ClickControl(d->cbUseProxy, 6, 8);
        EXPECT_TRUE(d->cbUseProxy->GetChecked());
        EXPECT_TRUE(d->edProxyHost->GetEnabled());
        EXPECT_TRUE(d->edProxyPassword->GetEnabled());
        // Item 0 is SOCKS 4 and item 2 is HTTP, so the password goes off and comes back without
        // the dialog being reopened.
        d->rgProtocol->SetItemIndex(0);
        EXPECT_FALSE(d->edProxyPassword->GetEnabled());
        d->rgProtocol->SetItemIndex(2);
        EXPECT_TRUE(d->edProxyPassword->GetEnabled());
    });
}

TEST_F(NetworkOptionsDialog, PortsMustBeNumbersUpTo65535) {
    // 65535 is the largest 16-bit port and 65536 the first one refused. "8o" starts with a digit
    // but ends in a letter, so reading only the leading number is not enough; the eleven digits
    // overflow 32 bits. Zero is accepted.
    const struct {
        const char* Text;
        bool Valid;
    } cases[] = {{"65536", false}, {"abc", false}, {"", false}, {"-1", false}, {"8o", false}, {"99999999999", false},
                 {"0", true},      {"65535", true}};
    SetKeyState(VK_SHIFT, true);
    for (bool server : {true, false}) {
        for (const auto& c : cases) {
            // A valid case stores its port, so each case starts from a new record and an empty
            // list of boxes; otherwise the count of one below would include earlier messages.
            Properties = Sample();
            qntest::Boxes().Shown.clear();
            const bool confirmed = Run([&](TfmNetworkOptionsDialog* d) {
                (server ? d->edPort : d->edProxyPort)->SetText(c.Text);
                d->btnOk->Click();
                // A refused port keeps the dialog open.
                EXPECT_EQ(d->ModalResult, c.Valid ? mrOk : mrNone) << c.Text;
            });
            // After a refusal ModalResult is still mrNone, so Run clicks Cancel and the answer is
            // false.
            EXPECT_EQ(confirmed, c.Valid) << c.Text;
            if (c.Valid) {
                // std::stoi is reached only for the valid texts; it would throw for "abc" or an
                // empty one.
                EXPECT_EQ(server ? Properties.Port : Properties.ProxyPort, std::stoi(c.Text));
                EXPECT_TRUE(qntest::Boxes().Shown.empty());
            } else {
                EXPECT_EQ(Properties, Sample());
                ASSERT_EQ(qntest::Boxes().Shown.size(), 1u) << c.Text;
                EXPECT_EQ(qntest::Boxes().Shown[0].Text,
                          server ? "Invalid server port value." : "Invalid proxy server port value.");
                EXPECT_EQ(qntest::Boxes().Shown[0].Flags & MB_ICONERROR, MB_ICONERROR);
            }
        }
    }
}

TEST_F(NetworkOptionsDialog, Socks4WithResolvingByTheProxyIsSocks4A) {
    // The protocol group has no item of its own for SOCKS 4A: it shows as item 0 with the resolve
    // box ticked. On OK the two are joined again, so SOCKS_4A loaded with Resolve false is stored
    // as SOCKS_4, and SOCKS_4 with Resolve true as SOCKS_4A. The other protocols keep their value
    // whatever the box says.
    const struct {
        TPROXYVersion Loaded;
        bool Resolve;
        int32_t Item;
        TPROXYVersion Stored;
    } cases[] = {
        {SOCKS_4A, true, 0, SOCKS_4A},
        {SOCKS_4A, false, 0, SOCKS_4},
        {SOCKS_4, true, 0, SOCKS_4A},
        {SOCKS_4, false, 0, SOCKS_4},
        {SOCKS_5, true, 1, SOCKS_5},
        {HTTP_PROXY, true, 2, HTTP_PROXY},
    };
    for (const auto& c : cases) {
        Properties.PROXYVersion = c.Loaded;
        Properties.UseProxyToResolveHost = c.Resolve;
        Run([&](TfmNetworkOptionsDialog* d) {
            EXPECT_EQ(d->rgProtocol->GetItemIndex(), c.Item) << c.Loaded;
            EXPECT_EQ(d->cbResolveHost->GetChecked(), c.Resolve);
            d->btnOk->Click();
        });
        EXPECT_EQ(Properties.PROXYVersion, c.Stored) << c.Loaded << c.Resolve;
    }
}

TEST_F(NetworkOptionsDialog, ConfirmedFieldsGoIntoTheRecordAndCancelLeavesIt) {
    std::string umlauts;
    for (int i = 0; i < 200; ++i) umlauts += "\xC3\xBC";  // 200 x "ü", 400 bytes
    EXPECT_FALSE(Run([&](TfmNetworkOptionsDialog* d) {
        d->edProxyHost->SetText("other.proxy");
        d->cbAutoDetect->SetChecked(true);
        d->edProxyHost->SetFocus();
        PressKey(d->edProxyHost, VK_ESCAPE);
    }));
    EXPECT_EQ(Properties, Sample());

    EXPECT_TRUE(Run([&](TfmNetworkOptionsDialog* d) {
        d->edProxyHost->SetText("other.proxy");
        d->edProxyPort->SetText("1080");
        // Emptied first, because the "anna" from the record would use up four of the 255
        // characters.
        d->edProxyUserName->SetText("");
        d->edProxyUserName->SetFocus();
        // One key press more than the field takes. Shift is not held, so the key 'U' arrives as a
        // small u.
        for (int i = 0; i < 256; ++i) PressKey(d->edProxyUserName, 'U');
        // The 200 characters are fewer than 255, but their 400 bytes are not: 127 whole characters
        // make 254 bytes, and the 128th would need byte 256.
        d->edProxyPassword->SetText(umlauts);
        d->rgProtocol->SetItemIndex(2);
        d->cbResolveHost->SetChecked(false);
        d->cbAutoDetect->SetChecked(true);
        d->btnOk->Click();
    }));
    EXPECT_EQ(Properties.ProxyHost.str(), "other.proxy");
    EXPECT_EQ(Properties.ProxyPort, 1080);
    // 255 characters typed, no more.
    EXPECT_EQ(Properties.ProxyUserName.str(), std::string(255, 'u'));
    // Cut to 255 bytes before the character that would be split.
    EXPECT_EQ(Properties.ProxyUserPassword.str(), umlauts.substr(0, 254));
    EXPECT_EQ(Properties.PROXYVersion, HTTP_PROXY);
    EXPECT_FALSE(Properties.UseProxyToResolveHost);
    EXPECT_TRUE(Properties.AutoProxy);
    // What the dialog does not show is kept.
    EXPECT_EQ(Properties.UserName, "customer");
    EXPECT_TRUE(Properties.UseCompression);
}

TEST_F(NetworkOptionsDialog, DefaultPutsTheFactorySettings) {
    SetKeyState(VK_SHIFT, true);
    EXPECT_TRUE(Run([&](TfmNetworkOptionsDialog* d) {
        // The sample differs from the defaults in the values checked here, for example port 8443
        // against 443 and proxy port 3128 against 80, so a button that did nothing would fail.
        d->btnDefault->Click();
        EXPECT_EQ(d->edHost->GetText(), DefaultServerHost);
        EXPECT_EQ(d->edPort->GetText(), "443");
        EXPECT_EQ(d->rgProtocol->GetItemIndex(), 2);
        EXPECT_FALSE(d->cbResolveHost->GetChecked());
        EXPECT_EQ(d->edProxyHost->GetText(), "");
        EXPECT_EQ(d->edProxyPort->GetText(), "80");
        EXPECT_EQ(d->edProxyUserName->GetText(), "");
        EXPECT_EQ(d->edProxyPassword->GetText(), "");
        EXPECT_FALSE(d->cbUseProxy->GetChecked());
        // The enabling rule also has to run when the box is unticked by the button and not by a
        // click.
        EXPECT_FALSE(d->edProxyHost->GetEnabled());
        EXPECT_TRUE(d->cbAutoDetect->GetChecked());
        d->btnOk->Click();
    }));
    EXPECT_EQ(Properties.Host, DefaultServerHost);
    EXPECT_EQ(Properties.Port, 443);
    EXPECT_EQ(Properties.ProxyPort, 80);
    EXPECT_EQ(Properties.PROXYVersion, HTTP_PROXY);
    EXPECT_FALSE(Properties.UseProxy);
    EXPECT_TRUE(Properties.AutoProxy);
    EXPECT_EQ(Properties.ProxyUserPassword.str(), "");
}

}  // namespace
