/*
 * Holds four replaceable function pointers for raw encrypted file access and a flag, set together
 * by one call, telling whether the whole group can be used.
 */
#include "session/AdvapiEnc.h"

TOpenEncryptedFileRaw OpenEncryptedFileRaw = nullptr;
TCloseEncryptedFileRaw CloseEncryptedFileRaw = nullptr;
TReadEncryptedFileRaw ReadEncryptedFileRaw = nullptr;
TWriteEncryptedFileRaw WriteEncryptedFileRaw = nullptr;

namespace {
bool FEncryptionAvailable = false;
}

bool EncryptionAvailable() { return FEncryptionAvailable; }

void SetEncryptedFileRawFunctions(TOpenEncryptedFileRaw Open, TCloseEncryptedFileRaw Close,
                                  TReadEncryptedFileRaw Read, TWriteEncryptedFileRaw Write) {
    OpenEncryptedFileRaw = Open;
    CloseEncryptedFileRaw = Close;
    ReadEncryptedFileRaw = Read;
    WriteEncryptedFileRaw = Write;
    // One null among the four clears the flag, though the pointers that were given stay stored.
    FEncryptionAvailable = Open && Close && Read && Write;
}
