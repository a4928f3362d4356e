// The registry: one in-memory tree of keys under the roots
// HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and HKEY_DYN_DATA,
// each key holding named values of type string, dword or binary. It is empty
// until something fills it: the file named by the environment variable
// QN_REGISTRY_FILE (read on first use), RegistryLoadFromText, or writes
// through TRegistry. Nothing is written back to any file.
//
// Key and value names match without regard to ASCII case; subkeys are
// listed in name order, values in the order they were set. Values are
// limited to 16 MiB each.
//
// File format: the text form of the Windows registry editor, REGEDIT4:
//
//   REGEDIT4                              (optional first line)
//   ; comment
//   [HKEY_LOCAL_MACHINE\SYSTEM\Disk]      a key; its parents exist with it
//   "Information"=hex:01,00,00,00,fe,\    binary; a final backslash continues
//     ff,00                               the value on the next line
//   "Count"=dword:0000001f                dword, 8 hex digits at most
//   "Class"="DiskDrive"                   string; \" and \\ inside the quotes
//   @="default value"                     the key's unnamed value
//
// "Windows Registry Editor Version 5.00" is accepted as the first line too.
// Strings are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Exceptions.h"

using HKEY = uint32_t;
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr HKEY HKEY_DYN_DATA = 0x80000006u;

// Value types.
constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;

enum TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

QN_DECLARE_EXCEPTION(ERegistryException, Exception);

// The class library's registry object: a root key and one open key.
// A key path that starts with "\" is taken from the root; any other path
// from the open key when there is one, else from the root.
class TRegistry {
public:
    TRegistry();  // root HKEY_CURRENT_USER, no key open
    ~TRegistry() = default;

    HKEY GetRootKey() const { return FRootKey; }
    void SetRootKey(HKEY rootKey);  // closes the open key
    // The open key's path below the root, without a leading "\"; empty when none is open.
    std::string GetCurrentPath() const;

    bool OpenKey(const std::string& key, bool canCreate);
    bool OpenKeyReadOnly(const std::string& key);
    void CloseKey();
    bool CreateKey(const std::string& key);
    bool DeleteKey(const std::string& key);  // with everything below it
    bool KeyExists(const std::string& key);
    bool HasSubKeys();

    // Names of the open key's subkeys and values; empty when no key is open.
    std::vector<std::string> GetKeyNames();
    std::vector<std::string> GetValueNames();

    bool ValueExists(const std::string& name);
    bool DeleteValue(const std::string& name);
    // Bytes of the value (a string counts its terminating zero), -1 when missing.
    int32_t GetDataSize(const std::string& name);
    TRegDataType GetDataType(const std::string& name);

    // "" for a missing value; raises "Invalid data type for '<name>'" for a value of another type.
    std::string ReadString(const std::string& name);
    // Raises "Failed to get data for '<name>'" when missing, the invalid-type message for another type.
    int32_t ReadInteger(const std::string& name);
    // Copies the binary value and answers its size; 0 for a missing value; raises the
    // invalid-type message for a value of another type or one longer than bufSize.
    int32_t ReadBinaryData(const std::string& name, void* buffer, int32_t bufSize);

    // Raise "Failed to set data for '<name>'" when no key is open or it was opened read-only.
    void WriteString(const std::string& name, const std::string& value);
    void WriteInteger(const std::string& name, int32_t value);
    void WriteBinaryData(const std::string& name, const void* buffer, int32_t bufSize);

private:
    HKEY FRootKey;
    bool FKeyOpen = false;
    bool FReadOnly = false;
    std::vector<std::string> FCurrentKey;  // path components below the root

    std::vector<std::string> ResolvePath(const std::string& key) const;
};

// Empties the store (and keeps QN_REGISTRY_FILE from being read afterwards).
void RegistryClear();
// Empties the store and reads QN_REGISTRY_FILE again.
void RegistryReload();
// Merges registry-file text into the store. False, with the store as it
// was, and a message "<source>:<line>: <problem>" for malformed text.
bool RegistryLoadFromText(const std::string& text, const std::string& sourceName, std::string& error);
// The problem of the QN_REGISTRY_FILE file, empty when there is none.
std::string RegistryLoadError();
