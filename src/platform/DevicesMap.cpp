/*
 * Turns device map text into drive and volume records and keeps the map that QN_DEVICE_MAP names.
 * The text is cut into lines and each line into tokens; a drive or volume parser fills one record,
 * which joins the map only if its whole line is good, and the first bad line empties the map. A
 * volume is checked against what earlier lines defined, so its drive has to come first.
 * CurrentDeviceMap keeps the last result, good or bad, under a mutex with the identity of the
 * file, and reads again when the path or that identity changes. Callers share a const map, so a
 * reload leaves the one they hold untouched.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <mutex>

#include "platform/CodePages.h"
#include "platform/Devices.h"
#include "platform/DevicesInternal.h"
#include "platform/Environment.h"
#include "platform/Files.h"

using qndev::IsBlank;

// The device map: parsing and the map of QN_DEVICE_MAP.

namespace {

struct TMapToken {
    std::string Key;    // the part before the first unquoted "=", or the whole token
    std::string Value;  // after it
    // Tells "label=" with an empty value from a bare "label".
    bool HasValue = false;
};

// Splits a line into tokens; false with a message for an unterminated quote.
bool SplitMapLine(const std::string& line, std::vector<TMapToken>& tokens, std::string& problem) {
    tokens.clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (i >= line.size()) break;
        // Only reached at the start of a token, so the "#" in model=a#b is ordinary text.
        if (line[i] == '#') break;
        TMapToken tok;
        // Characters go to the key until the first unquoted "=", then to the value. Later ones are
        // plain text: a=b=c has the value "b=c".
        std::string* part = &tok.Key;
        bool quoted = false;
        while (i < line.size() && (quoted || !IsBlank(line[i]))) {
            const char c = line[i];
            if (quoted) {
                if (c == '"') {
                    // An escape counts only inside quotes and only before a quote or a backslash;
                    // any other backslash is kept as it stands.
                    quoted = false;
                } else if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                    *part += line[++i];
                } else {
                    *part += c;
                }
            } else if (c == '"') {
                quoted = true;
            } else if (c == '=' && !tok.HasValue) {
                tok.HasValue = true;
                part = &tok.Value;
            } else {
                *part += c;
            }
            ++i;
        }
        if (quoted) {
            problem = "unterminated quote";
            return false;
        }
        // A lone pair of quotes also arrives here, as a token with an empty key, so the line
        // parsers must expect one.
        tokens.push_back(std::move(tok));
    }
    return true;
}

// Takes decimal digits only: no sign, blank or empty text. The largest 64-bit value has 20 digits,
// and from_chars refuses a 20-digit number above it. On failure the value is left as it was.
bool ParseUnsigned(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 20) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

// The limit keeps the cast from producing a negative count.
bool ParseByteCount(const std::string& text, int64_t& value) {
    uint64_t v = 0;
    if (!ParseUnsigned(text, v) || v > static_cast<uint64_t>(INT64_MAX)) return false;
    value = static_cast<int64_t>(v);
    return true;
}

// Leaves the ranges ascending, with at least one free sector between neighbours.
// "100-163,7,160-170,171" becomes 7-7 and 100-171: 160 lies inside the previous range and 171
// follows directly on 170.
bool ParseSectorList(const std::string& text, std::vector<TSectorRange>& ranges, std::string& problem) {
    ranges.clear();
    size_t pos = 0;
    for (;;) {
        size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        // An empty list, a doubled comma or one at the end gives an empty item, which
        // ParseUnsigned refuses.
        const std::string item = text.substr(pos, comma - pos);
        TSectorRange r;
        const size_t dash = item.find('-');
        bool ok;
        if (dash == std::string::npos) {
            ok = ParseUnsigned(item, r.First);
            r.Last = r.First;
        } else {
            ok = ParseUnsigned(item.substr(0, dash), r.First) && ParseUnsigned(item.substr(dash + 1), r.Last);
        }
        if (!ok) {
            problem = "bad sector list: '" + item + "' is neither a sector number nor a range first-last";
            return false;
        }
        if (r.Last < r.First) {
            problem = "bad sector list: range '" + item + "' ends before it starts";
            return false;
        }
        ranges.push_back(r);
        if (comma >= text.size()) break;
        pos = comma + 1;
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const TSectorRange& a, const TSectorRange& b) { return a.First < b.First; });
    std::vector<TSectorRange> merged;
    for (const auto& r : ranges) {
        // Adjacency is tested by subtraction because Last + 1 would wrap to 0 at the highest
        // sector number. The first half of the test ensures that First is the larger by then.
        if (!merged.empty() && (r.First <= merged.back().Last || r.First - merged.back().Last == 1))
            merged.back().Last = std::max(merged.back().Last, r.Last);
        else
            merged.push_back(r);
    }
    ranges = std::move(merged);
    return true;
}

bool ParseYesNo(const std::string& text, bool& value) {
    const std::string t = text;
    if (SameText(t, "yes") || t == "1" || SameText(t, "true")) {
        value = true;
        return true;
    }
    if (SameText(t, "no") || t == "0" || SameText(t, "false")) {
        value = false;
        return true;
    }
    return false;
}

// Leaves bus unchanged for an unknown name. A name added here also belongs in the message in
// ParseDriveLine, which lists them by hand.
bool ParseBusName(const std::string& text, uint8_t& bus) {
    static const std::pair<const char*, uint8_t> names[] = {
        {"ata", QnBusTypeAta},   {"sata", QnBusTypeSata}, {"scsi", QnBusTypeScsi},       {"usb", QnBusTypeUsb},
        {"nvme", QnBusTypeNvme}, {"sd", QnBusTypeSd},     {"virtual", QnBusTypeVirtual},
    };
    for (const auto& n : names)
        if (SameText(text, n.first)) {
            bus = n.second;
            return true;
        }
    return false;
}

bool ParseVolumeSerial(const std::string& text, uint32_t& serial) {
    std::string digits;
    for (size_t i = 0; i < text.size(); ++i) {
        // Skips the dash only in the form ABCD-1234, which gives 0xABCD1234. A dash anywhere else
        // stays among the digits and makes the conversion fail. Shorter numbers are accepted: "1A"
        // is 0x1A.
        if (text[i] == '-' && i == 4 && text.size() == 9) continue;
        digits += text[i];
    }
    if (digits.empty() || digits.size() > 8) return false;
    uint32_t v = 0;
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return false;
    serial = v;
    return true;
}

// "/etc/map" gives "/etc", "/map" gives "/", and a bare name gives the current folder.
std::string FolderOf(const std::string& fileName) {
    const size_t slash = fileName.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return fileName.substr(0, slash);
}

// Expects d freshly constructed, since keys that are not given keep their defaults. After a false
// result d may be half filled and is to be dropped. The image is not opened here, so a missing
// file goes unnoticed at this point.
bool ParseDriveLine(const std::vector<TMapToken>& toks, const std::string& folder, TDeviceMapDrive& d,
                    std::string& problem) {
    uint64_t number = 0;
    // An image name with an unquoted "=" was split into key and value and is refused here; inside
    // quotes the sign stays part of the name.
    if (toks.size() < 3 || toks[1].HasValue || toks[2].HasValue) {
        problem = "expected 'drive <number> <image file> [key=value ...]'";
        return false;
    }
    if (!ParseUnsigned(toks[1].Key, number) || number > 65535) {
        problem = "drive number '" + toks[1].Key + "' is not a number from 0 to 65535";
        return false;
    }
    d.Number = static_cast<uint32_t>(number);
    if (toks[2].Key.empty()) {
        problem = "empty image file name";
        return false;
    }
    d.ImagePath = toks[2].Key[0] == '/' ? toks[2].Key : folder + "/" + toks[2].Key;
    // Repeated keys are an error, so no value silently replaces another. Names are compared
    // exactly: "Model" is an unknown key.
    std::vector<std::string> seen;
    for (size_t i = 3; i < toks.size(); ++i) {
        const TMapToken& t = toks[i];
        if (!t.HasValue) {
            problem = "expected key=value, found '" + t.Key + "'";
            return false;
        }
        if (std::find(seen.begin(), seen.end(), t.Key) != seen.end()) {
            problem = "key '" + t.Key + "' given twice";
            return false;
        }
        seen.push_back(t.Key);
        if (t.Key == "sector") {
            uint64_t v = 0;
            if (!ParseUnsigned(t.Value, v) || v < 64 || v > 65536) {
                problem = "sector size '" + t.Value + "' is not a number from 64 to 65536";
                return false;
            }
            d.SectorSize = static_cast<uint32_t>(v);
        } else if (t.Key == "model") {
            d.Model = t.Value;
        } else if (t.Key == "serial") {
            d.Serial = t.Value;
        } else if (t.Key == "vendor") {
            d.Vendor = t.Value;
        } else if (t.Key == "mediaserial") {
            d.MediaSerial = t.Value;
        } else if (t.Key == "bad") {
            if (!ParseSectorList(t.Value, d.BadSectors, problem)) return false;
        } else if (t.Key == "removable") {
            if (!ParseYesNo(t.Value, d.Removable)) {
                problem = "removable= takes yes or no, not '" + t.Value + "'";
                return false;
            }
        } else if (t.Key == "bus") {
            if (!ParseBusName(t.Value, d.BusType)) {
                problem = "unknown bus '" + t.Value + "' (ata, sata, scsi, usb, nvme, sd, virtual)";
                return false;
            }
        } else {
            problem = "unknown key '" + t.Key + "' for a drive";
            return false;
        }
    }
    return true;
}

// The map holds what the lines before this one defined. It is only read here; the caller adds the
// volume after success.
bool ParseVolumeLine(const std::vector<TMapToken>& toks, const TDeviceMap& map, TDeviceMapVolume& v,
                     std::string& problem) {
    uint64_t number = 0;
    if (toks.size() < 2 || toks[1].HasValue) {
        problem = "expected 'volume <drive number> start=<bytes> length=<bytes> [key=value ...]'";
        return false;
    }
    if (!ParseUnsigned(toks[1].Key, number) || number > 65535) {
        problem = "drive number '" + toks[1].Key + "' is not a number from 0 to 65535";
        return false;
    }
    const TDeviceMapDrive* drive = nullptr;
    for (const auto& d : map.Drives)
        if (d.Number == number) drive = &d;
    if (!drive) {
        problem = "volume on drive " + toks[1].Key + ", which no earlier line defines";
        return false;
    }
    v.Drive = drive->Number;
    bool haveStart = false, haveLength = false;
    std::vector<std::string> seen;
    for (size_t i = 2; i < toks.size(); ++i) {
        const TMapToken& t = toks[i];
        if (!t.HasValue) {
            problem = "expected key=value, found '" + t.Key + "'";
            return false;
        }
        if (std::find(seen.begin(), seen.end(), t.Key) != seen.end()) {
            problem = "key '" + t.Key + "' given twice";
            return false;
        }
        seen.push_back(t.Key);
        if (t.Key == "start" || t.Key == "length" || t.Key == "free") {
            int64_t value = 0;
            if (!ParseByteCount(t.Value, value)) {
                problem = t.Key + "= takes a number of bytes, not '" + t.Value + "'";
                return false;
            }
            if (t.Key == "start") {
                v.Start = value;
                haveStart = true;
            } else if (t.Key == "length") {
                v.Length = value;
                haveLength = true;
            } else {
                v.FreeBytes = value;
            }
        } else if (t.Key == "letter") {
            const std::string& l = t.Value;
            if (l.size() != 1 || !((l[0] >= 'A' && l[0] <= 'Z') || (l[0] >= 'a' && l[0] <= 'z'))) {
                problem = "letter= takes one letter A to Z, not '" + l + "'";
                return false;
            }
            // Clearing bit 0x20 makes the letter a capital: 'c', 0x63, becomes 'C', 0x43. This
            // holds only for letters, hence the test above. Volumes without a letter have 0 and
            // cannot match in the loop below.
            v.Letter = static_cast<char>(l[0] & ~0x20);
            for (const auto& other : map.Volumes)
                if (other.Letter == v.Letter) {
                    problem = std::string("drive letter ") + v.Letter + " given to two volumes";
                    return false;
                }
        } else if (t.Key == "label") {
            v.Label = t.Value;
        } else if (t.Key == "fs") {
            v.FileSystem = t.Value;
        } else if (t.Key == "serial") {
            if (!ParseVolumeSerial(t.Value, v.Serial)) {
                problem = "serial= takes up to 8 hex digits, not '" + t.Value + "'";
                return false;
            }
            v.HasSerial = true;
        } else if (t.Key == "mount") {
            if (t.Value.empty() || t.Value[0] != '/') {
                problem = "mount= takes an absolute folder, not '" + t.Value + "'";
                return false;
            }
            // Trailing slashes go, so "/mnt/c//" is kept as "/mnt/c", but the root stays "/".
            v.MountPoint = t.Value;
            while (v.MountPoint.size() > 1 && v.MountPoint.back() == '/') v.MountPoint.pop_back();
        } else {
            problem = "unknown key '" + t.Key + "' for a volume";
            return false;
        }
    }
    if (!haveStart || !haveLength) {
        problem = "a volume needs start= and length=";
        return false;
    }
    // Checked after the loop, as the keys may come in any order. On a drive with 512-byte sectors
    // start=1048576 is sector 2048, while start=1000 is refused.
    if (v.Length == 0 || v.Start % drive->SectorSize != 0 || v.Length % drive->SectorSize != 0) {
        problem = "start= and length= must be whole sectors of " + std::to_string(drive->SectorSize) +
                  " bytes and the length above 0";
        return false;
    }
    // Written as a subtraction because Start + Length could itself overflow. The real size of the
    // image is not compared here.
    if (v.Start > INT64_MAX - v.Length) {
        problem = "the volume ends beyond any drive";
        return false;
    }
    // Numbers follow the order of the lines, not the position on the drive: the second volume line
    // for a drive gets 2 even if it starts before the first.
    uint32_t partition = 1;
    for (const auto& other : map.Volumes)
        if (other.Drive == v.Drive) ++partition;
    v.PartitionNumber = partition;
    return true;
}

}  // namespace

// Clears the map first, so nothing of its former content survives. After an error both lists are
// empty and only FileName is set. Text without entries is a valid map with no drives.
bool ParseDeviceMap(const std::string& text, const std::string& fileName, TDeviceMap& map, std::string& error) {
    map = TDeviceMap();
    map.FileName = fileName;
    error.clear();
    const std::string folder = FolderOf(fileName);
    size_t pos = 0;
    int lineNo = 0;
    std::vector<TMapToken> toks;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // Blank and comment lines count too, so the number in a message matches the line in an
        // editor.
        ++lineNo;
        std::string problem;
        bool ok = SplitMapLine(line, toks, problem);
        if (ok && !toks.empty()) {
            const std::string& kind = toks[0].Key;
            if (toks[0].HasValue) {
                ok = false;
                problem = "a line starts with 'drive' or 'volume'";
            } else if (kind == "drive") {
                TDeviceMapDrive d;
                ok = ParseDriveLine(toks, folder, d, problem);
                if (ok)
                    for (const auto& other : map.Drives)
                        if (other.Number == d.Number) {
                            ok = false;
                            problem = "drive " + std::to_string(d.Number) + " defined twice";
                        }
                if (ok) map.Drives.push_back(std::move(d));
            } else if (kind == "volume") {
                TDeviceMapVolume v;
                ok = ParseVolumeLine(toks, map, v, problem);
                if (ok) map.Volumes.push_back(std::move(v));
            } else {
                ok = false;
                problem = "unknown entry '" + kind + "' (a line starts with 'drive' or 'volume')";
            }
        }
        if (!ok) {
            error = fileName + ":" + std::to_string(lineNo) + ": " + problem;
            map.Drives.clear();
            map.Volumes.clear();
            return false;
        }
    }
    // Sorting can wait until the end because volumes name their drive by number, not by place in
    // the list.
    std::sort(map.Drives.begin(), map.Drives.end(),
              [](const TDeviceMapDrive& a, const TDeviceMapDrive& b) { return a.Number < b.Number; });
    return true;
}

namespace {

// The last load and the file state it came from. ReportedError holds the message last printed and
// is not cleared by a good load.
struct TMapCache {
    std::string Path;
    bool Exists = false;
    dev_t Dev = 0;
    ino_t Ino = 0;
    off_t Size = 0;
    int64_t MTimeNs = 0;
    std::shared_ptr<const TDeviceMap> Map;
    std::string Error;
    std::string ReportedError;
};

// Guards both variables below.
std::mutex gMapLock;
TMapCache gMapCache;
// Kept apart from the error in the cache: an unset variable clears this one while the cache stays
// usable for when the variable comes back.
std::string gMapError;

}  // namespace

// Nil means that no map is in force; a map with a problem is a non-nil, empty one. Callers have to
// tell the two apart, since only nil stands for the real drives.
std::shared_ptr<const TDeviceMap> CurrentDeviceMap() {
    const std::string path = GetEnvironmentVariable("QN_DEVICE_MAP");
    std::lock_guard<std::mutex> lock(gMapLock);
    if (path.empty()) {
        gMapError.clear();
        return nullptr;
    }
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    const int64_t mtime = exists ? int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec : 0;
    TMapCache& c = gMapCache;
    // A missing file is remembered as well, and the answer is reused until it appears. For a file
    // that exists, device and inode reveal a replacement, size and modification time an edit in
    // place.
    if (c.Map && c.Path == path && c.Exists == exists &&
        (!exists || (c.Dev == st.st_dev && c.Ino == st.st_ino && c.Size == st.st_size && c.MTimeNs == mtime))) {
        gMapError = c.Error;
        return c.Map;
    }
    auto map = std::make_shared<TDeviceMap>();
    std::string error;
    std::string text;
    // If errno is still 0 after a failed read, the message says the file is over the limit of
    // 4,194,304 bytes. An old value left in it would give a wrong reason.
    errno = 0;
    if (!qnsys::ReadWholeFile(path, text, 4 << 20)) {
        const int code = errno;
        error = "cannot read device map '" + path + "': " +
                (exists && !S_ISDIR(st.st_mode) ? (code ? SysErrorMessage(code) : std::string("too large"))
                                                : SysErrorMessage(exists ? EISDIR : ENOENT));
        map->FileName = path;
    } else if (!ParseDeviceMap(text, path, *map, error)) {
        map->Drives.clear();
        map->Volumes.clear();
    }
    // These values were taken before the read. If the file is written in between, its new time
    // differs from the stored one and the next call reads it again.
    c.Path = path;
    c.Exists = exists;
    c.Dev = exists ? st.st_dev : 0;
    c.Ino = exists ? st.st_ino : 0;
    c.Size = exists ? st.st_size : 0;
    c.MTimeNs = mtime;
    c.Map = map;
    c.Error = error;
    // Callers may ask often, and a file that changes while keeping the same problem is parsed
    // anew; the comparison stops the message from being printed each time.
    if (!error.empty() && error != c.ReportedError) {
        std::fprintf(stderr, "%s\n", error.c_str());
        c.ReportedError = error;
    }
    gMapError = error;
    return map;
}

std::string DeviceMapError() {
    // Brings the error up to date first. The lock is taken only afterwards because
    // CurrentDeviceMap locks the same mutex, which is not recursive.
    CurrentDeviceMap();
    std::lock_guard<std::mutex> lock(gMapLock);
    return gMapError;
}

