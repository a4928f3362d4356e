// Copying the server-connection settings between a module's connection
// component and the record in which the launcher hands them to the modules.
// Only the modules link this: the launcher keeps the record without the
// server connection.
#pragma once

#include "modulecommon/QnModulesCommon.h"
#include "rdr/QnCommonClientConnection.h"

// The connection's settings into the record's fields of the same names;
// SavePassword is left as it was.
void StoreConnectionProperties(TQnClientConnection& Connection, TConnectionProperties& Properties);
// The record's settings into the connection through its property writers
// (which ignore a write while the connection is open), in the same order;
// SavePassword is not carried. AutoProxyRemember comes last, so that a
// record that keeps no automatic-proxy credentials leaves them empty.
void RetrieveConnectionProperties(TQnClientConnection& Connection, const TConnectionProperties& Properties);
