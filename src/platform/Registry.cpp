/*
 * Keeps a registry tree in memory and gives TRegistry objects access to it by path. The tree, its
 * loaded flag and its load error are process-wide and guarded by one lock; EnsureLoadedLocked runs
 * under it before a lookup, so the file named by QN_REGISTRY_FILE is read at first use. ParseInto
 * turns registry text into keys and values in a copy, which replaces the tree only when the whole
 * text was good. A TRegistry holds a path and not a pointer, and looks it up again at each access.
 * Changes stay in memory.
 */
#include "platform/Registry.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/ByteOrder.h"
#include "platform/CodePages.h"
#include "platform/Devices.h"
#include "platform/Environment.h"

namespace {

constexpr size_t kMaxValueBytes = 16u << 20;
constexpr size_t kMaxFileBytes = 64u << 20;

// Folds ASCII letters only, whatever the locale; other bytes pass through, so names that differ in
// the case of a non-ASCII letter are different names.
std::string Lower(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct TRegValue {
    std::string Name;
    uint32_t Type = REG_NONE;
    std::string Data;  // bytes; a string without its terminating zero
};

// A key owns its subkeys through unique_ptr, so pointers to keys stay valid while siblings are
// added. Lookups go by the lower-case map key, while Name keeps the spelling of the first
// creation. The default value is the entry with an empty name.
struct TRegKey {
    std::string Name;
    std::map<std::string, std::unique_ptr<TRegKey>> Keys;  // by lower-case name
    std::vector<TRegValue> Values;

    TRegKey() = default;
    // unique_ptr cannot be copied, so the subkeys are cloned one by one, each clone doing the same
    // for its own. This makes a copy of the whole store independent of the one it came from.
    TRegKey(const TRegKey& other) : Name(other.Name), Values(other.Values) {
        for (const auto& [k, v] : other.Keys) Keys[k] = std::make_unique<TRegKey>(*v);
    }
    TRegKey& operator=(const TRegKey& other) {
        if (this != &other) {
            // The copy is complete before this key changes, so assigning from one of its own
            // subkeys works although that subkey is destroyed on the way.
            TRegKey copy(other);
            Name = std::move(copy.Name);
            Keys = std::move(copy.Keys);
            Values = std::move(copy.Values);
        }
        return *this;
    }

    TRegValue* FindValue(const std::string& name) {
        const std::string l = Lower(name);
        for (auto& v : Values)
            if (Lower(v.Name) == l) return &v;
        return nullptr;
    }
    void SetValue(const std::string& name, uint32_t type, std::string data) {
        if (TRegValue* v = FindValue(name)) {
            v->Type = type;
            v->Data = std::move(data);
        } else {
            Values.push_back(TRegValue{name, type, std::move(data)});
        }
    }
};

using TStore = std::map<HKEY, TRegKey>;

// Guards the three variables below. It is not recursive, so the functions named Locked expect it
// held and must not take it.
std::mutex gLock;
TStore gStore;
bool gLoaded = false;
std::string gLoadError;

// Walks from the root down the parts, matching without regard to ASCII case. With create, missing
// parts are added; without it, a missing part answers null and nothing is changed. An empty path
// gives the root key itself, which is also null until something has created that root.
TRegKey* Find(TStore& store, HKEY root, const std::vector<std::string>& path, bool create) {
    auto it = store.find(root);
    if (it == store.end()) {
        if (!create) return nullptr;
        it = store.emplace(root, TRegKey()).first;
    }
    TRegKey* key = &it->second;
    for (const auto& part : path) {
        const std::string l = Lower(part);
        auto k = key->Keys.find(l);
        if (k == key->Keys.end()) {
            if (!create) return nullptr;
            auto child = std::make_unique<TRegKey>();
            child->Name = part;
            k = key->Keys.emplace(l, std::move(child)).first;
        }
        key = k->second.get();
    }
    return key;
}

// Empty parts are dropped, so leading, trailing and doubled backslashes do not count: "\A\\B"
// gives A and B.
std::vector<std::string> SplitKeyPath(const std::string& key) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= key.size()) {
        size_t bs = key.find('\\', pos);
        if (bs == std::string::npos) bs = key.size();
        if (bs > pos) parts.push_back(key.substr(pos, bs - pos));
        pos = bs + 1;
    }
    return parts;
}

bool RootByName(const std::string& name, HKEY& root) {
    static const std::pair<const char*, HKEY> roots[] = {
        {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"HKEY_DYN_DATA", HKEY_DYN_DATA},
    };
    for (const auto& r : roots)
        if (Lower(name) == Lower(r.first)) {
            root = r.second;
            return true;
        }
    return false;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a quoted text starting at s[pos] == '"'; pos ends after the closing quote.
bool ReadQuoted(const std::string& s, size_t& pos, std::string& out, std::string& problem) {
    // Both escapes give the character after the backslash: "a\"b" reads as a"b. A path needs its
    // backslashes doubled, since a single one before another character is an error.
    out.clear();
    ++pos;
    while (pos < s.size()) {
        const char c = s[pos++];
        if (c == '"') return true;
        if (c == '\\') {
            if (pos >= s.size() || (s[pos] != '"' && s[pos] != '\\')) {
                problem = "unknown escape in a quoted text (only \\\" and \\\\)";
                return false;
            }
            out += s[pos++];
        } else {
            out += c;
        }
    }
    problem = "unterminated quote";
    return false;
}

bool ParseHexBytes(const std::string& text, std::string& data, std::string& problem) {
    data.clear();
    size_t pos = 0;
    const std::string t = Trim(text);
    if (t.empty()) return true;
    // With <= the empty item after a trailing comma is still looked at and refused: "01," has size
    // 3, and pos is 3 after the first item.
    while (pos <= t.size()) {
        size_t comma = t.find(',', pos);
        if (comma == std::string::npos) comma = t.size();
        const std::string item = Trim(t.substr(pos, comma - pos));
        if (item.empty() || item.size() > 2 || HexDigit(item[0]) < 0 || (item.size() == 2 && HexDigit(item[1]) < 0)) {
            problem = "binary data takes hex bytes separated by commas, not '" + item + "'";
            return false;
        }
        if (data.size() >= kMaxValueBytes) {
            problem = "value larger than 16 MiB";
            return false;
        }
        data += static_cast<char>(item.size() == 1 ? HexDigit(item[0]) : HexDigit(item[0]) * 16 + HexDigit(item[1]));
        pos = comma + 1;
    }
    return true;
}

// One value line "name"=data (continuations already joined).
bool ParseValueLine(const std::string& line, std::string& name, uint32_t& type, std::string& data,
                    std::string& problem) {
    // ParseInto calls this only for lines that begin with a quote or '@', so line[0] exists and
    // ReadQuoted starts on a quote.
    size_t pos = 0;
    // '@' names the default value, stored under the empty name; an empty pair of quotes reaches
    // the same value.
    if (line[0] == '@') {
        name.clear();
        pos = 1;
    } else if (!ReadQuoted(line, pos, name, problem)) {
        return false;
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size() || line[pos] != '=') {
        problem = "expected '=' after the value name";
        return false;
    }
    ++pos;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    const std::string rest = line.substr(pos);
    if (!rest.empty() && rest[0] == '"') {
        size_t p = 0;
        if (!ReadQuoted(rest, p, data, problem)) return false;
        if (!Trim(rest.substr(p)).empty()) {
            problem = "text after the closing quote";
            return false;
        }
        if (data.size() > kMaxValueBytes) {
            problem = "value larger than 16 MiB";
            return false;
        }
        type = REG_SZ;
        return true;
    }
    const std::string lower = Lower(rest);
    if (lower.rfind("dword:", 0) == 0) {
        const std::string digits = Trim(rest.substr(6));
        uint32_t v = 0;
        const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
        // from_chars stops at the first character that is no hex digit, so res.ptr has to reach
        // the end: "12g" is refused, and so is "0x12". The count is limited as well, so nine
        // digits fail even when the value would fit.
        if (digits.empty() || digits.size() > 8 || res.ec != std::errc() || res.ptr != digits.data() + digits.size()) {
            problem = "dword takes 1 to 8 hex digits, not '" + digits + "'";
            return false;
        }
        data.assign(4, '\0');
        // Lowest byte first, as ReadInteger expects: "dword:0000000a" is stored as 0a 00 00 00.
        for (int i = 0; i < 4; ++i) data[i] = static_cast<char>(v >> (8 * i));
        type = REG_DWORD;
        return true;
    }
    // Typed forms such as "hex(2):" do not match and end in the error below.
    if (lower.rfind("hex:", 0) == 0) {
        type = REG_BINARY;
        return ParseHexBytes(rest.substr(4), data, problem);
    }
    problem = "unknown value data '" + rest.substr(0, 40) + "' (a quoted text, dword: or hex:)";
    return false;
}

// Works line by line straight into store, so after an error store holds the part read so far; the
// callers therefore hand in a copy.
bool ParseInto(TStore& store, const std::string& text, const std::string& sourceName, std::string& error) {
    size_t pos = 0;
    int lineNo = 0;
    TRegKey* current = nullptr;
    bool first = true;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    while (pos < text.size()) {
        const int startLine = lineNo + 1;
        std::string line;
        // Only a binary value continues, so "hex:" is looked for in the first
        // part alone: each part is then looked at once and joining stays
        // linear in the value's length.
        bool hex = false;
        // Join lines that end in a backslash (continued binary data).
        for (;;) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            std::string part = Trim(text.substr(pos, end - pos));
            pos = end + 1;
            ++lineNo;
            if (line.empty()) hex = Lower(part).find("hex:") != std::string::npos;
            const bool more = !part.empty() && part.back() == '\\' && hex;
            if (more) {
                part.pop_back();
                line += part;
                // A byte takes about three characters ("ff,"), so four per byte leave room for
                // blanks while the joined text stays bounded before it is parsed.
                if (line.size() > kMaxValueBytes * 4) {
                    error = sourceName + ":" + std::to_string(startLine) + ": value larger than 16 MiB";
                    return false;
                }
                if (pos >= text.size()) break;
                continue;
            }
            line += part;
            break;
        }
        auto fail = [&](const std::string& problem) {
            error = sourceName + ":" + std::to_string(startLine) + ": " + problem;
            return false;
        };
        // The header is accepted only as the first line. A blank or comment line in front uses up
        // that place, and the header then fails as an unknown line.
        const bool wasFirst = first;
        first = false;
        if (line.empty() || line[0] == ';') continue;
        if (wasFirst && (line == "REGEDIT4" || line == "Windows Registry Editor Version 5.00")) continue;
        if (line[0] == '[') {
            if (line.back() != ']') return fail("a key line ends in ']'");
            const std::vector<std::string> parts = SplitKeyPath(line.substr(1, line.size() - 2));
            HKEY root = 0;
            // A deletion line such as "[-HKEY_CURRENT_USER\A]" ends here too, because its root
            // name begins with '-'.
            if (parts.empty() || !RootByName(parts[0], root)) return fail("unknown root key in '" + line + "'");
            current = Find(store, root, std::vector<std::string>(parts.begin() + 1, parts.end()), true);
            continue;
        }
        if (line[0] == '"' || line[0] == '@') {
            if (!current) return fail("a value before the first key");
            std::string name, data, problem;
            uint32_t type = REG_NONE;
            if (!ParseValueLine(line, name, type, data, problem)) return fail(problem);
            current->SetValue(name, type, std::move(data));
            continue;
        }
        return fail("neither a key, a value nor a comment");
    }
    return true;
}

// Reads QN_REGISTRY_FILE into the store; the lock is held.
void LoadFileLocked() {
    // Set before reading, so a file that fails is not tried again at each access; its error stays
    // until RegistryClear or RegistryReload.
    gLoaded = true;
    gLoadError.clear();
    const std::string file = GetEnvironmentVariable("QN_REGISTRY_FILE");
    if (file.empty()) return;
    std::string text;
    if (!qnsys::ReadWholeFile(file, text, kMaxFileBytes)) {
        gLoadError = "cannot read registry file '" + file + "'";
        return;
    }
    TStore copy = gStore;
    std::string error;
    if (ParseInto(copy, text, file, error)) gStore = std::move(copy);
    else gLoadError = error;
}

void EnsureLoadedLocked() {
    if (!gLoaded) LoadFileLocked();
}

}  // namespace

void RegistryClear() {
    std::lock_guard<std::mutex> lock(gLock);
    gStore.clear();
    // Counts as loaded, so the next access works on the empty tree instead of reading the file.
    gLoaded = true;
    gLoadError.clear();
}

void RegistryReload() {
    std::lock_guard<std::mutex> lock(gLock);
    gStore.clear();
    LoadFileLocked();
}

bool RegistryLoadFromText(const std::string& text, const std::string& sourceName, std::string& error) {
    std::lock_guard<std::mutex> lock(gLock);
    // The file is loaded first, so the text is laid over it and not the other way round; values of
    // the same name are overwritten.
    EnsureLoadedLocked();
    error.clear();
    TStore copy = gStore;
    if (!ParseInto(copy, text, sourceName, error)) return false;
    gStore = std::move(copy);
    return true;
}

std::string RegistryLoadError() {
    std::lock_guard<std::mutex> lock(gLock);
    EnsureLoadedLocked();
    return gLoadError;
}

// ---------------------------------------------------------------------------
// TRegistry

TRegistry::TRegistry() : FRootKey(HKEY_CURRENT_USER) {}

void TRegistry::SetRootKey(HKEY rootKey) {
    CloseKey();
    FRootKey = rootKey;
}

std::string TRegistry::GetCurrentPath() const {
    std::string path;
    if (!FKeyOpen) return path;
    for (const auto& part : FCurrentKey) {
        if (!path.empty()) path += '\\';
        path += part;
    }
    return path;
}

// A leading backslash starts at the root, anything else at the open key: with Software\A open, "B"
// gives Software\A\B and "\B" gives B. An empty key gives the open key, or the root when none is
// open.
std::vector<std::string> TRegistry::ResolvePath(const std::string& key) const {
    std::vector<std::string> path;
    if (!(!key.empty() && key[0] == '\\') && FKeyOpen) path = FCurrentKey;
    for (auto& part : SplitKeyPath(key)) path.push_back(std::move(part));
    return path;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    const std::vector<std::string> path = ResolvePath(key);
    std::lock_guard<std::mutex> lock(gLock);
    EnsureLoadedLocked();
    TRegKey* k = Find(gStore, FRootKey, path, canCreate);
    // On failure the key opened before stays open.
    if (!k) return false;
    FCurrentKey.clear();
    for (const auto& part : path) FCurrentKey.push_back(part);
    FKeyOpen = true;
    FReadOnly = false;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
    const std::vector<std::string> path = ResolvePath(key);
    std::lock_guard<std::mutex> lock(gLock);
    EnsureLoadedLocked();
    // No key is created here. The flag set below makes DeleteValue and the Write methods refuse.
    if (!Find(gStore, FRootKey, path, false)) return false;
    FCurrentKey = path;
    FKeyOpen = true;
    FReadOnly = true;
    return true;
}

void TRegistry::CloseKey() {
    FKeyOpen = false;
    FReadOnly = false;
    FCurrentKey.clear();
}

bool TRegistry::CreateKey(const std::string& key) {
    const std::vector<std::string> path = ResolvePath(key);
    std::lock_guard<std::mutex> lock(gLock);
    EnsureLoadedLocked();
    return Find(gStore, FRootKey, path, true) != nullptr;
}

bool TRegistry::DeleteKey(const std::string& key) {
    std::vector<std::string> path = ResolvePath(key);
    // A root key cannot be deleted. An empty key while one is open below the root names that open
    // key itself.
    if (path.empty()) return false;
    const std::string last = Lower(path.back());
    path.pop_back();
    std::lock_guard<std::mutex> lock(gLock);
    EnsureLoadedLocked();
    TRegKey* parent = Find(gStore, FRootKey, path, false);
    // Erasing the entry frees the whole subtree below it. Objects that still have such a path open
    // find nothing there afterwards.
    return parent && parent->Keys.erase(last) > 0;
}

bool TRegistry::KeyExists(const std::string& key) {
    const std::vector<std::string> path = ResolvePath(key);
    std::lock_guard<std::mutex> lock(gLock);
    EnsureLoadedLocked();
    return Find(gStore, FRootKey, path, false) != nullptr;
}

bool TRegistry::HasSubKeys() {
    if (!FKeyOpen) return false;
    std::lock_guard<std::mutex> lock(gLock);
    EnsureLoadedLocked();
    TRegKey* k = Find(gStore, FRootKey, FCurrentKey, false);
    return k && !k->Keys.empty();
}

std::vector<std::string> TRegistry::GetKeyNames() {
    std::vector<std::string> names;
    if (!FKeyOpen) return names;
    std::lock_guard<std::mutex> lock(gLock);
    EnsureLoadedLocked();
    // In the order of the lower-case names, but spelled as created.
    if (TRegKey* k = Find(gStore, FRootKey, FCurrentKey, false))
        for (const auto& [lower, child] : k->Keys) names.push_back(child->Name);
    return names;
}

std::vector<std::string> TRegistry::GetValueNames() {
    std::vector<std::string> names;
    if (!FKeyOpen) return names;
    std::lock_guard<std::mutex> lock(gLock);
    EnsureLoadedLocked();
    if (TRegKey* k = Find(gStore, FRootKey, FCurrentKey, false))
        for (const auto& v : k->Values) names.push_back(v.Name);
    return names;
}

namespace {

// A copy of a value of the open key; false when there is none.
bool GetValue(bool keyOpen, HKEY root, const std::vector<std::string>& path, const std::string& name,
              TRegValue& value) {
    // The value is copied while the lock is held, so the callers can go on using it after the lock
    // is released.
    if (!keyOpen) return false;
    std::lock_guard<std::mutex> lock(gLock);
    EnsureLoadedLocked();
    TRegKey* k = Find(gStore, root, path, false);
    TRegValue* v = k ? k->FindValue(name) : nullptr;
    if (!v) return false;
    value = *v;
    return true;
}

TRegDataType DataTypeOf(uint32_t type) {
    switch (type) {
        case REG_SZ: return rdString;
        case REG_DWORD: return rdInteger;
        case REG_BINARY: return rdBinary;
        default: return rdUnknown;
    }
}

}  // namespace

bool TRegistry::ValueExists(const std::string& name) {
    TRegValue v;
    return GetValue(FKeyOpen, FRootKey, FCurrentKey, name, v);
}

bool TRegistry::DeleteValue(const std::string& name) {
    if (!FKeyOpen || FReadOnly) return false;
    std::lock_guard<std::mutex> lock(gLock);
    EnsureLoadedLocked();
    TRegKey* k = Find(gStore, FRootKey, FCurrentKey, false);
    if (!k) return false;
    const std::string l = Lower(name);
    const auto it =
        std::find_if(k->Values.begin(), k->Values.end(), [&l](const TRegValue& v) { return Lower(v.Name) == l; });
    if (it == k->Values.end()) return false;
    k->Values.erase(it);
    return true;
}

int32_t TRegistry::GetDataSize(const std::string& name) {
    TRegValue v;
    if (!GetValue(FKeyOpen, FRootKey, FCurrentKey, name, v)) return -1;
    // A string counts its terminating zero, which Data does not hold: "abc" gives 4, an empty
    // string 1. The -1 above tells a missing value from empty binary data, which gives 0.
    return static_cast<int32_t>(v.Data.size() + (v.Type == REG_SZ ? 1 : 0));
}

TRegDataType TRegistry::GetDataType(const std::string& name) {
    TRegValue v;
    if (!GetValue(FKeyOpen, FRootKey, FCurrentKey, name, v)) return rdUnknown;
    return DataTypeOf(v.Type);
}

std::string TRegistry::ReadString(const std::string& name) {
    TRegValue v;
    // A missing value reads as an empty text here, while ReadInteger throws for it; a value of
    // another type throws in both.
    if (!GetValue(FKeyOpen, FRootKey, FCurrentKey, name, v)) return {};
    if (v.Type != REG_SZ) throw ERegistryException("Invalid data type for '" + name + "'");
    return v.Data;
}

int32_t TRegistry::ReadInteger(const std::string& name) {
    TRegValue v;
    if (!GetValue(FKeyOpen, FRootKey, FCurrentKey, name, v))
        throw ERegistryException("Failed to get data for '" + name + "'");
    if (v.Type != REG_DWORD || v.Data.size() != 4) throw ERegistryException("Invalid data type for '" + name + "'");
    return LEInt32(reinterpret_cast<const uint8_t*>(v.Data.data()));
}

int32_t TRegistry::ReadBinaryData(const std::string& name, void* buffer, int32_t bufSize) {
    TRegValue v;
    // 0 stands for a missing value as well as for one without bytes; ValueExists tells them apart.
    if (!GetValue(FKeyOpen, FRootKey, FCurrentKey, name, v)) return 0;
    // A buffer that is too small throws instead of receiving a cut value. A negative bufSize is
    // caught before the cast, which would turn it into a huge size.
    if ((v.Type != REG_BINARY && v.Type != REG_NONE) || bufSize < 0 || v.Data.size() > static_cast<size_t>(bufSize))
        throw ERegistryException("Invalid data type for '" + name + "'");
    if (!v.Data.empty()) std::memcpy(buffer, v.Data.data(), v.Data.size());
    return static_cast<int32_t>(v.Data.size());
}

namespace {

void SetValue(bool keyOpen, bool readOnly, HKEY root, const std::vector<std::string>& path, const std::string& name,
              uint32_t type, std::string data) {
    if (!keyOpen || readOnly || data.size() > kMaxValueBytes)
        throw ERegistryException("Failed to set data for '" + name + "'");
    std::lock_guard<std::mutex> lock(gLock);
    EnsureLoadedLocked();
    // Looked up without creating, so a write through a path whose key was deleted throws and does
    // not bring the key back.
    TRegKey* k = Find(gStore, root, path, false);
    if (!k) throw ERegistryException("Failed to set data for '" + name + "'");
    k->SetValue(name, type, std::move(data));
}

}  // namespace

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    SetValue(FKeyOpen, FReadOnly, FRootKey, FCurrentKey, name, REG_SZ, value);
}

void TRegistry::WriteInteger(const std::string& name, int32_t value) {
    std::string data(4, '\0');
    // The same layout the parser gives dword lines: 1 is stored as 01 00 00 00 and -1 as ff ff ff
    // ff.
    PutLE32(reinterpret_cast<uint8_t*>(data.data()), static_cast<uint32_t>(value));
    SetValue(FKeyOpen, FReadOnly, FRootKey, FCurrentKey, name, REG_DWORD, std::move(data));
}

void TRegistry::WriteBinaryData(const std::string& name, const void* buffer, int32_t bufSize) {
    if (bufSize < 0 || (bufSize > 0 && !buffer)) throw ERegistryException("Failed to set data for '" + name + "'");
    SetValue(FKeyOpen, FReadOnly, FRootKey, FCurrentKey, name, REG_BINARY,
             std::string(static_cast<const char*>(buffer), static_cast<size_t>(bufSize)));
}
