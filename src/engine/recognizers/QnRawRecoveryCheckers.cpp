/*
 * Recognises common file types from the bytes at a sector's start. Three macros supply each
 * checker's texts, its signature table and, where the signature alone is proof enough, its whole
 * rule. The remaining rules first make sure the buffer is long enough, then test header fields,
 * and leave the output untouched when a test fails. A header that states a length gives a file
 * with a size, once that size is found to fit the scanned item; otherwise just the beginning is
 * reported. Several checkers share one signature and are told apart by a second mark inside the
 * header.
 */
#include "engine/recognizers/QnRawRecoveryCheckers.h"

#include <cstring>
#include <iterator>
#include <string_view>

#include "engine/base/QnByteOrder.h"
#include "platform/CodePages.h"

using namespace RawCheckers;

namespace {

// Signatures are kept as byte strings; the size excludes the literal's terminator.
struct TSignatureBytes {
    // Not a C string: signatures may hold zero bytes, so Size and not a terminator marks the end.
    const char* Bytes;
    int32_t Size;
};
// Takes the length from the array type, so embedded zeros count. Sig("MZ") has N = 3 and gives
// Size 2; the Photoshop signature gives 12, where strlen would stop after "8BPS".
template <size_t N>
constexpr TSignatureBytes Sig(const char (&s)[N]) {
    return {s, static_cast<int32_t>(N - 1)};
}

// Does no bounds check: the caller must already know that o plus the length of bytes lies inside
// the buffer.
bool BytesAt(const uint8_t* p, size_t o, std::string_view bytes) {
    return std::memcmp(p + o, bytes.data(), bytes.size()) == 0;
}

}  // namespace

namespace RawCheckers {

// A last partial sector counts as a whole one. With 512-byte sectors, 1025 bytes make 3 sectors,
// so the item must have at least 4, because the comparison is strict.
bool FitsRoundedUp(uint64_t Size, const TCheckerInData& InData) {
    const uint64_t s = InData.BytesPerSector;
    // Without a sector size there is nothing to divide by, so such input fits nothing.
    if (s == 0 || InData.DiskSectorsCount <= 0) return false;
    uint64_t sectors = Size / s + (Size % s != 0 ? 1 : 0);
    return sectors < static_cast<uint64_t>(InData.DiskSectorsCount);
}

// Drops the last partial sector, which makes it slightly more lenient than FitsRoundedUp: 1025
// bytes in 512-byte sectors count as 2, so an item of 3 sectors is enough.
bool FitsRoundedDown(uint64_t Size, const TCheckerInData& InData) {
    const uint64_t s = InData.BytesPerSector;
    if (s == 0 || InData.DiskSectorsCount <= 0) return false;
    return Size / s < static_cast<uint64_t>(InData.DiskSectorsCount);
}

// Sets every item field, since the caller may reuse one output for many checkers and old values
// would otherwise remain.
void ReportStartOnly(const TCheckerInData& InData, TCheckerOutData& OutData) {
    OutData.ItemRecognized = true;
    OutData.Item.Kind = rikBeginningOnly;
    OutData.Item.Beginning = InData.Sector;
    OutData.Item.FileSize = 0;
    OutData.Item.RunsCount = 0;
    OutData.Item.RunList = nullptr;
}

void ReportWithSize(const TCheckerInData& InData, TCheckerOutData& OutData, uint64_t Size) {
    // FileSize is signed, so a larger value would turn negative in the cast. Returning early
    // leaves ItemRecognized as the caller set it.
    if (Size == 0 || Size > static_cast<uint64_t>(INT64_MAX)) return;
    OutData.ItemRecognized = true;
    OutData.Item.Kind = rikBeginningAndLength;
    OutData.Item.Beginning = InData.Sector;
    OutData.Item.FileSize = static_cast<int64_t>(Size);
    OutData.Item.RunsCount = 0;
    OutData.Item.RunList = nullptr;
}

void FillRunListItem(TRawItem& Item, uint32_t Beginning, int64_t FileSize,
                     std::vector<TRawItemRunListRecord>& Runs) {
    // The item only borrows the run array: adding to Runs afterwards may move its storage and
    // leave RunList pointing at freed memory. Fill Runs completely before calling this.
    Item.Beginning = Beginning;
    if (FileSize > 0) {
        Item.Kind = rikRunListAndLength;
        Item.FileSize = FileSize;
        Item.RunsCount = static_cast<int32_t>(Runs.size());
        Item.RunList = Runs.data();
    } else {
        // Reached for a negative size as well as for 0; the runs are then dropped, as no length
        // says how much of them belongs to the file.
        Item.Kind = rikBeginningOnly;
        Item.FileSize = 0;
        Item.RunsCount = 0;
        Item.RunList = nullptr;
    }
}

}  // namespace RawCheckers

// Texts and signatures of one checker.
#define QN_CHECKER_TEXTS(Class, Cat, Desc, Exts, Common)   \
    std::string Class::Category() { return Cat; }          \
    std::string Class::Description() { return Desc; }      \
    std::string Class::ExtList() { return Exts; }          \
    std::string Class::CommonExt() { return Common; }

// Count and lookup both read one constant array, so adding a Sig to a checker's list is all a new
// signature needs. An index out of range gives an empty signature instead of reading past the
// array. Magic points into static data and must not be freed.
#define QN_CHECKER_SIGNATURES(Class, ...)                                                 \
    namespace {                                                                           \
    constexpr TSignatureBytes Class##Signatures[] = {__VA_ARGS__};                        \
    }                                                                                     \
    int32_t Class::GetSignaturesCount() { return static_cast<int32_t>(std::size(Class##Signatures)); } \
    void Class::GetSignature(int32_t Index, TRawFileSignature& Signature) {               \
        if (Index < 0 || Index >= GetSignaturesCount()) {                                 \
            Signature = {};                                                               \
            return;                                                                       \
        }                                                                                 \
        Signature.Magic = reinterpret_cast<const uint8_t*>(Class##Signatures[Index].Bytes); \
        Signature.Size = Class##Signatures[Index].Size;                                   \
    }

// For types whose signature is the whole test. The buffer is not read, so no length check is
// needed, and every call reports a file.
#define QN_START_ONLY_RULE(Class)                                                             \
    void Class::CheckBuffer(bool, const TCheckerInData& InData, TCheckerOutData& OutData) { \
        ReportStartOnly(InData, OutData);                                                     \
    }

namespace {

// The ASF header object and the objects the Windows Media walk looks at.
constexpr char AsfHeaderGuid[] = "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C";
// The length 16 is spelled out here and below because GUIDs contain zero bytes; a view built from
// the bare literal would end at the first of them.
constexpr std::string_view AsfFilePropertiesGuid{"\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16};
constexpr std::string_view AsfStreamPropertiesGuid{"\x91\x07\xDC\xB7\xB7\xA9\xCF\x11\x8E\xE6\x00\xC0\x0C\x20\x53\x65", 16};
constexpr std::string_view AsfAudioMediaGuid{"\x40\x9E\x69\xF8\x4D\x5B\xCF\x11\xA8\xFD\x00\x80\x5F\x5C\x44\x2B", 16};
constexpr std::string_view AsfVideoMediaGuid{"\xC0\xEF\x19\xBC\x4D\x5B\xCF\x11\xA8\xFD\x00\x80\x5F\x5C\x44\x2B", 16};

// The two GUIDs of an HTML-help header, in their stored (little-endian) form.
constexpr std::string_view ItsfGuids{
    "\x10\xFD\x01\x7C\xAA\x7B\xD0\x11\x9E\x0C\x00\xA0\xC9\x22\xE6\xEC"
    "\x11\xFD\x01\x7C\xAA\x7B\xD0\x11\x9E\x0C\x00\xA0\xC9\x22\xE6\xEC",
    32};

// The entire text is the signature, so a list with another encoding, another line break or another
// document type line is not matched.
constexpr char PlistPrologue[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" \""
    "http://www.apple.com/DTDs/PropertyList-1.0.dtd"
    "\">";
// Catches an accidental edit of the text above, which would silently change what is recognised.
static_assert(sizeof(PlistPrologue) - 1 == 150);

// Any asks only for the file's size. AudioOnly refuses a header with a stream other than audio;
// Video allows audio streams but needs at least one video stream.
enum class TWindowsMediaKind { Any, AudioOnly, Video };

// The walk over the header objects that the three Windows Media checkers share.
// Every step consumes at least one byte of the buffer, so a lying object count
// or size ends the walk at the buffer's end.
void CheckWindowsMedia(TWindowsMediaKind Kind, const TCheckerInData& InData, TCheckerOutData& OutData) {
    // The header object's own fields take 30 bytes: GUID 16, size 8, object count 4 and 2 more.
    // The first inner object starts right after them.
    if (!Need(InData, 30)) return;
    const uint8_t* b = InData.Buffer;
    // The shortest signature that leads here covers only 14 bytes of the GUID, so all 16 are
    // compared again.
    if (std::memcmp(b, AsfHeaderGuid, 16) != 0) return;
    // A header of 30 bytes or less has no room for an inner object.
    if (LEInt64(b + 16) <= 30) return;
    uint32_t objectsLeft = LE32(b + 24);
    if (objectsLeft == 0) return;

    bool found = false;
    bool videoSeen = false;
    int64_t fileSize = 0;
    int64_t pos = 30;
    int64_t remaining = static_cast<int64_t>(InData.BufferSize) - 30;
    while (objectsLeft > 0 && remaining > 0) {
        const uint8_t* object = b + pos;
        // The file size is the 8 bytes at 40 of this object, hence the 48 bytes that must remain
        // before it is read.
        if (remaining >= 48 && BytesAt(object, 0, AsfFilePropertiesGuid)) {
            fileSize = LEInt64(object + 40);
            found = true;
            // The size is all this kind needs. The break comes before the count goes down, so
            // objectsLeft stays above zero, which the test after the loop allows for this kind.
            if (Kind == TWindowsMediaKind::Any) break;
        } else if (Kind != TWindowsMediaKind::Any && remaining >= 40 && BytesAt(object, 0, AsfStreamPropertiesGuid)) {
            // For AudioOnly a video stream fails this first test because of the kind, then fails
            // the audio test below and ends the walk. For Video only a stream that is neither
            // video nor audio does that.
            if (BytesAt(object, 24, AsfVideoMediaGuid) && Kind == TWindowsMediaKind::Video)
                videoSeen = true;
            else if (!BytesAt(object, 24, AsfAudioMediaGuid))
                break;
        }
        // Counted before its size is looked at, so the last object may run past the buffer. With 3
        // objects of which the third is cut off, objectsLeft is already 0 and the header still
        // passes.
        --objectsLeft;
        if (remaining < 24) break;
        int64_t size = LEInt64(object + 16);
        // A size of zero or less would stall the walk or send it backwards, and one reaching the
        // buffer's end leaves no next object to read.
        if (size <= 0 || size >= remaining) break;
        pos += size;
        remaining -= size;
    }

    if (!found || fileSize <= 0) return;
    // Objects left over mean the walk broke off, at a forbidden stream or at the end of the
    // buffer, so the set of streams is not fully known.
    if (Kind != TWindowsMediaKind::Any && objectsLeft > 0) return;
    if (Kind == TWindowsMediaKind::Video && !videoSeen) return;
    if (!FitsRoundedUp(static_cast<uint64_t>(fileSize), InData)) return;
    ReportWithSize(InData, OutData, static_cast<uint64_t>(fileSize));
}

// The RIFF forms: a form type at 8 and the chunk size at 4.
void CheckRiffForm(const TCheckerInData& InData, TCheckerOutData& OutData, std::string_view FormType) {
    // AVI, WAVE and CMX share the "RIFF" signature, so each of their checkers is offered every
    // such sector and the form type lets at most one of them through.
    if (!Need(InData, 12) || !BytesAt(InData.Buffer, 8, FormType)) return;
    // The stored size leaves out the 8 bytes of the chunk's name and size: 1000 stored means a
    // file of 1008. Widening before the addition keeps a size near 4 GB from wrapping to a tiny
    // one.
    uint64_t size = static_cast<uint64_t>(LE32(InData.Buffer + 4)) + 8;
    if (FitsRoundedUp(size, InData)) ReportWithSize(InData, OutData, size);
}

// Outlook's personal folders and address books share one header.
void CheckOutlookFile(const TCheckerInData& InData, TCheckerOutData& OutData, std::string_view ClientMagic) {
    // The size field ends at 172. The two bytes at 8 separate the two file types, since both
    // checkers have the same signature.
    if (!Need(InData, 172) || !BytesAt(InData.Buffer, 8, ClientMagic)) return;
    uint32_t size = LE32(InData.Buffer + 168);
    // Sizes in the last 768 values of the 32-bit range are refused before the fit test.
    if (size < 0xFFFFFD00u && FitsRoundedUp(size, InData)) ReportWithSize(InData, OutData, size);
}

}  // namespace

// ---- executables ----

QN_CHECKER_TEXTS(TExecChecker, "", "Executables",
                 ".EXE.DLL.OCX.CPL.SYS.ACM.AX .BPL.MOD.OLB.PCI.SCR.TSP.VWP.MPD.X32.CNV.WPC.FLT.", "")
QN_CHECKER_SIGNATURES(TExecChecker, Sig("MZ"))
void TExecChecker::CheckBuffer(bool, const TCheckerInData& InData, TCheckerOutData& OutData) {
    // "MZ" alone is two bytes and matches by chance too often, so the offset stored at 60 must
    // also lead to "PE" within this buffer.
    if (!Need(InData, 66)) return;
    uint32_t peOffset = LE32(InData.Buffer + 60);
    // Both letters must be readable: in a buffer of 512 bytes the largest accepted offset is 510,
    // which reads bytes 510 and 511. The unsigned comparison also refuses huge offsets.
    if (peOffset >= static_cast<uint32_t>(InData.BufferSize - 1)) return;
    if (InData.Buffer[peOffset] == 'P' && InData.Buffer[peOffset + 1] == 'E') ReportStartOnly(InData, OutData);
}

// ---- HTML help ----

QN_CHECKER_TEXTS(TCHXChecker, "", "HTML Help Files", ".CHM.CHI.CHW.CHQ.", "")
QN_CHECKER_SIGNATURES(TCHXChecker, Sig("ITSF"))
void TCHXChecker::CheckBuffer(bool, const TCheckerInData& InData, TCheckerOutData& OutData) {
    // The two GUIDs fill 32 bytes from 24 on, which makes 56 the least that can be compared.
    if (!Need(InData, 56)) return;
    const uint8_t* b = InData.Buffer;
    if (LE32(b + 4) < 10 && LE32(b + 8) < 0x65536 && BytesAt(b, 24, ItsfGuids)) ReportStartOnly(InData, OutData);
}

// ---- shortcuts ----

QN_CHECKER_TEXTS(TLNKChecker, "", "Shortcuts (*.lnk)", ".LNK.", ".lnk")
QN_CHECKER_SIGNATURES(TLNKChecker,
                      Sig("\x4C\x00\x00\x00\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46"))
QN_START_ONLY_RULE(TLNKChecker)

// ---- pictures and documents known by their start ----

QN_CHECKER_TEXTS(TPSDChecker, CatName_Pictures, "Adobe Photoshop Images", ".PSD.", ".psd")
QN_CHECKER_SIGNATURES(TPSDChecker, Sig("8BPS\x00\x01\x00\x00\x00\x00\x00\x00"))
QN_START_ONLY_RULE(TPSDChecker)

QN_CHECKER_TEXTS(TGIFChecker, CatName_Pictures, "GIF images", ".GIF.", ".gif")
QN_CHECKER_SIGNATURES(TGIFChecker, Sig("GIF87a"), Sig("GIF89a"))
QN_START_ONLY_RULE(TGIFChecker)

QN_CHECKER_TEXTS(TPDFChecker, CatName_Documents, "Adobe Acrobat Documents", ".PDF.", ".pdf")
QN_CHECKER_SIGNATURES(TPDFChecker, Sig("%PDF"))
void TPDFChecker::CheckBuffer(bool, const TCheckerInData& InData, TCheckerOutData& OutData) {
    // The signature stops after "%PDF", so the version is tested here: "%PDF-1.4" passes, while
    // "%PDF-2.0" does not.
    if (!Need(InData, 8)) return;
    const uint8_t* b = InData.Buffer;
    if (b[4] == '-' && b[5] == '1' && b[6] == '.' && b[7] >= '1' && b[7] <= '9') ReportStartOnly(InData, OutData);
}

// ---- BMP ----

QN_CHECKER_TEXTS(TBMPChecker, CatName_Pictures, "BMP images", ".BMP.", ".bmp")
QN_CHECKER_SIGNATURES(TBMPChecker, Sig("BM"))
void TBMPChecker::CheckBuffer(bool, const TCheckerInData& InData, TCheckerOutData& OutData) {
    // With a signature of only two letters, the header fields have to carry the proof. The last
    // one read is the 4-byte compression at 30, hence 34. The pixel data cannot start before 54,
    // the 14 bytes of file header plus 40 of information header.
    if (!Need(InData, 34)) return;
    const uint8_t* b = InData.Buffer;
    // The file header.
    if (LE16(b + 6) != 0 || LE16(b + 8) != 0 || LE32(b + 10) < 54) return;
    // Read before the information header is tested, but reported only once all tests pass; a
    // stored 0 is turned away by ReportWithSize.
    uint32_t size = LE32(b + 2);
    if (!FitsRoundedUp(size, InData)) return;
    // The information header.
    if (LE16(b + 26) != 1) return;
    uint16_t bits = LE16(b + 28);
    // Only these depths are accepted; a 16-bit image is not reported.
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return;
    // Leaves the compression values 0 to 3.
    if (LE32(b + 30) >= 4) return;
    ReportWithSize(InData, OutData, size);
}

// ---- Windows help ----

QN_CHECKER_TEXTS(THLPChecker, "", "Help Files", ".HLP.", ".hlp")
QN_CHECKER_SIGNATURES(THLPChecker, Sig("\x3F\x5F\x03\x00"))
void THLPChecker::CheckBuffer(bool, const TCheckerInData& InData, TCheckerOutData& OutData) {
    // Four 32-bit values are read, signature included, so 16 bytes are enough.
    if (!Need(InData, 16)) return;
    const uint8_t* b = InData.Buffer;
    uint32_t a = LE32(b + 4), freeBlock = LE32(b + 8), size = LE32(b + 12);
    if (size <= a) return;
    // An offset must lie inside the file, except that 0xFFFFFFFF is let through as no offset at
    // all.
    if (freeBlock != 0xFFFFFFFFu && size <= freeBlock) return;
    // Uses the lenient fit: a file shorter than one sector counts as 0 sectors and fits any item
    // that has sectors.
    if (FitsRoundedDown(size, InData)) ReportWithSize(InData, OutData, size);
}

// ---- archives ----

QN_CHECKER_TEXTS(TZIPChecker, CatName_Archives, "ZIP Archives", ".ZIP.JAR.", ".zip")
QN_CHECKER_SIGNATURES(TZIPChecker, Sig("PK\x03\x04"))
QN_START_ONLY_RULE(TZIPChecker)

QN_CHECKER_TEXTS(TMSCABChecker, CatName_Archives, "MS CAB Archives", ".CAB.", ".cab")
QN_CHECKER_SIGNATURES(TMSCABChecker, Sig("MSCF"))
void TMSCABChecker::CheckBuffer(bool, const TCheckerInData& InData, TCheckerOutData& OutData) {
    if (!Need(InData, 52)) return;
    const uint8_t* b = InData.Buffer;
    // Held in 64 bits so that adding the signature's length cannot wrap. A cabinet of 10000 bytes
    // followed by a signature of 5000 gives 15000; without a matching reserved area the size stays
    // 10000.
    uint64_t cabinet = LE32(b + 8);
    uint64_t size = cabinet;
    // A signed cabinet keeps its signature after the cabinet proper; the
    // reserved header area names both.
    if (LE32(b + 16) > 34 && LE32(b + 44) == cabinet && (b[30] & 4) != 0) size = cabinet + LE32(b + 48);
    if (FitsRoundedUp(size, InData)) ReportWithSize(InData, OutData, size);
}

// The third signature byte is the compression method, deflate. The gzip header does not state the
// packed length, so just the beginning can be reported.
QN_CHECKER_TEXTS(TGZIPChecker, CatName_Archives, "GZIP Archives", ".GZ.TGZ.GZIP.", ".gz")
QN_CHECKER_SIGNATURES(TGZIPChecker, Sig("\x1F\x8B\x08"))
QN_START_ONLY_RULE(TGZIPChecker)

QN_CHECKER_TEXTS(TBZIP2Checker, CatName_Archives, "BZIP2 Archives", ".BZ2.", ".bz2")
QN_CHECKER_SIGNATURES(TBZIP2Checker, Sig("BZh"))
void TBZIP2Checker::CheckBuffer(bool, const TCheckerInData& InData, TCheckerOutData& OutData) {
    // The length test must stand first, as it guards the read of byte 3. "BZh9" passes; "BZhX"
    // does not.
    if (Need(InData, 4) && InData.Buffer[3] >= '0' && InData.Buffer[3] <= '9') ReportStartOnly(InData, OutData);
}

QN_CHECKER_TEXTS(TPNGChecker, CatName_Pictures, "PNG images", ".PNG.", ".png")
QN_CHECKER_SIGNATURES(TPNGChecker, Sig("\x89PNG\x0D\x0A\x1A\x0A"))
QN_START_ONLY_RULE(TPNGChecker)

// ---- RIFF forms ----

QN_CHECKER_TEXTS(TAVIChecker, CatName_MediaFiles, "AVI Files", ".AVI.", ".avi")
QN_CHECKER_SIGNATURES(TAVIChecker, Sig("RIFF"))
void TAVIChecker::CheckBuffer(bool, const TCheckerInData& InData, TCheckerOutData& OutData) {
    // The blank belongs to the form type, which is four characters long.
    CheckRiffForm(InData, OutData, "AVI ");
}

QN_CHECKER_TEXTS(TWAVEChecker, CatName_MediaFiles, "WAVE Files", ".WAV.WAVE.", ".wav")
QN_CHECKER_SIGNATURES(TWAVEChecker, Sig("RIFF"))
void TWAVEChecker::CheckBuffer(bool, const TCheckerInData& InData, TCheckerOutData& OutData) {
    CheckRiffForm(InData, OutData, "WAVE");
}

// ---- text documents ----

QN_CHECKER_TEXTS(TRTFChecker, CatName_Documents, "RTF Documents", ".RTF.", ".rtf")
QN_CHECKER_SIGNATURES(TRTFChecker, Sig("{\\rtf1\\"))
QN_START_ONLY_RULE(TRTFChecker)

QN_CHECKER_TEXTS(TPSChecker, CatName_Documents, "Adobe PostScript Documents", ".AI.PS.EPS.EPI.", ".ps")
QN_CHECKER_SIGNATURES(TPSChecker, Sig("%!PS-Adobe-"))
QN_START_ONLY_RULE(TPSChecker)

// ---- e-mail and address books ----

QN_CHECKER_TEXTS(TOEDBXChecker, CatName_EmailsAndABooks, "Outlook Express Email", ".DBX.", ".dbx")
QN_CHECKER_SIGNATURES(TOEDBXChecker, Sig("\xCF\xAD\x12\xFE"))
void TOEDBXChecker::CheckBuffer(bool, const TCheckerInData& InData, TCheckerOutData& OutData) {
    // The signature covers the first four bytes; the next four must hold one of the values below,
    // and the header is not asked for a length.
    if (!Need(InData, 8)) return;
    uint32_t kind = LE32(InData.Buffer + 4);
    if (kind == 0x6F74FDC5u || kind == 0x6F74FDC6u || kind == 0x6F74FDC7u || kind == 0x26FE9D30u)
        ReportStartOnly(InData, OutData);
}

QN_CHECKER_TEXTS(TOPSTChecker, CatName_EmailsAndABooks, "Outlook Email", ".PST.", ".pst")
QN_CHECKER_SIGNATURES(TOPSTChecker, Sig("!BDN"))
void TOPSTChecker::CheckBuffer(bool, const TCheckerInData& InData, TCheckerOutData& OutData) {
    // The address-book checker below sees the same sectors and wants "BA" here, so at most one of
    // the two reports a file.
    CheckOutlookFile(InData, OutData, "SM");
}

QN_CHECKER_TEXTS(TOPABTChecker, CatName_EmailsAndABooks, "Personal Address Book", ".PAB.", ".pab")
QN_CHECKER_SIGNATURES(TOPABTChecker, Sig("!BDN"))
void TOPABTChecker::CheckBuffer(bool, const TCheckerInData& InData, TCheckerOutData& OutData) {
    CheckOutlookFile(InData, OutData, "BA");
}

// Either signature is enough, and neither leads to a length, so the end stays unknown.
QN_CHECKER_TEXTS(TWABChecker, CatName_EmailsAndABooks, "Windows Address Book", ".WAB.", ".wab")
QN_CHECKER_SIGNATURES(TWABChecker, Sig("\x81\x32\x84\xC1\x85\x05\xD0\x11"), Sig("\x9C\xCB\xCB\x8D\x13\x75\xD2\x11"))
QN_START_ONLY_RULE(TWABChecker)

// ---- Corel ----

QN_CHECKER_TEXTS(TCDRChecker, CatName_Pictures, "Corel Draw Graphics", ".CDR.", ".cdr")
QN_CHECKER_SIGNATURES(TCDRChecker, Sig("RIFF"))
void TCDRChecker::CheckBuffer(bool, const TCheckerInData& InData, TCheckerOutData& OutData) {
    if (!Need(InData, 12)) return;
    const uint8_t* b = InData.Buffer;
    // CheckRiffForm compares one fixed form type, but here the fourth character varies: "CDR5" and
    // "CDRA" pass, "CDR4" does not. Lower case is accepted only as "cdr8".
    bool form = BytesAt(b, 8, "cdr8") || (BytesAt(b, 8, "CDR") && b[11] >= '5' && b[11] <= 'Z');
    if (!form) return;
    // Same sum as in CheckRiffForm: the chunk size plus its 8 leading bytes, widened first.
    uint64_t size = static_cast<uint64_t>(LE32(b + 4)) + 8;
    if (FitsRoundedUp(size, InData)) ReportWithSize(InData, OutData, size);
}

QN_CHECKER_TEXTS(TCMXChecker, CatName_Documents, "Corel Presentation Exchange", ".CMX.", ".cmx")
QN_CHECKER_SIGNATURES(TCMXChecker, Sig("RIFF"))
void TCMXChecker::CheckBuffer(bool, const TCheckerInData& InData, TCheckerOutData& OutData) {
    CheckRiffForm(InData, OutData, "CMX1");
}

// ---- metafiles ----

QN_CHECKER_TEXTS(TWMFChecker, CatName_Pictures, "Windows Metafiles", ".WMF.", ".wmf")
QN_CHECKER_SIGNATURES(TWMFChecker, Sig("\xD7\xCD\xC6\x9A"))
void TWMFChecker::CheckBuffer(bool, const TCheckerInData& InData, TCheckerOutData& OutData) {
    // The placeable header takes 22 bytes and the metafile header follows it; its size field, the
    // last one read, ends at 32.
    if (!Need(InData, 32)) return;
    const uint8_t* b = InData.Buffer;
    // The placeable header's checksum: the exclusive-or of the words before it.
    uint16_t sum = 0;
    // The word at 4 is left out because the next line requires it to be zero, and a zero would not
    // change the exclusive-or.
    for (size_t o : {0, 2, 6, 8, 10, 12, 14, 16, 18}) sum ^= LE16(b + o);
    if (LE16(b + 20) != sum || LE16(b + 4) != 0 || LE16(b + 26) != 0x0300) return;
    // The length is counted in 16-bit words and leaves out the placeable header: 100 words give 2
    // * 100 + 22 = 222 bytes.
    uint32_t words = LE32(b + 28);
    // Keeps the resulting byte size below 4 GB.
    if (words >= 0x7FFFFD00u) return;
    uint64_t size = 2 * static_cast<uint64_t>(words) + 22;
    if (FitsRoundedUp(size, InData)) ReportWithSize(InData, OutData, size);
}

QN_CHECKER_TEXTS(TEMFChecker, CatName_Pictures, "Enhanced Metafiles", ".EMF.", ".emf")
QN_CHECKER_SIGNATURES(TEMFChecker, Sig("\x01\x00\x00\x00"))
void TEMFChecker::CheckBuffer(bool, const TCheckerInData& InData, TCheckerOutData& OutData) {
    // The signature is just a small number that many sectors start with, so the " EMF" mark at 40
    // is the real test. The size field at 48 ends at 52.
    if (!Need(InData, 52)) return;
    const uint8_t* b = InData.Buffer;
    if (!BytesAt(b, 40, " EMF")) return;
    uint32_t size = LE32(b + 48);
    // The value at 4 is the length of the first record, and the whole file must be longer than
    // that.
    if (size > LE32(b + 4) && size < 0xFFFFFD00u && FitsRoundedUp(size, InData)) ReportWithSize(InData, OutData, size);
}

// ---- Flash ----

QN_CHECKER_TEXTS(TSWFChecker, "", "Macromedia Flash Files", ".SWF.", ".swf")
QN_CHECKER_SIGNATURES(TSWFChecker, Sig("FWS"), Sig("CWS"))
void TSWFChecker::CheckBuffer(bool, const TCheckerInData& InData, TCheckerOutData& OutData) {
    if (!Need(InData, 8)) return;
    const uint8_t* b = InData.Buffer;
    // A compressed movie's header still gives the size of the whole movie.
    if (b[3] < 1 || b[3] > 20) return;
    uint32_t size = LE32(b + 4);
    if (size > 0 && size < 0x7FFFFFFFu && FitsRoundedUp(size, InData)) ReportWithSize(InData, OutData, size);
}

// ---- AIFF ----

QN_CHECKER_TEXTS(TAIFFChecker, CatName_MediaFiles, "AIFF Sounds", ".AIF.AIFF.AIFC.", ".aif")
QN_CHECKER_SIGNATURES(TAIFFChecker, Sig("FORM"))
void TAIFFChecker::CheckBuffer(bool, const TCheckerInData& InData, TCheckerOutData& OutData) {
    if (!Need(InData, 12)) return;
    const uint8_t* b = InData.Buffer;
    if (!BytesAt(b, 8, "AIFF")) return;
    // AIFF stores numbers high byte first, unlike the RIFF forms: 00 00 10 00 is 4096, and the
    // file is then 4104 bytes long.
    uint32_t chunk = BE32(b + 4);
    if (chunk >= 0xFFFFFCF0u) return;
    uint64_t size = static_cast<uint64_t>(chunk) + 8;
    if (FitsRoundedUp(size, InData)) ReportWithSize(InData, OutData, size);
}

// ---- Windows Media ----
// The three signatures are the first 14, 15 and 16 bytes of the header GUID,
// so a header is offered to each and each reports on its own.

QN_CHECKER_TEXTS(TASFChecker, CatName_MediaFiles, "Windows Media", ".ASF.", ".asf")
QN_CHECKER_SIGNATURES(TASFChecker, TSignatureBytes{AsfHeaderGuid, 14})
void TASFChecker::CheckBuffer(bool, const TCheckerInData& InData, TCheckerOutData& OutData) {
    // Looks at no streams, so an audio or video file that the next two checkers report can be
    // reported here as well.
    CheckWindowsMedia(TWindowsMediaKind::Any, InData, OutData);
}

QN_CHECKER_TEXTS(TWMAChecker, CatName_MediaFiles, "Windows Media Audio", ".ASF.WMA.", ".wma")
QN_CHECKER_SIGNATURES(TWMAChecker, TSignatureBytes{AsfHeaderGuid, 15})
void TWMAChecker::CheckBuffer(bool, const TCheckerInData& InData, TCheckerOutData& OutData) {
    // A header accepted here is refused by the video checker and the other way round, since one
    // breaks off at a video stream and the other requires one.
    CheckWindowsMedia(TWindowsMediaKind::AudioOnly, InData, OutData);
}

QN_CHECKER_TEXTS(TWMVChecker, CatName_MediaFiles, "Windows Media Video", ".ASF.WMV.WM.", ".wmv")
QN_CHECKER_SIGNATURES(TWMVChecker, TSignatureBytes{AsfHeaderGuid, 16})
void TWMVChecker::CheckBuffer(bool, const TCheckerInData& InData, TCheckerOutData& OutData) {
    CheckWindowsMedia(TWindowsMediaKind::Video, InData, OutData);
}

// ---- databases and accounting ----

QN_CHECKER_TEXTS(TFP7Checker, "", "FileMaker Pro 7", ".FP7.", ".fp7")
QN_CHECKER_SIGNATURES(TFP7Checker, Sig("\x00\x01\x00\x00\x00\x02\x00\x01\x00\x05\x00\x02"))
QN_START_ONLY_RULE(TFP7Checker)

QN_CHECKER_TEXTS(TSageMAEChecker, "", "Comptabilite 100 (*.MAE files)", ".MAE.", ".mae")
QN_CHECKER_SIGNATURES(TSageMAEChecker, Sig("\x00\x03\x00\x03MA30CPTA"))
void TSageMAEChecker::CheckBuffer(bool, const TCheckerInData& InData, TCheckerOutData& OutData) {
    // The signature takes 12 bytes and the size follows at once, high byte first.
    if (!Need(InData, 16)) return;
    uint32_t size = BE32(InData.Buffer + 12);
    if (FitsRoundedDown(size, InData)) ReportWithSize(InData, OutData, size);
}

// ---- property lists ----

QN_CHECKER_TEXTS(TPLISTChecker, "", "Apple Property Lists", ".PLIST.", ".plist")
QN_CHECKER_SIGNATURES(TPLISTChecker, Sig(PlistPrologue))
QN_START_ONLY_RULE(TPLISTChecker)

// ---- Runtime Revolution ----

QN_CHECKER_TEXTS(TREVChecker, CatName_Documents, "Runtime Revolution REV file", ".REV.", ".rev")
QN_CHECKER_SIGNATURES(TREVChecker, Sig("REVO2700"))
QN_START_ONLY_RULE(TREVChecker)

// The stack's name: a length byte at 18, the zero-terminated name from 19.
WideString TREVChecker::ExtractFileName(TStream64* Stream) {
    // Whatever goes wrong, including an exception from the stream, ends in an empty name, so the
    // caller simply has no name to use.
    try {
        if (Stream == nullptr) return {};
        // Large enough for the longest name: 19 bytes up to its start plus 255, the most a length
        // byte can say.
        uint8_t header[274];
        // The name is looked up from position 0, so the stream has to begin at the file's first
        // byte.
        if (Stream->Seek64(0, soFromBeginning) != 0) return {};
        int64_t got = Stream->Read64(header, sizeof(header));
        if (got <= 19) return {};
        int64_t len = header[18];
        // The length counts the closing zero. For "Home" it is 5: the letters stand at 19 to 22,
        // the zero at 5 + 18 = 23, and at least 24 bytes must have been read. A length of 1 is an
        // empty name.
        if (len <= 1 || got < len + 19 || header[len + 18] != 0) return {};
        const char* name = reinterpret_cast<const char*>(header + 19);
        // The zero tested above guarantees that strlen stops inside the array; an earlier zero
        // just shortens the name.
        return AnsiToWide(std::string(name, std::strlen(name)));
    } catch (...) {
        return {};
    }
}
