/*
 * Chooses among the several names a FILE record can carry and recognises the file system's own
 * metadata files. IsNTFSSystemFileRecord walks the raw attributes itself and passes each file name
 * through NTFSFileNameTaken, the same rule the record parse uses, then looks up the winner.
 * GetNTFSSystemFileIndex starts from a decoded name instead and ignores case, whereas the record
 * test compares case exactly.
 */
#include <string>

#include "engine/ntfs/QnNTfsChecks.h"
#include "engine/ntfs/QnNTfsStructs.h"
#include "platform/CodePages.h"

const std::array<const char*, 19> SystemFiles = {
    "$AttrDef", "$BadClus", "$Bitmap",  "$Boot",   "$LogFile", "$MFT",       "$MFTMirr",
    "$UsnJrnl", "$Secure",  "$UpCase",  "$Volume", "$Extend",  "$ObjId",     "$Quota",
    "$Reparse", ".",        "$Repair.log", "$RmMetadata", "$TxfLog"};

// Ranks the spaces DOS, WIN32DOS, POSIX, WIN32POSIX from lowest to highest; a candidate wins by
// outranking the current space, which is then updated. On equal rank the earlier name stays,
// except that a DOS name may replace another DOS name.
bool NTFSFileNameTaken(uint8_t& NameSpace, uint8_t CandidateSpace, uint32_t CandidateLen, uint32_t CurrentLen) {
    switch (CandidateSpace) {
        case NTFS_FILENAME_WIN32POSIX:
            if (NameSpace != NTFS_FILENAME_POSIX && NameSpace != NTFS_FILENAME_DOS &&
                NameSpace != NTFS_FILENAME_WIN32DOS)
                return false;
            NameSpace = NTFS_FILENAME_WIN32POSIX;
            return true;
        case NTFS_FILENAME_POSIX:
            if (NameSpace != NTFS_FILENAME_DOS && NameSpace != NTFS_FILENAME_WIN32DOS) return false;
            NameSpace = NTFS_FILENAME_POSIX;
            return true;
        case NTFS_FILENAME_DOS:
            return NameSpace == NTFS_FILENAME_DOS;
        case NTFS_FILENAME_WIN32DOS:
            if (NameSpace != NTFS_FILENAME_DOS) return false;
            NameSpace = NTFS_FILENAME_WIN32DOS;
            return true;
        default:
            // An unknown space has no rank, so the longer name wins and NameSpace stays as it was.
            return CandidateLen > CurrentLen;
    }
}

bool IsNTFSSystemFileRecord(const uint8_t* Rec, int32_t Size) {
    using A = TMFTResidentAttribute;
    using F = TFileNameAttr;
    if (Rec == nullptr || Size < int32_t(TNTFSFileRecord::ofsAttrOffset + 2)) return false;
    const uint64_t size = uint64_t(Size);
    uint8_t nameSpace = NTFS_FILENAME_DOS;
    const uint8_t* name = nullptr;
    uint32_t nameLen = 0;

    uint64_t pos = LE16(Rec + TNTFSFileRecord::ofsAttrOffset);
    while (pos + A::ofsLength + 2 <= size) {
        const uint32_t type = LE32(Rec + pos + A::ofsAttrType);
        if (type == NTFS_ATTR_END) break;
        const uint32_t length = LE16(Rec + pos + A::ofsLength);
        // A zero length would stall the walk. Damage ends the search, but a name found before it
        // is still judged.
        if (length == 0 || pos + length > size) break;
        if (type == NTFS_ATTR_FILE_NAME && length >= A::SizeOf) {
            const uint32_t valueOffs = LE16(Rec + pos + A::ofsOffset_res);
            const uint32_t valueLen = LE16(Rec + pos + A::ofsSize);
            // Only a value whose fixed part lies inside the attribute is a candidate.
            if (valueOffs + uint64_t(F::SizeOf) <= length) {
                const uint8_t* value = Rec + pos + valueOffs;
                const uint32_t len = value[F::ofsFileNameLength];
                // The characters must lie inside both the value's stated length and the attribute,
                // since the two lengths are stored separately.
                const bool fits = F::SizeOf + 2 * len <= valueLen && valueOffs + F::SizeOf + 2 * len <= length;
                if (NTFSFileNameTaken(nameSpace, value[F::ofsFileNameSpace], len, nameLen) && len > 0 && fits) {
                    name = value + F::ofsUniName;
                    nameLen = len;
                }
            }
        }
        pos += length;
    }
    // Each name in SystemFiles starts with one of these two characters, so ordinary files are
    // dismissed before any conversion. A stored name has at least one character, so this read
    // stays within it.
    if (name == nullptr || (LE16(name) != u'$' && LE16(name) != u'.')) return false;

    WideString wide;
    for (uint32_t i = 0; i < nameLen; ++i) {
        const char16_t c = char16_t(LE16(name + 2 * i));
        if (c == 0) break;
        wide.push_back(c);
    }
    const std::string narrow = WideToAnsi(wide);
    for (const char* systemName : SystemFiles)
        if (narrow == systemName) return true;
    return false;
}

uint8_t GetNTFSSystemFileIndex(const WideString& Name) {
    // The position in this table is the answer and equals the file's fixed record number in the
    // MFT, so the order must not change. Entries are in upper case to match the converted name.
    static const char16_t* const Numbered[] = {u"$MFT",    u"$MFTMIRR", u"$LOGFILE", u"$VOLUME",
                                               u"$ATTRDEF", u".",       u"$BITMAP",  u"$BOOT",
                                               u"$BADCLUS", u"$SECURE", u"$UPCASE",  u"$EXTEND"};
    const WideString upper = WideUpperCase(Name);
    for (uint8_t i = 0; i < sizeof(Numbered) / sizeof(Numbered[0]); ++i)
        if (upper == Numbered[i]) return i;
    return 255;
}
