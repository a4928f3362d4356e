// The zlib streams: what they write is zlib's own format, what they read
// inflates only as far as it is asked, and damaged or short data raises.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "engine/base/ZLibStreams.h"
#include "platform/Classes.h"
#include "support/TestSupport.h"

using Bytes = std::vector<uint8_t>;

namespace {

// Compressible and not: text-like runs with random bytes between them.
Bytes Sample(size_t Size) {
    // A fixed seed makes each call with the same size return the same bytes. Every other stretch
    // of 300 bytes is then overwritten with a repeating run of 13 letters, starting with the
    // first.
    Bytes random = qntest::RandomBytes(Size, 7);
    for (size_t i = 0; i < Size; ++i)
        if ((i / 300) % 2 == 0) random[i] = uint8_t('a' + i % 13);
    return random;
}

// Feeds the data in pieces of Piece bytes, the last one possibly shorter; Piece must be above zero
// or the loop never ends. Finish has to come before the totals and the bytes are read, because it
// writes out what is still held back.
Bytes Deflate(const Bytes& Data, int32_t Level, size_t Piece) {
    TMemoryStream out;
    TCompressionStream z(Level, out);
    for (size_t at = 0; at < Data.size(); at += Piece)
        z.WriteBuffer(Data.data() + at, int32_t(std::min(Piece, Data.size() - at)));
    z.Finish();
    EXPECT_EQ(z.GetTotalIn(), int64_t(Data.size()));
    EXPECT_EQ(z.GetTotalOut(), int64_t(out.Bytes().size()));
    return out.Bytes();
}

Bytes ZlibUncompress(const Bytes& Packed, size_t Size) {
    // The spare byte lets a result that is one byte too long show up in the returned size, and
    // keeps the buffer from being empty when Size is 0.
    Bytes out(Size + 1);
    uLongf len = uLongf(out.size());
    EXPECT_EQ(uncompress(out.data(), &len, Packed.data(), uLong(Packed.size())), Z_OK);
    out.resize(len);
    return out;
}

// A source that counts what was taken from it.
class TCountingStream : public TMemoryStream {
public:
    using TMemoryStream::TMemoryStream;
    // Adds what was really delivered, not what was asked for, so short reads at the end count
    // correctly.
    int32_t Read(void* buffer, int32_t count) override {
        const int32_t n = TMemoryStream::Read(buffer, count);
        Taken += n;
        return n;
    }
    int64_t Taken = 0;
};

// A destination that takes Room bytes, then no more.
class TFullStream : public TMemoryStream {
public:
    explicit TFullStream(int32_t Room) : FRoom(Room) {}
    // Takes what still fits and reports the smaller count, as a full disk would; once FRoom is 0
    // every write returns 0.
    int32_t Write(const void* buffer, int32_t count) override {
        const int32_t n = std::min(count, FRoom);
        FRoom -= n;
        return TMemoryStream::Write(buffer, n);
    }

private:
    int32_t FRoom;
};

}  // namespace

TEST(ZLibStreams, WritesWhatZlibReadsAndReadsWhatZlibWrites) {
    const Bytes data = Sample(300000);
    struct Row {
        int32_t Level;
        size_t Piece;
    } rows[] = {{0, 300000}, {1, 1}, {1, 4097}, {6, 65536}, {9, 300000}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Level);
        const Bytes packed = Deflate(data, r.Level, r.Piece);
        EXPECT_EQ(ZlibUncompress(packed, data.size()), data);
        // The level reaches zlib: the header's level bits (RFC 1950 FLEVEL).
        const int flevel = r.Level < 2 ? 0 : r.Level == 6 ? 2 : 3;
        // The top two bits of the second header byte hold the level class: 0 for levels 0 and 1, 2
        // for level 6, 3 for level 9. Levels 2 to 5 would give 1, which the formula above does not
        // cover.
        EXPECT_EQ(packed[1] >> 6, flevel);
    }
    Bytes packed(compressBound(uLong(data.size())));
    uLongf len = uLongf(packed.size());
    ASSERT_EQ(compress2(packed.data(), &len, data.data(), uLong(data.size()), 9), Z_OK);
    packed.resize(len);
    packed.insert(packed.end(), {'t', 'a', 'i', 'l'});  // bytes after the stream stay unread
    TMemoryStream source(packed);
    TDecompressionStream z(source);
    Bytes back(data.size() + 10);
    int32_t got = 0;
    // The first three reads take 65544 bytes. The last is cut to the 234466 that fit the buffer,
    // ten more than remain, so it runs into the end and returns short.
    for (int32_t piece : {1, 7, 65536, 1 << 20}) got += z.Read(back.data() + got, std::min<int32_t>(piece, int32_t(back.size()) - got));
    back.resize(got);
    EXPECT_EQ(back, data);
    EXPECT_TRUE(z.GetFinished());
    // Reading on after the end gives 0 and raises nothing.
    EXPECT_EQ(z.Read(back.data(), 10), 0);
}

TEST(ZLibStreams, InflatesOnlyAsFarAsItIsRead) {
    const Bytes data = qntest::RandomBytes(1 << 20, 3);  // incompressible: 1 MiB packed
    TCountingStream source(Deflate(data, 1, data.size()));
    TDecompressionStream z(source);
    Bytes head(10);
    z.ReadBuffer(head.data(), 10);
    EXPECT_EQ(head, Bytes(data.begin(), data.begin() + 10));
    // Ten bytes of output may cost at most 64 KiB of input.
    EXPECT_LE(source.Taken, 65536);
    // A forward seek inflates and drops; the position is the bytes given out.
    EXPECT_EQ(z.Seek(500000, soFromBeginning), 500000);
    EXPECT_EQ(z.Seek(0, soFromCurrent), 500000);
    z.ReadBuffer(head.data(), 10);
    EXPECT_EQ(head, Bytes(data.begin() + 500000, data.begin() + 500010));
    // Data that does not compress takes about as much input as output, so 500010 bytes need a
    // little over 500000; the limit leaves room for one buffer read ahead.
    EXPECT_LT(source.Taken, 600000);
    // Going back would mean inflating again from the start, and the end is not known before it is
    // reached, so both seeks raise.
    EXPECT_THROW(z.Seek(0, soFromBeginning), EDecompressionError);
    EXPECT_THROW(z.Seek(0, soFromEnd), EDecompressionError);
    EXPECT_THROW(z.Write(head.data(), 1), EDecompressionError);
}

TEST(ZLibStreams, DamagedOrShortDataRaisesAStreamError) {
    const Bytes data = Sample(200000);
    const Bytes packed = Deflate(data, 1, data.size());
    Bytes corrupt = packed;
    for (size_t i = 100; i < 140; ++i) corrupt[i] ^= 0x5A;
    Bytes badChecksum = packed;
    // Changes only the trailing checksum. The data itself inflates correctly, so the error can
    // come only at the very end.
    badChecksum.back() ^= 1;
    struct Row {
        const char* Name;
        Bytes Input;
    } rows[] = {{"empty", {}},
                {"not zlib", Bytes(100, 0xFF)},
                {"cut in the middle", Bytes(packed.begin(), packed.begin() + packed.size() / 2)},
                {"cut before the checksum", Bytes(packed.begin(), packed.end() - 2)},
                {"corrupted", corrupt},
                {"checksum wrong", badChecksum}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        TMemoryStream source(r.Input);
        TDecompressionStream z(source);
        Bytes out(data.size() + 1);
        try {
            // Only a read that returns 0 ends the loop, which would mean the damage was taken for
            // a normal end.
            int32_t got = 0;
            while (int32_t n = z.Read(out.data() + got, 4096)) got += n;
            ADD_FAILURE() << "no error after " << got << " bytes";
        } catch (const EStreamError& e) {
            // Caught as the general stream error, so code that handles only EStreamError sees it
            // too; the cast then checks the exact kind.
            EXPECT_NE(dynamic_cast<const EDecompressionError*>(&e), nullptr);
            EXPECT_NE(std::string(e.what()).find("Decompression failed"), std::string::npos) << e.what();
        }
    }
}

TEST(ZLibStreams, DestinationThatFillsUpFailsTheWriteAndEveryOneAfter) {
    const Bytes data = qntest::RandomBytes(300000, 5);
    // Random data does not shrink, so the packed stream is larger than every room here. The
    // failure may surface in WriteBuffer or only in Finish, depending on how much is buffered.
    for (int32_t room : {0, 2, 65536, 200000}) {
        SCOPED_TRACE(room);
        TFullStream out(room);
        TCompressionStream z(1, out);
        bool failed = false;
        try {
            z.WriteBuffer(data.data(), int32_t(data.size()));
            z.Finish();
        } catch (const EWriteError&) {
            failed = true;
        }
        EXPECT_TRUE(failed);
        // The first failure is an EWriteError from the destination. After it the stream stays
        // failed and answers each call with its own ECompressionError.
        EXPECT_THROW(z.WriteBuffer(data.data(), 10), ECompressionError);
        EXPECT_THROW(z.Finish(), ECompressionError);
    }
    TMemoryStream out;
    // Levels outside 0 to 9 are refused before anything is written, so out is still empty for the
    // stream below.
    EXPECT_THROW(TCompressionStream(10, out), ECompressionError);
    EXPECT_THROW(TCompressionStream(-1, out), ECompressionError);
    {
        // Freed without Finish: the stream is ended all the same.
        TCompressionStream z(9, out);
        // Leaving this scope destroys z, which writes the rest into out; out is declared outside
        // so that it outlives z and can be read afterwards.
        z.WriteBuffer("abc", 3);
    }
    EXPECT_EQ(ZlibUncompress(out.Bytes(), 3), (Bytes{'a', 'b', 'c'}));
}
