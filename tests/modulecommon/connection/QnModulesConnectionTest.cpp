// The copiers between a connection component's settings and the launcher's
// connection-settings record.
#include <gtest/gtest.h>

#include "modulecommon/connection/QnModulesConnection.h"

namespace {

// The record of every setting a component holds.
TConnectionProperties Settings(TQnClientConnection& C) {
    // SavePassword is not read from the component and keeps the record's default, so a caller
    // comparing whole records has to set it.
    TConnectionProperties p;
    p.Host = C.GetHost();
    p.Port = C.GetPort();
    p.UseProxy = C.GetUseProxy();
    p.ProxyHost = C.GetProxyHost();
    p.ProxyPort = C.GetProxyPort();
    p.ProxyUserName = C.GetProxyUserName();
    p.ProxyUserPassword = C.GetProxyUserPassword();
    p.UseProxyToResolveHost = C.GetUseProxyToResolveHost();
    p.UseCompression = C.GetUseCompression();
    p.PROXYVersion = C.GetPROXYVersion();
    p.UserEmail = C.GetUserEmail();
    p.UserName = C.GetUserName();
    p.UserPassword = C.GetUserPassword();
    p.BranchId = C.GetBranchId();
    p.AutoProxy = C.GetAutoProxy();
    p.AutoProxyUser = C.GetAutoProxyUser();
    p.AutoProxyPwd = C.GetAutoProxyPwd();
    p.AutoProxyRemember = C.GetAutoProxyRemember();
    return p;
}

// Every setting away from a fresh component's value.
void SetAll(TQnClientConnection& C) {
    C.SetHost("recovery.example.net");
    C.SetPort(8443);
    C.SetUseProxy(true);
    // Longer than the 255 characters a record's proxy host can hold, so that the cut shows.
    C.SetProxyHost(std::string(300, 'h'));
    C.SetProxyPort(3128);
    C.SetProxyUserName("proxy-user");
    C.SetProxyUserPassword("proxy-pass");
    C.SetUseProxyToResolveHost(true);
    C.SetUseCompression(false);
    C.SetPROXYVersion(SOCKS_5);
    C.SetUserEmail("alice@example.org");
    C.SetUserName("alice");
    C.SetUserPassword("s3cret");
    C.SetBranchId(7);
    C.SetAutoProxy(false);
    C.SetAutoProxyUser("auto-user");
    C.SetAutoProxyPwd("auto-pass");
    C.SetAutoProxyRemember(true);
}

}  // namespace

TEST(ConnectionProperties, StoredAndRetrievedIntoAnotherComponentGiveTheSameSettings) {
    TQnClientConnection source, target;
    SetAll(source);
    for (const bool savePassword : {false, true}) {
        SCOPED_TRACE(savePassword);
        TConnectionProperties record;
        // Set before the store, which must leave this flag as it finds it.
        record.SavePassword = savePassword;
        StoreConnectionProperties(source, record);
        EXPECT_EQ(record.SavePassword, savePassword);
        TConnectionProperties expected = Settings(source);
        expected.SavePassword = savePassword;
        // UserPassword is part of the comparison in both rounds, so the record carries it even
        // when SavePassword is false; the flag does not filter the copy.
        EXPECT_EQ(record, expected);
        EXPECT_EQ(record.ProxyHost.str().size(), 255u);

        RetrieveConnectionProperties(target, record);
        // Both sides pass through the record type, so a 300-character proxy host in the source
        // equals the 255 characters that reached the target.
        EXPECT_EQ(Settings(target), Settings(source));
        EXPECT_EQ(record.SavePassword, savePassword);
    }
}

TEST(ConnectionProperties, ARecordThatKeepsNoAutomaticProxyLoginLeavesItEmpty) {
    TQnClientConnection source, target;
    SetAll(source);
    TConnectionProperties record;
    StoreConnectionProperties(source, record);
    // Only the flag is cleared, after the store has filled in the name and password. Retrieving
    // must therefore decide by the flag, not by whether the pair is empty.
    record.AutoProxyRemember = false;  // the pair still in the record
    ASSERT_EQ(record.AutoProxyUser, "auto-user");
    RetrieveConnectionProperties(target, record);
    EXPECT_FALSE(target.GetAutoProxyRemember());
    EXPECT_EQ(target.GetAutoProxyUser(), "");
    EXPECT_EQ(target.GetAutoProxyPwd(), "");
    // The flag governs the automatic proxy login alone; the user's own password still comes
    // across.
    EXPECT_EQ(target.GetUserPassword(), "s3cret");
}
