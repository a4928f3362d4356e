/*
 * Exercises the memory, file and buffered streams at their edges: window borders, short reads,
 * refused writes, positions outside the data and sizes past 32 bits. Small stream classes stand in
 * as sources and sinks that answer short, run out of room or keep nothing, so that a buffered
 * stream on top meets those conditions on demand. Random tests compare the buffered result with
 * the plain byte array it came from. Writers sit in inner scopes where the test needs their
 * destructor to flush before the target is inspected.
 */
#include "engine/base/QnStreams64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/Files.h"
#include "support/TestSupport.h"

namespace {

// A source that answers at most Limit bytes per read, to show short reads.
class TShortSource : public TMemoryStream64 {
public:
    using TMemoryStream64::TMemoryStream64;
    // The default is larger than any source used here, so reads are limited only after a test
    // lowers it.
    int64_t Limit = 1 << 30;
    int64_t Read64(void* buffer, int64_t count) override {
        return TMemoryStream64::Read64(buffer, std::min(count, Limit));
    }
};

TEST(BufferedReadStream64, ClampsAtTheEndAndRefusesNegativePositions) {
    TMemoryStream64 src(std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    TBufferedReadStream64 s(&src, 4);
    uint8_t buf[8] = {};
    s.Seek64(8, soFromBeginning);
    // Position 8 lies in the last, partly filled window of a ten-byte source, so two of the five
    // bytes asked for are left.
    EXPECT_EQ(s.Read64(buf, 5), 2);
    EXPECT_EQ(buf[0], 8);
    EXPECT_EQ(buf[1], 9);
    s.Seek64(10, soFromBeginning);
    EXPECT_EQ(s.Read64(buf, 5), 0);
    // The seek itself is not an error: a position before the start is accepted, and the read from
    // it yields nothing.
    s.Seek64(-1, soFromBeginning);
    EXPECT_EQ(s.Read64(buf, 5), 0);
}

TEST(BufferedReadStream64, ShortSourceReadEmptiesTheBufferAndKeepsWhatWasCopied) {
    TShortSource src(qntest::RandomBytes(100, 1));
    TBufferedReadStream64 s(&src, 16);
    std::vector<uint8_t> buf(40);
    src.Limit = 16;
    // Twenty bytes take two refills of 16. Bytes 0 to 31 have then been fetched, and 20 to 31 are
    // still waiting in the window.
    EXPECT_EQ(s.Read64(buf.data(), 20), 20);
    src.Limit = 3;
    EXPECT_EQ(s.Read64(buf.data(), 20), 12);  // the rest of the window, then a failed refill
    src.Limit = 1 << 30;
    EXPECT_EQ(s.Read64(buf.data(), 8), 8);    // retried from the current position
    // The position stands at 20 + 12 = 32. The three bytes of the short refill were neither
    // delivered nor skipped, so the retry begins with byte 32.
    EXPECT_EQ(buf[0], src.Bytes()[32]);
}

// The 32-bit reader answers what the source holds for any mix of seeks and
// reads, also across its window and past the end.
TEST(BufferedReadStream, RandomSeeksAndReadsAnswerTheSourceBytes) {
    const auto data = qntest::RandomBytes(100000, 21);
    TMemoryStream src;
    src.Write(data.data(), static_cast<int32_t>(data.size()));
    TBufferedReadStream s(&src, 4096);
    std::mt19937 gen(22);
    std::vector<uint8_t> buf(9000);
    for (int i = 0; i < 5000; ++i) {
        // Reaches up to 99 bytes past the end, and a read of up to 8999 bytes can span more than
        // two windows of 4096.
        const int32_t at = static_cast<int32_t>(gen() % (data.size() + 100));
        const int32_t n = static_cast<int32_t>(gen() % buf.size());
        ASSERT_EQ(s.Seek(at, soFromBeginning), at);
        // Past the end the difference is negative, for example 100000 - 100050 = -50, and the
        // outer max turns it into an expected read of 0.
        const int32_t want = std::max(0, std::min(n, static_cast<int32_t>(data.size()) - at));
        ASSERT_EQ(s.Read(buf.data(), n), want) << at << " " << n;
        // The start is clamped because an iterator beyond data.end() would be invalid even for a
        // comparison of zero bytes.
        ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + want, data.begin() + std::min<size_t>(at, data.size())));
        // The position moves by the bytes delivered, not by the bytes asked for.
        ASSERT_EQ(s.Seek(0, soFromCurrent), at + want);
    }
}

// A target that refuses what passes its room.
class TSmallTarget : public TMemoryStream {
public:
    // Half of the 140000 bytes written below, so the target must come up short during that write
    // however it is divided into blocks.
    int32_t Room = 70000;
    int32_t Write(const void* buffer, int32_t count) override {
        const int32_t n = std::min(count, Room);
        // The room shrinks with each write, so the refusal depends on the total taken and not on
        // the size of a single call.
        Room -= n;
        return TMemoryStream::Write(buffer, n);
    }
};

// A flush the target does not take whole fails the write that caused it: the
// answer is 0 and none of that write counts as written. Discarded bytes are
// never written.
TEST(BufferedWriteStream, FailedFlushAnswersNothingAndDiscardedBytesStayUnwritten) {
    const auto data = qntest::RandomBytes(140000, 23);
    TSmallTarget target;
    {
        TBufferedWriteStream w(&target);
        // The answer is 0 although the target has room for part of the data: a caller cannot learn
        // from it how much arrived.
        EXPECT_EQ(w.Write(data.data(), static_cast<int32_t>(data.size())), 0);
        EXPECT_EQ(w.GetWrittenSize(), 0);
    }
    TMemoryStream sink;
    TBufferedWriteStream w(&sink);
    EXPECT_EQ(w.Write(data.data(), 100), 100);
    EXPECT_TRUE(w.FlushBuffer());
    EXPECT_EQ(sink.Bytes().size(), 100u);
    EXPECT_EQ(w.Write(data.data(), 50), 50);
    w.DiscardBufferedData();
    // With nothing pending, a flush succeeds and leaves the sink as it was.
    EXPECT_TRUE(w.FlushBuffer());
    EXPECT_EQ(sink.Bytes().size(), 100u);
    TSmallTarget full;
    full.Room = 10;
    TBufferedWriteStream f(&full);
    // The write only fills the buffer and so succeeds; the target's limit of 10 shows up at the
    // flush.
    EXPECT_EQ(f.Write(data.data(), 20), 20);
    EXPECT_FALSE(f.FlushBuffer());
}

TEST(BufferedStreams, WriteBufferFlushesOnDestructionAndForwardReaderCrossesWindows) {
    TMemoryStream target;
    {
        TBufferedWriteStream w(&target);
        uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        EXPECT_EQ(w.Write(ten, 10), 10);
        EXPECT_EQ(target.Bytes().size(), 0u);
    }
    EXPECT_EQ(target.Bytes().size(), 10u);

    const auto data = qntest::RandomBytes(3 * 65536 + 17, 7);
    TMemoryStream big;
    {
        TBufferedWriteStream w(&big);
        // Odd-sized pieces cross every 64 KiB boundary.
        for (size_t off = 0; off < data.size(); off += 1000)
            w.Write(data.data() + off, static_cast<int32_t>(std::min<size_t>(1000, data.size() - off)));
        // Read before the writer is destroyed, so the count covers bytes still in the buffer as
        // well as those already passed on.
        EXPECT_EQ(w.GetWrittenSize(), static_cast<int64_t>(data.size()));
    }
    ASSERT_EQ(big.Bytes(), data);
    // The writes left the stream at its end, so it is rewound before the reader is put on it.
    big.SetPosition(0);
    TBufferedFileStream r(&big);
    std::vector<uint8_t> back(data.size());
    // Steps of 999 do not line up with the pieces of 1000 used for writing, so matching data
    // cannot come from equal block borders.
    for (size_t off = 0; off < back.size(); off += 999)
        r.Read(back.data() + off, static_cast<int32_t>(std::min<size_t>(999, back.size() - off)));
    EXPECT_EQ(back, data);
    uint8_t b;
    EXPECT_EQ(r.Read(&b, 1), 0);
    // This reader only goes forward, and a seek back to the start is refused with -1.
    EXPECT_EQ(r.Seek(0, soFromBeginning), -1);

    TMemoryStream empty;
    TBufferedFileStream e(&empty);
    EXPECT_EQ(e.Read(&b, 1), 0);
}

TEST(FileStream64, CreateOpenSeekAndSparseSizesAbove4GiB) {
    qntest::TempDir dir;
    const std::string name = dir.File("f.bin");
    {
        TFileStream64 f(name, fmCreate);
        EXPECT_EQ(f.Write64("hello", 5), 5);
        // The cast comes before the shift because 5 << 30 = 5368709120 does not fit an int. It
        // also exceeds 4294967296, so a size cut to 32 bits would show.
        f.SetSize(int64_t(5) << 30);  // sparse: nothing of it is written
        EXPECT_EQ(f.GetSize(), int64_t(5) << 30);
        EXPECT_EQ(f.Seek64(-2, soFromEnd), (int64_t(5) << 30) - 2);
        EXPECT_EQ(f.Seek64(1, soFromCurrent), (int64_t(5) << 30) - 1);
        EXPECT_EQ(f.GetPosition(), (int64_t(5) << 30) - 1);
        f.SetPosition(1);
        EXPECT_EQ(f.GetSize(), int64_t(5) << 30);
        EXPECT_EQ(f.GetPosition(), 1);  // GetSize leaves the position alone
        // Unlike the memory and buffered streams, the file stream refuses a position before the
        // start.
        EXPECT_EQ(f.Seek64(-10, soFromBeginning), -1);
    }
    {
        TFileStream64 f(name, fmOpenRead | fmShareDenyWrite);
        char buf[5];
        EXPECT_EQ(f.Read64(buf, 5), 5);
        EXPECT_EQ(std::string(buf, 5), "hello");
        EXPECT_EQ(f.Write64("x", 1), 0);  // opened for reading only
    }
    { TFileStream64 f(name, fmCreate); }
    EXPECT_EQ(FileSizeByName(name), 0);  // create truncates

    try {
        TFileStream64 f(dir.File("missing"), fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file " + dir.File("missing"));
    }
    EXPECT_THROW(TFileStream64(dir.File("no/such/dir"), fmCreate), EFCreateError);
    // An unacceptable mode raises ERangeError even though the file exists, which keeps it apart
    // from a failed open.
    EXPECT_THROW(TFileStream64(name, 3), ERangeError);
    EXPECT_THROW(TFileStream64(name, 0x50), ERangeError);
}

// ---- hostile counts and positions ----

TEST(HandleStream64, NegativeCountsAndNullBuffersReadAndWriteNothing) {
    qntest::TempDir dir;
    const std::string name = dir.File("hundred");
    qntest::WriteFileBytes(name, qntest::RandomBytes(100, 3));
    TFileStream64 f(name, fmOpenReadWrite);
    // The fill value lets the later comparison show that no refused read touched the buffer.
    std::vector<uint8_t> small(10, 0xEE);
    EXPECT_EQ(f.Read(small.data(), -1), 0);
    EXPECT_EQ(f.Read64(small.data(), -5), 0);
    EXPECT_EQ(f.Read64(nullptr, 4), 0);
    EXPECT_EQ(small, std::vector<uint8_t>(10, 0xEE));
    EXPECT_EQ(f.GetPosition(), 0);
    EXPECT_EQ(f.Write(small.data(), -1), 0);
    EXPECT_EQ(f.Write64(nullptr, 4), 0);
    EXPECT_EQ(f.GetSize(), 100);
}

// Every stream answers -1 for a seek whose target cannot be represented and
// keeps its position.
TEST(Streams64, OverflowingSeeksFailAndKeepThePosition) {
    TMemoryStream64 src(std::vector<uint8_t>(10, 1));
    TBufferedReadStream64 b(&src, 4);
    TMemoryStream64 m(std::vector<uint8_t>(10, 1));
    struct TCase {
        TStream64* Stream;
        int64_t Start;
        int64_t Offset;
        uint16_t Origin;
    };
    // Each row adds an offset that leaves the 64-bit range: INT64_MAX + 1, the size 10 +
    // INT64_MAX, or -1 + INT64_MIN. The start positions themselves are legal, even INT64_MAX and
    // -1.
    const TCase cases[] = {
        {&b, INT64_MAX, 1, soFromCurrent},
        {&b, 3, INT64_MAX, soFromEnd},
        {&b, -1, INT64_MIN, soFromCurrent},
        {&m, -1, INT64_MIN, soFromCurrent},
        {&m, 5, INT64_MAX, soFromEnd},
        {&m, INT64_MAX, 1, soFromCurrent},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Offset);
        ASSERT_EQ(c.Stream->Seek64(c.Start, soFromBeginning), c.Start);
        EXPECT_EQ(c.Stream->Seek64(c.Offset, c.Origin), -1);
        // A failed seek answers -1, which is also a position a stream may hold, so the position is
        // read back with a separate zero seek.
        EXPECT_EQ(c.Stream->Seek64(0, soFromCurrent), c.Start);
    }

    TMemoryStream src32;
    src32.WriteBuffer("0123456789", 10);
    TBufferedReadStream r(&src32, 4);
    ASSERT_EQ(r.Seek(INT32_MAX, soFromBeginning), INT32_MAX);
    EXPECT_EQ(r.Seek(1, soFromCurrent), -1);
    EXPECT_EQ(r.Seek(0, soFromCurrent), INT32_MAX);
    // Starting at -2 keeps the position distinct from the failure answer; adding INT32_MIN to it
    // falls below the 32-bit range.
    ASSERT_EQ(r.Seek(-2, soFromBeginning), -2);
    EXPECT_EQ(r.Seek(INT32_MIN, soFromCurrent), -1);
    EXPECT_EQ(r.Seek(INT32_MAX, soFromEnd), -1);
}

// A sink that takes every byte, so that gigabytes pass without being kept.
class TNullSink : public TStream {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t count) override { return count; }
    int32_t Seek(int32_t, uint16_t) override { return 0; }
};

TEST(BufferedWriteStream, CountsPastTwoGigabytes) {
    TNullSink sink;
    TBufferedWriteStream w(&sink);
    const std::vector<uint8_t> piece(16 << 20, 0x5A);
    // 128 pieces of 16 MiB make exactly 2^31 bytes, one more than an int32_t can hold, so the
    // 129th takes the count clearly past that limit.
    for (int i = 0; i < 129; ++i) ASSERT_EQ(w.Write(piece.data(), static_cast<int32_t>(piece.size())), 16 << 20);
    EXPECT_EQ(w.GetWrittenSize(), int64_t(129) << 24);
}

}  // namespace
