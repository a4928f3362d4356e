// The ISO media and JPEG 2000 codestream recognisers.
#include "engine/recognizers/RISOMedia.h"

#include <algorithm>
#include <cstring>

#include "engine/base/QnByteOrder.h"
#include "engine/base/QnUtils.h"
#include "platform/CodePages.h"

namespace {

// Finds ISO media files and bare JPEG 2000 codestreams in raw disk sectors, then classes and names
// the media files. CheckBuffer takes one sector per call: a signature starts a parser, and
// DropParser turns a parser that has ended into an entry of the pending queue. A call reports at
// most one file, so the rest of the queue goes out with later calls or with Finalize.
// DetermineSubType works apart from the scan: it reads a file as a stream, takes the type from its
// brands and refines it with the tags that OnBoxData collects.
struct TISOFileTypeRow {
    const char* Category;
    const char* Description;
    const char* ExtList;
    const char* Ext;
};
// Indexed by TISOMediaFileType, so the rows must keep the order of that enum. Row 11 speaks for
// the whole family and is not offered as a sub-type.
const TISOFileTypeRow sISOFileTypes[12] = {
    {"Audio and Video Files", "3GPP Media Files", ".3GP.", ".3gp"},
    {"Audio and Video Files", "3GPP2 Media Files", ".3G2.", ".3g2"},
    {"Audio and Video Files", "MPEG 4 Files", ".MP4.", ".mp4"},
    {"Pictures", "JPEG 2000 Images (JP2)", ".JP2.", ".jp2"},
    {"Audio and Video Files", "Motion JPEG 2000", ".MJ2.", ".mj2"},
    {"Audio and Video Files", "iTunes Audio", ".M4A.", ".m4a"},
    {"Audio and Video Files", "iTunes Audio Books", ".M4B.", ".m4b"},
    {"Audio and Video Files", "iTunes Protected Audio", ".M4P.", ".m4p"},
    {"Audio and Video Files", "iTunes Video", ".M4V.", ".m4v"},
    {"Audio and Video Files", "Mobile QuickTime (.MQV)", ".MQV.", ".mqv"},
    {"Audio and Video Files", "QuickTime Movies", ".MOV.", ".mov"},
    {"Audio and Video Files", "ISO Media Files", ".3GP.3G2.MP4.JP2.MJ2.M4A.M4B.M4P.M4V.MQV.MOV.MP4V.", ".mp4"},
};

// Lies outside the range of a byte, so it can't be mistaken for a value to match; hence the 16-bit
// signature elements.
constexpr uint16_t Any = 256;
// The box size is either any four bytes or a zero byte and three any bytes.
const uint16_t IsoSignatures[9][8] = {
    {Any, Any, Any, Any, 'm', 'o', 'o', 'v'}, {Any, Any, Any, Any, 'm', 'd', 'a', 't'},
    {0, Any, Any, Any, 'f', 'r', 'e', 'e'},   {0, Any, Any, Any, 'j', 'u', 'n', 'k'},
    {Any, Any, Any, Any, 'p', 'n', 'o', 't'}, {0, Any, Any, Any, 's', 'k', 'i', 'p'},
    {0, Any, Any, Any, 'w', 'i', 'd', 'e'},   {Any, Any, Any, Any, 'f', 't', 'y', 'p'},
    {Any, Any, Any, Any, 'j', 'P', ' ', ' '},
};

const uint8_t J2KSignature[] = {0xFF, 0x4F, 0xFF, 0x51};

bool IsTextByte(uint8_t b) { return b == 9 || b == 10 || b == 13 || (b >= 0x20 && b <= 0x7E); }

bool Is(const TFourCC& t, const char* s) { return std::memcmp(t.data(), s, 4) == 0; }

// UTF-8 text to wide text; text that is not valid UTF-8 counts as empty.
WideString StrictUtf8(const std::string& s) {
    // The way back to UTF-8 gives the same bytes only if nothing was replaced or lost, which
    // serves as the validity test.
    WideString w = Utf8ToUtf16(s);
    return Utf16ToUtf8(w) == s ? w : WideString();
}

}  // namespace

// Takes the type found so far and returns the type after one more brand, so the brands of a file
// can be fed in one by one. With mp42, M4A and isom, ftypGeneral becomes ftypMP4, then ftypM4A,
// and isom leaves it there.
TISOMediaFileType ISOMedia::BrandMap(const TFourCC& B, TISOMediaFileType T) {
    switch (T) {
    case ftyp3GPP:
        return Is(B, "3g2a") ? ftyp3GPP2 : T;
    case ftyp3GPP2:
    case ftypJPEG2000:
    case ftypMJPEG2000:
    case ftypM4V:
    case ftypMQT:
        return T;
    // The iTunes types rise in the order M4A, M4B, M4P, M4V and never fall back, so the order of
    // these brands in a file does not matter.
    case ftypM4A:
        if (Is(B, "M4B ")) return ftypM4B;
        if (Is(B, "M4P ")) return ftypM4P;
        if (Is(B, "M4V ")) return ftypM4V;
        return T;
    case ftypM4B:
        if (Is(B, "M4P ")) return ftypM4P;
        if (Is(B, "M4V ")) return ftypM4V;
        return T;
    case ftypM4P:
        return Is(B, "M4V ") ? ftypM4V : T;
    case ftypQT:
        return Is(B, "mqt ") ? ftypMQT : T;
    case ftypMP4:
    case ftypGeneral: {
        struct TRow {
            const char* Brand;
            TISOMediaFileType Type;
        };
        static const TRow rows[] = {
            {"mj2s", ftypMJPEG2000}, {"mjp2", ftypMJPEG2000}, {"qt  ", ftypQT},   {"3g2a", ftyp3GPP2},
            {"M4A ", ftypM4A},       {"M4B ", ftypM4B},       {"M4P ", ftypM4P},  {"M4V ", ftypM4V},
            {"mqt ", ftypMQT},       {"jp2 ", ftypJPEG2000},  {"jpm ", ftypJPEG2000}, {"jpx ", ftypJPEG2000},
            {"3gp4", ftyp3GPP},      {"3gp5", ftyp3GPP},      {"3gp6", ftyp3GPP}, {"3ge6", ftyp3GPP},
            {"3ge7", ftyp3GPP},      {"3gg6", ftyp3GPP},      {"3gr6", ftyp3GPP}, {"3gs6", ftyp3GPP},
            {"3gs7", ftyp3GPP},      {"mp21", ftypMP4},       {"mp41", ftypMP4},  {"mp42", ftypMP4},
            {"mp71", ftypMP4},
        };
        for (const TRow& r : rows)
            if (Is(B, r.Brand)) return r.Type;
        return T;
    }
    default:
        return ftypGeneral;
    }
}

// ---- ISO media recogniser ----

TISOMediaChecker::TISOMediaChecker() { std::fill(std::begin(FSelected), std::end(FSelected), true); }
TISOMediaChecker::~TISOMediaChecker() = default;

void TISOMediaChecker::GetSignature(int32_t, TRawFileSignature& Signature) { Signature = {}; }
void TISOMediaChecker::GetSignature2(int32_t Index, TRawFileSignature2& Signature) {
    if (Index >= 0 && Index < 9)
        Signature = {IsoSignatures[Index], 8};
    else
        Signature = {};
}
std::string TISOMediaChecker::ExtList() { return sISOFileTypes[ftypGeneral].ExtList; }
std::string TISOMediaChecker::CommonExt() { return sISOFileTypes[ftypGeneral].Ext; }
std::string TISOMediaChecker::SubTypeDescription(int32_t Index) {
    return Index >= 0 && Index < 11 ? sISOFileTypes[Index].Description : "";
}
std::string TISOMediaChecker::SubTypeCommonExt(int32_t Index) {
    return Index >= 0 && Index < 11 ? sISOFileTypes[Index].Ext : "";
}
std::string TISOMediaChecker::SubTypeCategory(int32_t Index) {
    return Index >= 0 && Index < 11 ? sISOFileTypes[Index].Category : "";
}
// Indices outside 0 to 10 share slot 11, so the -1 with which DetermineSubType says unknown has a
// selection flag too.
bool TISOMediaChecker::SubTypeGetSelectedForRecovery(int32_t Index) {
    return FSelected[Index >= 0 && Index < 11 ? Index : 11];
}
void TISOMediaChecker::SubTypeSetSelectedForRecovery(int32_t Index, bool Value) {
    FSelected[Index >= 0 && Index < 11 ? Index : 11] = Value;
}

void TISOMediaChecker::Prepare() {
    FParser.reset();
    FPending.clear();
}

// Needs a non-empty queue. An incomplete file from sector 100 whose last box began in sector 149
// gets 149 - 100 + 1 = 50 sectors.
void TISOMediaChecker::DropPending(TRawItem& Item) {
    const TPendingFile f = FPending.front();
    FPending.pop_front();
    // A whole file lies in the sectors that its size covers; the last good
    // sector only tells where its last box began.
    const uint32_t count = f.Incomplete ? f.LastOkSector - f.StartSector + 1 : SectorsOfPendingFile(f);
    ReportPendingFile(f, count, FRunListRecord, Item);
}

// Closes the current parser and queues its file. A file already waiting goes out first, which
// keeps the order in which the files ended; the new one is reported at once only if this call has
// reported nothing yet.
void TISOMediaChecker::DropParser(TCheckerOutData& OutData) {
    if (!FPending.empty() && !OutData.ItemRecognized) {
        DropPending(OutData.Item);
        OutData.ItemRecognized = true;
    }
    if (!FParser) return;
    if (!FParser->Done()) FParser->Drop();
    // One or two top-level boxes are weak proof, as stray bytes can look like a header; ftyp, moov
    // and mdat make three and pass.
    if (FParser->BoxesCount() > 2) {
        FPending.push_back({FParser->Incomplete(), FParser->FileStartSector(), FParser->LastOkSector(),
                            FParser->LastOkSize(), FParser->BytesPerSectorValue()});
        if (!OutData.ItemRecognized) {
            DropPending(OutData.Item);
            OutData.ItemRecognized = true;
        }
    }
    FParser.reset();
}

void TISOMediaChecker::CheckBuffer(bool SignatureFound, const TCheckerInData& InData, TCheckerOutData& OutData) {
    OutData.ItemRecognized = false;
    const uint32_t B = InData.BytesPerSector;
    if (InData.Buffer == nullptr || B < 32 || InData.BufferSize < int32_t(B)) return;
    if (SignatureFound) {
        const uint32_t s = BE32(InData.Buffer);
        bool allText = true;
        for (int i = 0; i < 32 && allText; ++i) allText = IsTextByte(InData.Buffer[i]);
        // A size of 1 announces a 64-bit size, and 2 to 7 would be less than the header itself.
        // The box must also fit the disk: with 512-byte sectors a size of 1048576 needs more than
        // 2048 sectors. A sector that opens with 32 text bytes is taken for text that happens to
        // hold a type name.
        if (int64_t(s / B) < InData.DiskSectorsCount && (s == 1 || s >= 8) && !allText) {
            if (FParser) {
                TFourCC type;
                std::memcpy(type.data(), InData.Buffer + 4, 4);
                // The signature may just be the next box of the open file. It starts a new file if
                // the parser expects no header here, or if the box is one that opens a file.
                if (!FParser->NextBoxAtStartOfNextSector() || Is(type, "ftyp") || Is(type, "jP  "))
                    DropParser(OutData);
            }
            if (!FParser)
                FParser = std::make_unique<TISOFileParser>(
                    InData.Sector, (InData.DiskSectorsCount - int64_t(InData.Sector)) * B, B);
        }
    }
    if (FParser) {
        OutData.WantNextSector = FParser->NextSector(InData.Sector, InData.Buffer);
        // A file can end in the sector just fed. If a signature closed another file in the same
        // call, this second one stays queued until the next call.
        if (FParser->Done()) DropParser(OutData);
    }
    if (!OutData.ItemRecognized && !FPending.empty()) {
        DropPending(OutData.Item);
        OutData.ItemRecognized = true;
    }
}

bool TISOMediaChecker::Finalize(TRawItem& Item) {
    TCheckerOutData out;
    if (!FPending.empty()) {
        DropPending(Item);
        return true;
    }
    if (!FParser) return false;
    DropParser(out);
    if (!out.ItemRecognized) return false;
    Item = out.Item;
    return true;
}

void TISOMediaChecker::OnBoxData(TStream64* Stream, TBoxData* Box, bool& Stop) {
    const TFourCC& t = Box->btype;
    const TFourCC parent = Box->Parent ? Box->Parent->btype : TFourCC{};
    // Type 1 of a data box means UTF-8 text, with four bytes of locale before it. A box of 29
    // bytes has 8 of header, 4 of type and 4 of locale, so dataSize is 17 and the text has 13.
    if (Is(t, "data") && Box->bversion == 1 && Box->dataSize > 4) {
        std::string* target = nullptr;
        // The literals are split because the a or A that follows would be read as another digit of
        // the hex escape.
        if (Is(parent, "\xA9" "alb") || Is(parent, "tvnn"))
            target = &FAlbum;
        else if (Is(parent, "\xA9" "art") || Is(parent, "\xA9" "ART") || Is(parent, "aART") || Is(parent, "tvsh"))
            target = &FArtist;
        else if (Is(parent, "\xA9" "nam") || Is(parent, "tven"))
            target = &FName;
        // The first value of a tag wins, and the cap of 4096 bytes keeps the size in the box from
        // deciding how much memory is taken.
        if (target != nullptr && target->empty()) {
            const int64_t n = std::min<int64_t>(Box->dataSize - 4, 4096);
            std::string text(static_cast<size_t>(n), '\0');
            Stream->SetPosition(Box->dataOffset + 4);
            if (Stream->Read64(text.data(), n) == n) {
                *target = text;
                ++FParseLevel;
            }
        }
    } else if (Is(t, "stsd") && Box->dataSize > 11) {
        uint8_t format[4];
        // Behind the version come the entry count and the size of the first entry, four bytes
        // each, then its format. Three letters are compared, so drms and drmi both match.
        Stream->SetPosition(Box->dataOffset + 8);
        if (Stream->Read64(format, 4) == 4 && std::memcmp(format, "drm", 3) == 0) {
            FProtectedMedia = true;
            ++FParseLevel;
        }
    } else if (Is(t, "data") && Is(parent, "stik") && Box->dataSize > 4) {
        uint8_t value = 0;
        Stream->SetPosition(Box->dataOffset + 4);
        if (Stream->Read64(&value, 1) == 1 && value == 2) {
            FAudioBook = true;
            ++FParseLevel;
        }
    }
    if (FParseLevel >= 5) Stop = true;
}

int32_t TISOMediaChecker::DetermineSubType(TStream64* Stream, WideString& FileName) {
    FileName.clear();
    if (Stream == nullptr) return -1;
    try {
        uint8_t head[512];
        Stream->SetPosition(0);
        const int64_t got = Stream->Read64(head, sizeof(head));
        if (got < 0) return -1;
        const int64_t n = got >= 4 ? std::min<int64_t>(BE32(head), got) : got;
        TISOMediaFileType type;
        TFourCC first{};
        if (n >= 8) std::memcpy(first.data(), head + 4, 4);
        if (n < 12) {
            type = ftypQT;
        } else if (Is(first, "jP  ")) {
            type = ftypJPEG2000;
        } else if (Is(first, "ftyp")) {
            TFourCC brand;
            std::memcpy(brand.data(), head + 8, 4);
            type = ISOMedia::BrandMap(brand, ftypGeneral);
            // Offset 12 holds the minor version, which is no brand. A first box of 24 bytes has
            // compatible brands at 16 and 20.
            for (int64_t off = 16; off + 4 <= n; off += 4) {
                std::memcpy(brand.data(), head + off, 4);
                type = ISOMedia::BrandMap(brand, type);
            }
        } else {
            type = ftypQT;
        }

        // One checker can serve many files, and OnBoxData fills only empty strings, so leftovers
        // would block the new tags.
        FArtist.clear();
        FAlbum.clear();
        FName.clear();
        FProtectedMedia = FAudioBook = false;
        FParseLevel = 0;
        TISOFileStreamParser walker(Stream, [this](TStream64* S, TBoxData* Box, bool& Stop) { OnBoxData(S, Box, Stop); });
        walker.Parse();
        if (type == ftypM4A && FAudioBook) type = ftypM4B;
        // Protection is tested after the audio book mark and wins: a protected audio book goes
        // from ftypM4A through ftypM4B to ftypM4P.
        if ((type == ftypM4A || type == ftypM4B) && FProtectedMedia) type = ftypM4P;

        const WideString artist = StrictUtf8(FArtist), album = StrictUtf8(FAlbum), name = StrictUtf8(FName);
        const WideString dash = u" - ";
        WideString fileName;
        if (!artist.empty() && !name.empty())
            fileName = artist + dash + name;
        else if (!artist.empty() && !album.empty())
            fileName = artist + dash + album;
        else if (!artist.empty())
            fileName = artist;
        else if (!album.empty() && !name.empty())
            fileName = album + dash + name;
        else if (!album.empty())
            fileName = album;
        else
            fileName = name;
        // Cut before the extension is added, so a long title cannot lose it.
        if (fileName.size() > 200) fileName.resize(200);
        if (!fileName.empty()) {
            fileName += AnsiToWide(sISOFileTypes[type].Ext);
            ValidateFileNameW(fileName);
        }
        FileName = fileName;
        return type == ftypGeneral ? -1 : type;
    } catch (...) {
        FileName.clear();
        return -1;
    }
}

// ---- JPEG 2000 codestream recogniser ----

TJPEG2000KChecker::~TJPEG2000KChecker() = default;

void TJPEG2000KChecker::GetSignature(int32_t Index, TRawFileSignature& Signature) {
    Signature = Index == 0 ? TRawFileSignature{J2KSignature, 4} : TRawFileSignature{};
}

void TJPEG2000KChecker::Prepare() {
    FParser.reset();
    FPending.clear();
}

void TJPEG2000KChecker::DropPending(TRawItem& Item) {
    const TPendingFile f = FPending.front();
    FPending.pop_front();
    // The run covers the good part, also of an incomplete codestream.
    ReportPendingFile(f, SectorsOfPendingFile(f), FRunListRecord, Item);
}

// Unlike the media recogniser it sets no minimum: each codestream begun is queued, and marked
// incomplete unless its walk ended well.
void TJPEG2000KChecker::DropParser(TCheckerOutData& OutData) {
    if (!FPending.empty() && !OutData.ItemRecognized) {
        DropPending(OutData.Item);
        OutData.ItemRecognized = true;
    }
    if (!FParser) return;
    // Drop sets FileSize to the last good size, so it must run before the file is queued.
    if (!FParser->Done()) FParser->Drop(false);
    FPending.push_back({!FParser->FileOk(), FParser->FileSector(), 0, FParser->FileSize(),
                        FParser->BytesPerSectorValue()});
    if (!OutData.ItemRecognized) {
        DropPending(OutData.Item);
        OutData.ItemRecognized = true;
    }
    FParser.reset();
}

void TJPEG2000KChecker::CheckBuffer(bool SignatureFound, const TCheckerInData& InData, TCheckerOutData& OutData) {
    OutData.ItemRecognized = false;
    const uint32_t B = InData.BytesPerSector;
    if (InData.Buffer == nullptr || B == 0 || InData.BufferSize < int32_t(B)) return;
    if (SignatureFound) {
        if (FParser) DropParser(OutData);
        FParser = std::make_unique<TJPEG2000Parser>(InData.Sector, 0, B);
    }
    if (FParser) {
        FParser->ProcessSector(InData.Sector, InData.Buffer);
        OutData.WantNextSector = !FParser->Done();
        if (FParser->Done()) DropParser(OutData);
    }
    if (!OutData.ItemRecognized && !FPending.empty()) {
        DropPending(OutData.Item);
        OutData.ItemRecognized = true;
    }
}

bool TJPEG2000KChecker::Finalize(TRawItem& Item) {
    if (!FPending.empty()) {
        DropPending(Item);
        return true;
    }
    if (!FParser) return false;
    TCheckerOutData out;
    DropParser(out);
    if (!out.ItemRecognized) return false;
    Item = out.Item;
    return true;
}

void InitializeRISOMedia() {
    EnsureUnitsInitialized();
    // Makes repeated calls harmless; without it each call would register another pair of
    // recognisers.
    static bool initialized = false;
    if (initialized) return;
    initialized = true;
    RegisterRawFileChecker(std::make_unique<TISOMediaChecker>());
    RegisterRawFileChecker(std::make_unique<TJPEG2000KChecker>());
}
