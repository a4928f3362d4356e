#include "engine/ntfs/QnNTfsConversions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/base/QnByteOrder.h"
#include "platform/Time.h"

namespace {

constexpr int64_t TicksPerMinute = 600000000;
// 1980-01-01 as a date-time: the first day DOS dates can hold.
constexpr TDateTime FirstDosDay = 29221.0;

// Standard time has the smaller offset from UTC (daylight saving moves the
// clock forward), so the base bias is the larger of the biases seen in
// January and July of this year.
int64_t ReadTimeZoneBias() {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    DecodeDateTime(NowUTC(), year, month, day, hour, minute, second, msec);
    bool known = false;
    int64_t bias = 0;
    for (int sampleMonth : {1, 7}) {
        TDateTime sample = 0;
        if (!TryEncodeDateTime(year, sampleMonth, 15, 12, 0, 0, 0, sample)) continue;
        const int64_t utcTicks = DateTimeToNTFSTime(sample);
        FILETIME local;
        if (!FileTimeToLocalFileTime(UInt64ToFileTime(uint64_t(utcTicks)), local)) continue;
        const int64_t sampleBias = (utcTicks - int64_t(FileTimeToUInt64(local))) / TicksPerMinute;
        bias = known ? std::max(bias, sampleBias) : sampleBias;
        known = true;
    }
    return known ? bias : 0;
}

}  // namespace

int64_t NTFSTimeZoneBias() {
    static const int64_t Bias = ReadTimeZoneBias();
    return Bias;
}

TDateTime NTFSTimeToDateTime(int64_t NTFSTime, int64_t Bias) {
    return double(NTFSTime) / NTFS_TICKS_PER_DAY - NTFS_DAYS_BEFORE_DATETIME - double(Bias) / 1440.0;
}

int64_t DateTimeToNTFSTime(TDateTime DateTime) {
    const double ticks = std::nearbyint((DateTime + NTFS_DAYS_BEFORE_DATETIME) * NTFS_TICKS_PER_DAY);
    // A date-time no NTFS time can hold saturates instead of overflowing.
    if (std::isnan(ticks)) return 0;
    if (ticks >= 9.2233720368547758e18) return INT64_MAX;
    if (ticks <= -9.2233720368547758e18) return INT64_MIN;
    return int64_t(ticks);
}

void NTFSTimeToDosDateTime(uint16_t& Date, uint16_t& Time, int64_t NTFSTime, int64_t Bias) {
    const TDateTime dt = NTFSTimeToDateTime(NTFSTime, Bias);
    if (dt >= FirstDosDay && DateTimeToDosDateTime(dt, Date, Time)) return;
    Date = dt < FirstDosDay ? 0x0021 : 0xEF9A;
    Time = 0;
}

int64_t FileSizeToInt64(const TFileSize& Size) {
    return static_cast<int64_t>(LE48(Size.Bytes));
}

void Int64ToFileSize(TFileSize& Size, int64_t Value) {
    PutLE48(Size.Bytes, static_cast<uint64_t>(Value));
}

void ReleaseWideString(char16_t*& P) {
    delete[] P;
    P = nullptr;
}

// The copy is made before the old buffer goes, so a source inside it is safe.
void AssignWideString(char16_t*& P, const char16_t* S, int32_t Count) {
    char16_t* copy = nullptr;
    if (S != nullptr && Count >= 1) {
        copy = new char16_t[size_t(Count) + 1];
        std::memcpy(copy, S, size_t(Count) * sizeof(char16_t));
        copy[Count] = 0;
    }
    ReleaseWideString(P);
    P = copy;
}

void AssignWideString(char16_t*& P, const WideString& S) {
    AssignWideString(P, S.data(), int32_t(std::min<size_t>(S.size(), INT32_MAX)));
}

void AssignWideString(char16_t*& P, const char16_t* S) {
    size_t n = 0;
    if (S != nullptr)
        while (S[n] != 0 && n < size_t(INT32_MAX)) ++n;
    AssignWideString(P, S, int32_t(n));
}
