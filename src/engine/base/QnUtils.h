// The small routines the engine and its clients share: two CRCs, Base64,
// integer helpers, sorting and binary search with progress, FILETIME and
// local/UTC times, version strings, wide-character path and file routines,
// and wildcard file masks over wide strings.
//
// Paths: this platform separates folders with "/" (QnPathSeparator). The
// routines named after the backslash work on "/"; a colon is not a path
// delimiter here, since it is an ordinary character of a file name.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/QnBaseClasses.h"  // TGUID, TProgressEvent
#include "platform/Classes.h"
#include "platform/Environment.h"       // GetEnvironmentVariable
#include "platform/Exceptions.h"
#include "platform/Time.h"
#include "platform/Types.h"

using TCardinalArray = std::vector<uint32_t>;
using TIntegerArray = std::vector<int32_t>;
using TPointersArray = std::vector<void*>;
using TBytesArray = std::vector<uint8_t>;

// Answers < 0, 0 or > 0 as Item1 sorts before, with or after Item2.
using TOnCompareItems = int32_t (*)(void* Item1, void* Item2);

QN_DECLARE_EXCEPTION(EDivByZero, Exception);
QN_DECLARE_EXCEPTION(EMaskException, Exception);

constexpr char QnPathSeparator = '/';

// Device names a file may not take, whatever its extension.
inline constexpr const char* ReservedNames[23] = {
    "CON",  "PRN",  "AUX",  "CLOCK$", "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2",   "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

inline constexpr char BASE64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// ---- checksums and encodings ----

// CRC-16/UMTS: polynomial 0x8005, initial 0, not reflected, no final XOR.
// A null buffer or Len <= 0 gives 0.
// Whether the Sectors 512-byte sectors at Buffer hold only zero bytes (the
// most common sectors of a disk: checks of structures pass over them at once).
bool IsZeroSectors(const uint8_t* Buffer, size_t Sectors = 1);

uint16_t CRC16(const void* Buffer, int32_t Len);
// Polynomial 0x04C11DB7, initial 0, not reflected, no final XOR.
uint32_t CRC32(const void* Buffer, int32_t Len);
// RFC 4648 Base64 with "=" padding. MaxLineLen > 0 breaks the text into
// lines of that many characters joined by CR LF (none after the last).
void BASE64EncodeData(const void* Buffer, int32_t BytesCount, int32_t MaxLineLen, std::string& S);

// ---- integers ----

// Raise EDivByZero "Division by zero" when B is 0.
uint32_t DivMod(uint32_t A, uint32_t B, uint32_t& R);
// Quotient truncated toward zero, remainder with the sign of A.
int32_t DivMod(int32_t A, int32_t B, int32_t& R);
// floor(log2 V); 0 and 1 give 0.
uint32_t Log2Int(uint32_t V);
// ceil(log2 V); 0 and 1 give 0.
uint32_t CeilLog2(uint32_t V);
// Exactly one bit set (0 is not a power of two).
inline bool IsPowerOfTwo(uint64_t V) { return V != 0 && (V & (V - 1)) == 0; }
uint32_t SwapBytes(uint32_t V);
int32_t SwapBytes(int32_t V);
uint16_t SwapBytes(uint16_t V);
int64_t SwapBytes(int64_t V);
// Bits characters "0"/"1", most significant first (bits above 31 read as 0).
std::string IntToBin(uint32_t Value, int32_t Bits);
// The number of sift steps a heap sort of N items reports.
int32_t HeapSortStepsCount(int32_t N);

// ---- sorting and searching (ascending; cardinals compare unsigned) ----

// Quicksort. With OnProgress: (Length, 0) first, (Length, j) after each
// left part, (Length, Length) at the end; Cancel stops the sort at once and
// leaves the array in some order.
void QuickSort_CardinalArray(TCardinalArray& CA, const TProgressEvent& OnProgress = nullptr);
void QuickSort_Cardinals(uint32_t* P, int32_t Count);
void QuickSort_PointersArray(TPointersArray& CA, TOnCompareItems OnCompareItems,
                             const TProgressEvent& OnProgress = nullptr);
// Heap sort. OnProgress gets (Max, 0) and then (Max, step) for every sift,
// Max = HeapSortStepsCount(Length); Cancel is not consulted.
void HeapSort_CardinalArray(TCardinalArray& CA, const TProgressEvent& OnProgress = nullptr);
void HeapSort_PointersArray(TPointersArray& CA, TOnCompareItems OnCompareItems,
                            const TProgressEvent& OnProgress = nullptr);
// True with the index of an equal element, or false with the insertion index.
bool BinarySearch_CardinalArray(const TCardinalArray& CA, uint32_t Value, int32_t& Index);
// The same over CA[First..Last] with OnCompareItems(Value, element); a range
// reaching outside the array is cut to it, and an empty one answers false
// with Index = First.
bool BinarySearch_PointersArray(const TPointersArray& CA, int32_t First, int32_t Last, void* Value, int32_t& Index,
                                TOnCompareItems OnCompareItems);
bool BinarySearch_PointersArray(const TPointersArray& CA, void* Value, int32_t& Index,
                                TOnCompareItems OnCompareItems);

// ---- strings, times and versions ----

std::string BoolToStr(bool B);
// Decimal units with two decimals at most: "999.5 Kb", "1 Mb", "12.35 Gb".
std::string FormatByteSize(int64_t Size);
// S without leading and trailing characters below 33.
WideString TrimW(const WideString& S);
// Zero-fills Count bytes of Dest, then copies min(Count, length of S) bytes
// of S (no terminator when S fills the array).
void CopyStrToCharArray(void* Dest, int32_t Count, const std::string& S);
// OEM (code page 437) text to ANSI (UTF-8) text.
std::string OemStrToAnsi(const std::string& S);
// The upper case of C in code page 437; 0 when it has no form there.
uint8_t WideCharToOemUpper(WideChar C);
// GetEnvironmentVariable(Name) is the platform's (platform/Environment.h).

// The calendar-field clamps applied to every FILETIME conversion below:
// year 1..9999, month 1..12, day 1..the month's length, hour <= 23,
// minute and second <= 59, milliseconds <= 999.
void ClampSystemTime(SYSTEMTIME& ST);
// FILETIME to date-time without a zone change, clamped.
TDateTime GetTimeFromFileTime(const FILETIME& FT);
// A UTC FILETIME as a local date-time, clamped.
TDateTime GetLocalTimeFromUTCTime(const FILETIME& FT);
// The same, but a FILETIME of 0 gives 0.
TDateTime GetLocalTimeFromUTCTimeZeroAware(const FILETIME& FT);
// Zone conversions of date-times; 0 stays 0, and so does a date-time that
// no FILETIME can hold (before 1601).
TDateTime LocalTimeFromUTCTime(TDateTime DT);
TDateTime UTCTimeFromLocalTime(TDateTime DT);
// A local date-time as a UTC FILETIME; 0 when it has none.
FILETIME UTCFileTimeFromLocalTime(TDateTime DT);

// The file version stamped into a program or library at build time (see
// platform/VersionNotes.h); an empty AppFile is this module's own file, and a
// file without a version answers "0.0.0.0". A version set here stands in for
// this module's own until it is set back to 0.0.0.0 (tests use it).
void SetAppVersion(uint16_t Major, uint16_t Minor, uint16_t Release, uint16_t Build);
// "%d.%d.%d.%d".
std::string GetAppVersion(const std::string& AppFile = std::string());
// Parses "Major.Minor.Build[.Release]" up to the first CR; false when there
// are fewer than two dots or a part is not a decimal number.
bool StrToVersion(const std::string& S, int32_t& VerMaj, int32_t& VerMin, int32_t& Build, int32_t& Release);
// The full path of the program or shared library this code is linked into.
std::string GetThisModuleFileName();

// ---- wide paths and files ----

// The first C in a null-terminated string (the terminator counts), or nullptr.
const WideChar* StrScanW(const WideChar* Str, WideChar C);
// 1-based index of the last character of S found in Delimiters (a 0
// character is never a delimiter), 0 if none.
int32_t LastDelimiterW(const WideString& Delimiters, const WideString& S);
// The extension is the part from the last "." after the last "/".
WideString ChangeFileExtW(const WideString& S, const WideString& Ext);
WideString ExtractFileExtW(const WideString& S);
// S up to and including the last "/".
WideString ExtractFilePathW(const WideString& S);
// Appends "/" to a non-empty S that lacks it.
WideString IncludeTrailingBackslashW(const WideString& S);
// Removes a final "/" when S is longer than one character and the character
// before it is neither "." nor ":".
WideString ExcludeTrailingBackslashW(const WideString& S);
bool DirectoryExistsW(const WideString& S);
bool CreateDirW(const WideString& S);
bool SetCurrentDirW(const WideString& S);
// Opens the file for reading, sharing everything; false when it does not open.
bool GetFileSizeAndTimeW(const WideString& S, int64_t& Size, FILETIME& LastWrite);
bool GetFileSizeW(const WideString& S, int64_t& Size);
bool FileExistsW(const WideString& S);
// Bytes available to the caller on the volume of Path, -1 on failure.
int64_t GetDiskFreeBytes(const std::string& Path);
// Makes S usable as one file name: the characters " * / < > ? \ | and NUL
// become "_" (":" is kept), a final blank or dot becomes "_", and "_" goes
// before the extension of a reserved device name (CON.txt -> CON_.txt).
void ValidateFileNameW(WideString& S);
// While Pair occurs in S, deletes the first character of its first occurrence.
void CollapseDoublesW(const WideString& Pair, WideString& S);
bool IsSameGUID(const TGUID& A, const TGUID& B);
void XorGUID(const TGUID& A, const TGUID& B, TGUID& R);

class TControl;
// On Windows 9x, where "MS Shell Dlg 2" does not exist, the forms and frames
// would take "MS Sans Serif" for it here, in Control and all its children.
// This platform is of the NT family, where the font is always there: the
// call does nothing. Forms, dialogs and frames still make it when they are
// created, so that their creation steps stay in their order.
void FixFonts9x(TControl* Control);

// Opens an existing file by a wide name with the class library's mode
// encoding; INVALID_HANDLE_VALUE when it does not open, ERangeError for an
// access code of 3 or a sharing code above 4.
THandle FileOpenW(const WideString& FileName, uint8_t Mode);

// A handle stream over a file named by a wide string; owns the handle.
// Mode fmCreate creates or truncates the file; raises EFCreateError "Cannot
// create file %s" or EFOpenError "Cannot open file %s".
class TFileStreamW : public THandleStream {
public:
    TFileStreamW(const WideString& FileName, uint16_t Mode);
    ~TFileStreamW() override;
    TFileStreamW(const TFileStreamW&) = delete;
    TFileStreamW& operator=(const TFileStreamW&) = delete;
};

// ---- file masks ----

// States a "*" may precede in one mask, and states in one mask.
constexpr int32_t MaxCards = 30;
constexpr int32_t MaxMaskStates = 129;

enum TMaskStates : uint8_t { msLiteral, msAny, msSet };

struct TMaskState {
    bool SkipTo = false;  // a "*" precedes
    TMaskStates State = msLiteral;
    bool Negate = false;
    WideChar Literal = 0;  // 0 in the final state: the end of the name
    std::unique_ptr<std::bitset<65536>> CharSet;  // one bit per code unit, for msSet
};

// A compiled wildcard mask: "*", "?", sets "[a-z]" and negated sets "[!0-9]".
// Code units compare exactly; callers upper-case both sides for a match
// without regard to case.
class TWideStringMask {
public:
    // Raises EMaskException "'%s' is an invalid mask at (%d)" and, for more
    // than MaxMaskStates states, ERangeError.
    explicit TWideStringMask(const WideString& Mask);
    bool Matches(const WideString& S) const;
    int32_t GetSize() const { return FSize; }

private:
    std::vector<TMaskState> FMask;
    int32_t FSize = 0;
};

struct TFilterMasks {
    bool MatchCase = false;
    std::vector<TWideStringMask> Masks;
};
using PFilterMasks = std::unique_ptr<TFilterMasks>;

// One mask per ":"-separated part of List ("**" and "::" collapsed first),
// upper-cased unless MatchCase. Raises the mask errors above.
PFilterMasks CreateFilterMasks(const WideString& List, bool MatchCase);
void FreeFilterMasks(PFilterMasks& FM);
// True when any mask matches Name (upper-cased first unless MatchCase).
bool MatchFilterMasks(const TFilterMasks* FM, const WideString& Name);
inline bool MatchFilterMasks(const PFilterMasks& FM, const WideString& Name) {
    return MatchFilterMasks(FM.get(), Name);
}
