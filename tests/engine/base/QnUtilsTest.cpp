/*
 * Checks the general helpers for checksums, Base64, integers, strings, times, versions and GUIDs,
 * mostly by running tables of inputs and expected results through them. Checksums and Base64 are
 * also compared with python3 and base64, called through the shell on files in a temporary
 * directory. Tests that change process-wide state, such as TZ or the application version, put it
 * back at the end, because all tests in the process share it.
 */
#include "engine/base/QnUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Environment.h"
#include "support/TestSupport.h"

namespace {

using qntest::ShellQuote;

// ---- checksums and Base64 ----

TEST(QnUtilsChecksums, CheckValues) {
    const char digits[] = "123456789";
    // The register starts at zero and is not inverted at the end, which is why empty input also
    // gives 0.
    EXPECT_EQ(CRC16(digits, 9), 0xFEE8);
    EXPECT_EQ(CRC32(digits, 9), 0x89A1897Fu);  // CRC-32/POSIX's check value before its final inversion
    EXPECT_EQ(CRC16(digits, 0), 0);
    EXPECT_EQ(CRC32(digits, -1), 0u);
    // A null buffer gives 0 even with a positive length, so the length must not lead to a read.
    EXPECT_EQ(CRC16(nullptr, 9), 0);
    EXPECT_EQ(CRC32(nullptr, 9), 0u);
}

TEST(QnUtilsChecksums, AgreeWithABitByBitCrc) {
    QN_REQUIRE_TOOL("python3");
    qntest::TempDir dir;
    const int lengths[] = {1, 2, 3, 4, 5, 17, 255, 256, 1000, 4099};
    std::vector<std::vector<uint8_t>> buffers;
    std::string files;
    for (size_t i = 0; i < std::size(lengths); ++i) {
        buffers.push_back(qntest::RandomBytes(size_t(lengths[i]), uint32_t(100 + i)));
        const std::string name = dir.File("b" + std::to_string(i));
        qntest::WriteFileBytes(name, buffers.back());
        // The files are passed in the order of buffers, so the nth line of the script's output
        // belongs to the nth buffer.
        files += " " + ShellQuote(name);
    }
    // Works on one bit at a time, top bit first, from a zero register and with no final inversion.
    // Any table-driven shortcut in CRC16 or CRC32 has to give the same remainder for polynomials
    // 0x8005 and 0x04C11DB7.
    const std::string script =
        "import sys\n"
        "def crc(data, width, poly):\n"
        "    top, mask, r = 1 << (width - 1), (1 << width) - 1, 0\n"
        "    for b in data:\n"
        "        r ^= b << (width - 8)\n"
        "        for _ in range(8):\n"
        "            r = ((r << 1) ^ poly) & mask if r & top else (r << 1) & mask\n"
        "    return r\n"
        "for f in sys.argv[1:]:\n"
        "    d = open(f, 'rb').read()\n"
        "    print(crc(d, 16, 0x8005), crc(d, 32, 0x04C11DB7))\n";
    qntest::WriteFileBytes(dir.File("crc.py"), std::vector<uint8_t>(script.begin(), script.end()));
    std::istringstream out(qntest::RunOrFail("python3 " + ShellQuote(dir.File("crc.py")) + files));
    for (const auto& b : buffers) {
        unsigned long crc16 = 0, crc32 = 0;
        // Stops the test if the script printed too few numbers; going on would compare against
        // zeros.
        ASSERT_TRUE(out >> crc16 >> crc32);
        EXPECT_EQ(CRC16(b.data(), int32_t(b.size())), crc16) << b.size() << " bytes";
        EXPECT_EQ(CRC32(b.data(), int32_t(b.size())), crc32) << b.size() << " bytes";
    }
}

std::string Base64(const std::vector<uint8_t>& data, int32_t lineLen) {
    // The old content shows whether the encoder replaces the string or appends to it.
    std::string s = "junk";
    BASE64EncodeData(data.data(), int32_t(data.size()), lineLen, s);
    return s;
}

TEST(QnUtilsBase64, PaddingAndLines) {
    EXPECT_EQ(Base64({}, 0), "");
    EXPECT_EQ(Base64({'M', 'a', 'n'}, 0), "TWFu");
    // Three bytes fill the group TWFu; the single byte left over gives two characters and two
    // pads.
    EXPECT_EQ(Base64({'M', 'a', 'n', 'M'}, 0), "TWFuTQ==");
    EXPECT_EQ(Base64({'M', 'a'}, 0), "TWE=");
    // The break stands between lines only: eight characters at four per line need one break, with
    // none at the end.
    EXPECT_EQ(Base64({'M', 'a', 'n', 'M', 'a', 'n'}, 4), "TWFu\r\nTWFu");
    // The line length counts output characters and need not be a multiple of four, so groups and
    // padding may be split: 8 characters become 3, 3 and 2.
    EXPECT_EQ(Base64({'M', 'a', 'n', 'M'}, 3), "TWF\r\nuTQ\r\n==");
    std::string s = "junk";
    // A negative length counts as no data, but the output is still cleared.
    BASE64EncodeData("abc", -1, 0, s);
    EXPECT_EQ(s, "");
}

TEST(QnUtilsBase64, AgreesWithCoreutils) {
    QN_REQUIRE_TOOL("base64");
    qntest::TempDir dir;
    // At 76 characters per line, 56 and 57 bytes both fill exactly one line (19 groups of four),
    // while 58 bytes give 80 characters and need a second.
    for (size_t len : {1u, 2u, 3u, 4u, 5u, 56u, 57u, 58u, 1000u}) {
        SCOPED_TRACE(len);
        const auto data = qntest::RandomBytes(len, uint32_t(len));
        qntest::WriteFileBytes(dir.File("in"), data);
        const std::string oneLine = qntest::RunOrFail("base64 -w 0 " + ShellQuote(dir.File("in")));
        EXPECT_EQ(Base64(data, 0), oneLine);
        // coreutils breaks with LF and ends with one; the system uses CR LF between lines only.
        std::string wrapped = Base64(data, 76);
        std::string asLf;
        // Drops a CR only when LF follows, so a stray CR would remain and fail the comparison.
        for (size_t i = 0; i < wrapped.size(); ++i)
            if (!(wrapped[i] == '\r' && i + 1 < wrapped.size() && wrapped[i + 1] == '\n')) asLf += wrapped[i];
        EXPECT_EQ(asLf + "\n", qntest::RunOrFail("base64 -w 76 " + ShellQuote(dir.File("in"))));
    }
}

// ---- integers ----

TEST(QnUtilsIntegers, DivModLogsAndSwaps) {
    // Quotients are cut toward zero and the remainder takes the dividend's sign: -7 / 2 is -3 with
    // -1 left, since -3 * 2 - 1 = -7. In the last row the true quotient 2^31 does not fit, and
    // plain C++ division would be undefined; the expected result wraps to the minimum with
    // remainder 0.
    const struct {
        int32_t A, B, Q, R;
    } signedCases[] = {
        {-7, 2, -3, -1}, {7, -2, -3, 1}, {-7, -2, 3, -1}, {7, 2, 3, 1}, {0, 5, 0, 0},
        {std::numeric_limits<int32_t>::min(), -1, std::numeric_limits<int32_t>::min(), 0},
    };
    for (const auto& c : signedCases) {
        int32_t r = 99;
        EXPECT_EQ(DivMod(c.A, c.B, r), c.Q) << c.A << "/" << c.B;
        EXPECT_EQ(r, c.R) << c.A << "/" << c.B;
    }
    uint32_t ur = 0;
    EXPECT_EQ(DivMod(0xFFFFFFFFu, 16u, ur), 0x0FFFFFFFu);
    EXPECT_EQ(ur, 15u);
    EXPECT_THROW(DivMod(1u, 0u, ur), EDivByZero);
    int32_t sr = 0;
    // The casts choose the signed overload; the line with 1u and 0u covers the unsigned one.
    EXPECT_THROW(DivMod(int32_t(1), int32_t(0), sr), EDivByZero);

    // Floor and ceiling agree on powers of two and differ by one elsewhere: 5 lies between 4 and
    // 8, so 2 and 3. Zero has no logarithm and gives 0 for both. The ceiling can reach 32, one
    // more than a valid shift count for 32 bits.
    const struct {
        uint32_t V, Floor, Ceil;
    } logs[] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 1}, {3, 1, 2}, {5, 2, 3}, {8, 3, 3}, {9, 3, 4}, {0x80000000u, 31, 31},
                {0xFFFFFFFFu, 31, 32}};
    for (const auto& l : logs) {
        EXPECT_EQ(Log2Int(l.V), l.Floor) << l.V;
        EXPECT_EQ(CeilLog2(l.V), l.Ceil) << l.V;
    }

    EXPECT_EQ(SwapBytes(uint32_t(0x11223344)), 0x44332211u);
    EXPECT_EQ(SwapBytes(int32_t(0x000000FF)), int32_t(0xFF000000));
    EXPECT_EQ(SwapBytes(uint16_t(0xA1B2)), 0xB2A1);
    EXPECT_EQ(SwapBytes(int64_t(0x0102030405060708)), int64_t(0x0807060504030201));

    // Bits sets the exact length of the text: 5 in two bits loses its top bit and gives 01, while
    // a width above 32 is filled with leading zeros.
    const struct {
        uint32_t Value;
        int32_t Bits;
        const char* Text;
    } bins[] = {{5, 4, "0101"}, {5, 2, "01"}, {1, 0, ""}, {1, -3, ""}, {0x80000001u, 32, "10000000000000000000000000000001"},
                {3, 34, "0000000000000000000000000000000011"}};
    for (const auto& b : bins) EXPECT_EQ(IntToBin(b.Value, b.Bits), b.Text);

    // From 1 to 10 the rows fit N + N/2 - 1, as in 10 + 5 - 1 = 14. For the largest N that sum
    // would overflow, so the result stays at the maximum.
    const struct {
        int32_t N, Steps;
    } heaps[] = {{-1, 0}, {0, 0}, {1, 0}, {2, 2}, {3, 3}, {10, 14}, {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()}};
    for (const auto& h : heaps) EXPECT_EQ(HeapSortStepsCount(h.N), h.Steps) << h.N;
}

// ---- strings ----

TEST(QnUtilsStrings, FormatByteSize) {
    // Units are powers of 1000, and trailing zeros are dropped. The unit is chosen before
    // rounding, so 999999 stays in Kb and shows as 1000. Negative sizes stay in Kb whatever their
    // magnitude, and -4 rounds to zero without a minus sign.
    const struct {
        int64_t Size;
        const char* Text;
    } cases[] = {
        {0, "0 Kb"},
        {512, "0.51 Kb"},
        {999999, "1000 Kb"},  // 999.999 rounds to two decimals
        {1000000, "1 Mb"},
        {1234567, "1.23 Mb"},
        {1235000, "1.24 Mb"},  // halves round up
        {1205000, "1.21 Mb"},
        {1500000, "1.5 Mb"},
        {999999999, "1000 Mb"},
        {1000000000, "1 Gb"},
        {1500000000, "1.5 Gb"},
        {-5000, "-5 Kb"},
        {-4, "0 Kb"},
        {std::numeric_limits<int64_t>::max(), "9223372036.85 Gb"},
        {std::numeric_limits<int64_t>::min(), "-9223372036854775.81 Kb"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatByteSize(c.Size), c.Text) << c.Size;
}

TEST(QnUtilsStrings, SmallConversions) {
    EXPECT_EQ(BoolToStr(true), "true");
    EXPECT_EQ(BoolToStr(false), "false");
    EXPECT_EQ(TrimW(u"\t \x01name with blanks \r\n"), u"name with blanks");
    // Text made only of trimmed characters becomes empty.
    EXPECT_EQ(TrimW(u" \x1F "), u"");
    EXPECT_EQ(TrimW(u"\u00A0x\u00A0"), u"\u00A0x\u00A0");  // only characters below 33 go

    // Short text is filled up with zeros, but text as long as the array or longer gets no
    // terminator: three bytes of abcdef are just abc. Readers of such an array must therefore go
    // by its length.
    const struct {
        int32_t Count;
        std::string Text;
        std::string Expected;  // Count + 1 bytes: the array and the guard byte after it
    } copies[] = {
        {5, "ab", std::string("ab\0\0\0#", 6)},
        {3, "abcdef", "abc#"},
        {3, "abc", "abc#"},
        {0, "abc", "#"},
    };
    for (const auto& c : copies) {
        std::string buf(size_t(c.Count) + 1, '#');
        CopyStrToCharArray(buf.data(), c.Count, c.Text);
        EXPECT_EQ(buf, c.Expected);
    }

    // The result is UTF-8, so it can be longer than the input: 0x82 becomes the two bytes C3 A9,
    // and six bytes grow to eight.
    EXPECT_EQ(OemStrToAnsi("caf\x82 \xE1"), "caf\xC3\xA9 \xC3\x9F");
    // The character is raised to upper case first and then looked up in the OEM set: U+00E9 gives
    // the byte for its capital, 0x90. U+00DF keeps its own byte, and a character without an OEM
    // byte gives 0.
    const struct {
        char16_t C;
        uint8_t Oem;
    } uppers[] = {{u'a', 'A'}, {u'\u00E9', 0x90}, {u'\u00E4', 0x8E}, {u'\u00DF', 0xE1}, {u'\u0436', 0}, {u'\u20AC', 0}};
    for (const auto& u : uppers) EXPECT_EQ(WideCharToOemUpper(u.C), u.Oem) << std::hex << unsigned(u.C);
}

TEST(QnUtilsStrings, EnvironmentVariable) {
    setenv("QN_UTILS_TEST_VAR", "value 1", 1);
    EXPECT_EQ(GetEnvironmentVariable("QN_UTILS_TEST_VAR"), "value 1");
    unsetenv("QN_UTILS_TEST_VAR");
    // An unset variable reads as an empty string and raises nothing.
    EXPECT_EQ(GetEnvironmentVariable("QN_UTILS_TEST_VAR"), "");
}

// ---- times ----

TEST(QnUtilsTimes, ClampsOfCalendarFields) {
    // The third field is the day of the week, which the checks below do not compare. Fields that
    // are too low or too high move to the nearest valid value. The day's limit depends on month
    // and year, so those have to be settled first: April 31 becomes April 30.
    const struct {
        SYSTEMTIME In, Out;
    } cases[] = {
        {{2021, 4, 0, 31, 10, 0, 0, 0}, {2021, 4, 0, 30, 10, 0, 0, 0}},
        {{2021, 2, 0, 30, 0, 0, 0, 0}, {2021, 2, 0, 28, 0, 0, 0, 0}},
        {{2024, 2, 0, 30, 0, 0, 0, 0}, {2024, 2, 0, 29, 0, 0, 0, 0}},
        {{0, 0, 0, 0, 24, 60, 61, 1000}, {1, 1, 0, 1, 23, 59, 59, 999}},
        {{10000, 13, 0, 32, 0, 0, 0, 0}, {9999, 12, 0, 31, 0, 0, 0, 0}},
        // 10000 is a leap year, 9999 is not: the clamped year decides.
        {{10000, 2, 0, 29, 0, 0, 0, 0}, {9999, 2, 0, 28, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SYSTEMTIME st = c.In;
        ClampSystemTime(st);
        EXPECT_EQ(st.wYear, c.Out.wYear);
        EXPECT_EQ(st.wMonth, c.Out.wMonth);
        EXPECT_EQ(st.wDay, c.Out.wDay) << c.In.wYear << "-" << c.In.wMonth << "-" << c.In.wDay;
        EXPECT_EQ(st.wHour, c.Out.wHour);
        EXPECT_EQ(st.wMinute, c.Out.wMinute);
        EXPECT_EQ(st.wSecond, c.Out.wSecond);
        EXPECT_EQ(st.wMilliseconds, c.Out.wMilliseconds);
    }
}

// Builds expected values apart from the conversions under test; a refused date fails the test and
// returns whatever dt then holds.
TDateTime Encode(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
    TDateTime dt = 0;
    EXPECT_TRUE(TryEncodeDateTime(y, m, d, h, n, s, ms, dt));
    return dt;
}

// The fields are taken as UTC. The day of the week is left at 0, because the conversion works from
// the date alone.
FILETIME FileTimeOf(int y, int m, int d, int h = 0, int n = 0, int s = 0) {
    SYSTEMTIME st{uint16_t(y), uint16_t(m), 0, uint16_t(d), uint16_t(h), uint16_t(n), uint16_t(s), 0};
    FILETIME ft{};
    EXPECT_TRUE(SystemTimeToFileTime(st, ft));
    return ft;
}

TEST(QnUtilsTimes, FileTimesToDateTimes) {
    EXPECT_DOUBLE_EQ(GetTimeFromFileTime(FileTimeOf(2021, 7, 1, 12, 30, 15)), Encode(2021, 7, 1, 12, 30, 15));
    EXPECT_DOUBLE_EQ(GetTimeFromFileTime(FILETIME{}), Encode(1601, 1, 1));
    // The largest FILETIME is 30828-09-14: only the year clamps, to 9999.
    EXPECT_EQ(int(GetTimeFromFileTime(UInt64ToFileTime(0x7FFFFFFFFFFFFFFFULL))), int(Encode(9999, 9, 14)));
    // A value the calendar conversion refuses reads as the earliest date.
    EXPECT_DOUBLE_EQ(GetTimeFromFileTime(UInt64ToFileTime(0xFFFFFFFFFFFFFFFFULL)), Encode(1, 1, 1));
    // The zero-aware variant treats FILETIME 0 as no time at all and returns 0, where the plain
    // conversion gives 1601-01-01.
    EXPECT_EQ(GetLocalTimeFromUTCTimeZeroAware(FILETIME{}), 0);
}

// Runs each test in US Eastern time: five hours behind UTC, and four from the second Sunday of
// March to the first Sunday of November. The zone belongs to the whole process, so TearDown
// restores it.
class QnUtilsTimeZone : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // Remembers whether TZ was set at all, since an empty TZ and a missing one mean different
        // things to the C library.
        FHad = tz != nullptr;
        // Copied at once, because the setenv below may invalidate the pointer from getenv.
        if (tz) FSaved = tz;
        setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
        // The C library keeps the zone it has parsed, so tzset must follow each change of TZ.
        tzset();
    }
    void TearDown() override {
        if (FHad) setenv("TZ", FSaved.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    bool FHad = false;
    std::string FSaved;
};

TEST_F(QnUtilsTimeZone, UtcAndLocalConversions) {
    const struct {
        int Month, UtcHour, LocalHour;
    } cases[] = {{1, 12, 7}, {7, 12, 8}, {7, 2, 22}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Month);
        // At 02:00 UTC on July 1 it is 22:00 on June 30 locally. Day 30 and the previous month are
        // right only for that row; an early hour in another month may need a different last day.
        const int localDay = c.UtcHour < 5 ? 30 : 1;
        const int localMonth = c.UtcHour < 5 ? c.Month - 1 : c.Month;
        const TDateTime utc = Encode(2021, c.Month, 1, c.UtcHour);
        const TDateTime local = Encode(2021, localMonth, localDay, c.LocalHour);
        // A date-time counts days, so 1e-9 allows about 0.09 milliseconds.
        EXPECT_NEAR(GetLocalTimeFromUTCTime(FileTimeOf(2021, c.Month, 1, c.UtcHour)), local, 1e-9);
        EXPECT_NEAR(GetLocalTimeFromUTCTimeZeroAware(FileTimeOf(2021, c.Month, 1, c.UtcHour)), local, 1e-9);
        EXPECT_NEAR(LocalTimeFromUTCTime(utc), local, 1e-9);
        EXPECT_NEAR(UTCTimeFromLocalTime(local), utc, 1e-9);
        // Compared exactly, although a double date-time of this size is coarser than FILETIME's
        // 100 ns ticks; the conversion has to round to land on the full hour.
        EXPECT_EQ(FileTimeToUInt64(UTCFileTimeFromLocalTime(local)),
                  FileTimeToUInt64(FileTimeOf(2021, c.Month, 1, c.UtcHour)));
    }
    // Zero stands for no time and passes through without a shift.
    EXPECT_EQ(LocalTimeFromUTCTime(0), 0);
    EXPECT_EQ(UTCTimeFromLocalTime(0), 0);
    // Before 1601 no FILETIME exists; the date-time is left as it is.
    const TDateTime early = Encode(1500, 6, 1, 12);
    EXPECT_EQ(LocalTimeFromUTCTime(early), early);
    EXPECT_EQ(FileTimeToUInt64(UTCFileTimeFromLocalTime(early)), 0u);
    // FILETIME 0 lies west of UTC before the range starts: it is shown unconverted.
    EXPECT_DOUBLE_EQ(GetLocalTimeFromUTCTime(FILETIME{}), Encode(1601, 1, 1));
}

// ---- versions, module, GUIDs ----

TEST(QnUtilsVersions, StrToVersion) {
    const struct {
        const char* Text;
        bool Ok;
        int32_t Maj, Min, Build, Release;
    } cases[] = {
        {"5.1.0", true, 5, 1, 0, 0},
        {"5.1", false, 0, 0, 0, 0},
        {"5.1.0.12\r\nmore text", true, 5, 1, 0, 12},
        {"  2 . 3 . 4 . 5  ", true, 2, 3, 4, 5},
        {"1.2.3.4.5", false, 0, 0, 0, 0},
        {"1.x.3", false, 0, 0, 0, 0},
        {"1..3", false, 0, 0, 0, 0},
        {"1.2.3\r.4", true, 1, 2, 3, 0},
        {"\r1.2.3", false, 0, 0, 0, 0},
        {"1.2.99999999999", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        int32_t maj = -1, min = -1, build = -1, release = -1;
        EXPECT_EQ(StrToVersion(c.Text, maj, min, build, release), c.Ok) << c.Text;
        // After a failed call the outputs are not compared, so nothing here fixes what they hold.
        if (!c.Ok) continue;
        EXPECT_EQ(maj, c.Maj) << c.Text;
        EXPECT_EQ(min, c.Min) << c.Text;
        EXPECT_EQ(build, c.Build) << c.Text;
        EXPECT_EQ(release, c.Release) << c.Text;
    }
}

TEST(QnUtilsVersions, AppVersionAndModuleName) {
    EXPECT_EQ(GetAppVersion(""), "0.0.0.0");
    SetAppVersion(5, 1, 2, 345);
    EXPECT_EQ(GetAppVersion(""), "5.1.2.345");
    // Both the empty name and the module's own path give the version that was set; another file
    // gives zeros even while one is set.
    EXPECT_EQ(GetAppVersion(GetThisModuleFileName()), "5.1.2.345");
    EXPECT_EQ(GetAppVersion("/bin/sh"), "0.0.0.0");
    // The first check expects zeros, so repeating the test in one process depends on this reset.
    SetAppVersion(0, 0, 0, 0);

    // Linked into this test program, the module is the program itself.
    EXPECT_EQ(GetThisModuleFileName(), GetProgramFileName());
    EXPECT_EQ(GetThisModuleFileName().front(), '/');
}

TEST(QnUtilsGUIDs, CompareAndXor) {
    const TGUID a{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    TGUID b = a;
    EXPECT_TRUE(IsSameGUID(a, b));
    // Only the last byte differs, so the comparison must reach the end of D4.
    b.D4[7] = 9;
    EXPECT_FALSE(IsSameGUID(a, b));
    TGUID r;
    XorGUID(a, b, r);
    const TGUID expected{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    EXPECT_TRUE(IsSameGUID(r, expected));
    // The mask differs from field to field, so a field combined with the wrong partner shows:
    // 0x9ABC ^ 0xFFFF is 0x6543, and 0xDEF0 ^ 1 is 0xDEF1.
    XorGUID(a, TGUID{0xFFFFFFFF, 0xFFFF, 0x0001, {0xFF, 0, 0, 0, 0, 0, 0, 0}}, r);
    EXPECT_EQ(r.D1, 0xEDCBA987u);
    EXPECT_EQ(r.D2, 0x6543);
    EXPECT_EQ(r.D3, 0xDEF1);
    EXPECT_EQ(r.D4[0], 0xFE);
    EXPECT_EQ(r.D4[1], 2);
}

}  // namespace
