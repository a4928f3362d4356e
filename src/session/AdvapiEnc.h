// The system's raw access to encrypted files: an encrypted NTFS file is
// rebuilt from its raw backup form without ever being decrypted. No such
// service exists on this platform: nothing is bound, EncryptionAvailable
// answers false and the saver writes the raw form as a plain file. Tests
// install their own functions to drive the import path.
#pragma once

#include <cstdint>

constexpr uint32_t CREATE_FOR_IMPORT = 1;

// The callbacks the import and the export call for each piece of data; a
// non-zero answer (a system error code) abandons the transfer.
using TFE_Import_Func = uint32_t (*)(uint8_t* Data, void* CallbackContext, uint32_t* Length);
using TFE_Export_Func = uint32_t (*)(uint8_t* Data, void* CallbackContext, uint32_t Length);

using TOpenEncryptedFileRaw = uint32_t (*)(const char16_t* FileName, uint32_t Flags, void** Context);
using TCloseEncryptedFileRaw = void (*)(void* Context);
using TReadEncryptedFileRaw = uint32_t (*)(TFE_Export_Func ExportCallback, void* CallbackContext, void* Context);
using TWriteEncryptedFileRaw = uint32_t (*)(TFE_Import_Func ImportCallback, void* CallbackContext, void* Context);

extern TOpenEncryptedFileRaw OpenEncryptedFileRaw;
extern TCloseEncryptedFileRaw CloseEncryptedFileRaw;
extern TReadEncryptedFileRaw ReadEncryptedFileRaw;
extern TWriteEncryptedFileRaw WriteEncryptedFileRaw;

// True only when all four functions are bound.
bool EncryptionAvailable();
// Binds the four functions (all or none count); nullptrs unbind them.
void SetEncryptedFileRawFunctions(TOpenEncryptedFileRaw Open, TCloseEncryptedFileRaw Close,
                                  TReadEncryptedFileRaw Read, TWriteEncryptedFileRaw Write);
