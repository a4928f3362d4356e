/*
 * Copies the same eighteen settings, field by field and unchecked, between a live connection
 * component and a plain record. The two functions mirror each other, so a setting added to one
 * needs its line in the other, or it is lost on the way from one module to the next.
 */
#include "modulecommon/connection/QnModulesConnection.h"

// Only reads the connection and overwrites the record in place. Both the proxy and the user
// password go along, so the filled record holds credentials and has to be handled as such.
void StoreConnectionProperties(TQnClientConnection& Connection, TConnectionProperties& Properties) {
    Properties.Host = Connection.GetHost();
    Properties.Port = Connection.GetPort();
    Properties.UseProxy = Connection.GetUseProxy();
    Properties.ProxyHost = Connection.GetProxyHost();
    Properties.ProxyPort = Connection.GetProxyPort();
    Properties.ProxyUserName = Connection.GetProxyUserName();
    Properties.ProxyUserPassword = Connection.GetProxyUserPassword();
    Properties.UseProxyToResolveHost = Connection.GetUseProxyToResolveHost();
    Properties.UseCompression = Connection.GetUseCompression();
    Properties.PROXYVersion = Connection.GetPROXYVersion();
    Properties.UserEmail = Connection.GetUserEmail();
    Properties.UserName = Connection.GetUserName();
    Properties.UserPassword = Connection.GetUserPassword();
    Properties.BranchId = Connection.GetBranchId();
    Properties.AutoProxy = Connection.GetAutoProxy();
    Properties.AutoProxyUser = Connection.GetAutoProxyUser();
    Properties.AutoProxyPwd = Connection.GetAutoProxyPwd();
    Properties.AutoProxyRemember = Connection.GetAutoProxyRemember();
}

void RetrieveConnectionProperties(TQnClientConnection& Connection, const TConnectionProperties& Properties) {
    // A private copy: the record may be the caller's live one.
    const TConnectionProperties p = Properties;
    // Every value below comes from p, so if a setter caused the caller's record to be refilled
    // halfway, the later settings would still belong to the same set as the earlier ones.
    Connection.SetHost(p.Host);
    Connection.SetPort(p.Port);
    Connection.SetUseProxy(p.UseProxy);
    Connection.SetProxyHost(p.ProxyHost);
    Connection.SetProxyPort(p.ProxyPort);
    Connection.SetProxyUserName(p.ProxyUserName);
    Connection.SetProxyUserPassword(p.ProxyUserPassword);
    Connection.SetUseProxyToResolveHost(p.UseProxyToResolveHost);
    Connection.SetUseCompression(p.UseCompression);
    Connection.SetPROXYVersion(p.PROXYVersion);
    Connection.SetUserEmail(p.UserEmail);
    Connection.SetUserName(p.UserName);
    Connection.SetUserPassword(p.UserPassword);
    Connection.SetBranchId(p.BranchId);
    Connection.SetAutoProxy(p.AutoProxy);
    Connection.SetAutoProxyUser(p.AutoProxyUser);
    Connection.SetAutoProxyPwd(p.AutoProxyPwd);
    Connection.SetAutoProxyRemember(p.AutoProxyRemember);
}
