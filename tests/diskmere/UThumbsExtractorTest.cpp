// The thumbnail extractor on the offscreen application: requests decoded
// newest first and delivered on the window thread, duplicates refused, the
// box and its changes, the fitted rectangle, halftone averaging, the JPEG
// scale chosen, damaged and forged pictures, and stopping while a picture is
// being decoded. Pictures are made by ImageMagick at test time.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QImage>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diskmere/UThumbsExtractor.h"
#include "engine/files/QnFilesFSNodes.h"
#include "engine/files/QnFilesStreams.h"
#include "engine/startup/QnEngineStartup.h"
#include "platform/Dispatcher.h"
#include "ui/Forms.h"
#include "ui/GraphicFormats.h"

namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

// Drives TThumbsExtractor from the test's own thread, which plays the window thread. A stream goes
// in through AddRequest, the extractor's thread reads and decodes it, and the result comes back
// through OnThumbnail into TCollector::Results while WaitFor runs messages. Streams derived from
// TMemoryStream64 hold, fail or question that thread at a chosen read, so the tests fix the order
// of events without relying on sleeps. Make leaves the thread out and calls MakeThumbnail directly
// where only sizes and scales matter. The picture files lie in GDir, which the suite creates once
// and removes at its end.
fs::path GDir;

std::string Path(const std::string& Name) { return (GDir / Name).string(); }

// A failed command records a fatal failure, but ASSERT_EQ returns only from this function: the
// calling test or setup goes on to its next line.
void Shell(const std::string& Command) { ASSERT_EQ(std::system(Command.c_str()), 0) << Command; }

TBytes ReadAll(const std::string& Name) {
    std::ifstream in(Path(Name), std::ios::binary);
    return TBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Makes distinct, non-null keys, such as 0x1020 for 2. They point at no object, so they may be
// compared but not dereferenced.
void* ItemAt(uintptr_t N) { return reinterpret_cast<void*>(0x1000 + N * 16); }

std::unique_ptr<TStream64> MemoryOf(const TBytes& Data) { return std::make_unique<TMemoryStream64>(Data); }

// Holds the thread in its first read until opened.
struct TGate {
    // Lock guards Entered and Open. The test waits for the first and the reading thread for the
    // second, both on Changed, so each change notifies all waiters.
    std::mutex Lock;
    std::condition_variable Changed;
    bool Entered = false, Open = false;
    // Atomic because the stream's destructor sets it without taking Lock.
    std::atomic<bool> StreamFreed{false};

    // Returns once a read has begun, which proves that the gated request has left the queue and is
    // being worked on. The predicate also covers a read that began before this call.
    void WaitEntered() {
        std::unique_lock<std::mutex> hold(Lock);
        Changed.wait(hold, [&] { return Entered; });
    }
    // Open stays true, so reads after the first pass without waiting.
    void Release() {
        std::lock_guard<std::mutex> hold(Lock);
        Open = true;
        Changed.notify_all();
    }
};

class TGateStream : public TMemoryStream64 {
public:
    // The gate is held by reference and is written to even in the destructor, so it must outlive
    // the stream.
    TGateStream(const TBytes& Data, TGate& Gate) : TMemoryStream64(Data), FGate(Gate) {}
    ~TGateStream() override { FGate.StreamFreed = true; }
    int64_t Read64(void* Buffer, int64_t Count) override {
        std::unique_lock<std::mutex> hold(FGate.Lock);
        FGate.Entered = true;
        FGate.Changed.notify_all();
        // The wait gives up the lock while it sleeps; otherwise neither WaitEntered nor Release
        // could get in.
        FGate.Changed.wait(hold, [&] { return FGate.Open; });
        hold.unlock();
        return TMemoryStream64::Read64(Buffer, Count);
    }

private:
    TGate& FGate;
};

// A disk whose sectors in Bad fail to read: a read that covers one
// answers nothing.
class TDamagedDisk : public TMemoryStream64 {
public:
    TDamagedDisk(TBytes Data, std::set<int64_t> Bad) : TMemoryStream64(std::move(Data)), FBad(std::move(Bad)) {}
    int64_t Read64(void* Buffer, int64_t Count) override {
        // Seeking by 0 from the current position only asks where the read starts. A read of 512
        // bytes at 1000 ends before 1512 and so touches sectors 1 and 2; either one in FBad makes
        // the whole read return 0, with the position unmoved.
        const int64_t at = Seek64(0, soFromCurrent);
        for (int64_t s = at / 512; s * 512 < at + Count; ++s)
            if (FBad.count(s)) return 0;
        return TMemoryStream64::Read64(Buffer, Count);
    }

private:
    std::set<int64_t> FBad;
};

// Asks the window thread through the dispatcher on its first read, as the
// engine's read-error handler asks the user, and reads on with the answer.
class TAskingStream : public TMemoryStream64 {
public:
    TAskingStream(const TBytes& Data, std::atomic<bool>& Asking, std::atomic<bool>& Answered)
        : TMemoryStream64(Data), FAsking(Asking), FAnswered(Answered) {}
    int64_t Read64(void* Buffer, int64_t Count) override {
        // exchange returns the old value, so only the first read goes to the dispatcher. FAsking
        // is already true when Send starts, which lets the test call Stop at just that moment.
        if (!FAsking.exchange(true)) GetDispatcher()->Send([this] { FAnswered = true; });
        return TMemoryStream64::Read64(Buffer, Count);
    }

private:
    std::atomic<bool>& FAsking;
    std::atomic<bool>& FAnswered;
};

// Keeps what the handler saw after its TThumbnailInfo is gone. The handler fills it as a braced
// list, so the order of the fields must match the push_back in TCollector.
struct TResult {
    void* Item;
    int32_t UserValue, Width, Height;
    bool Made, ClassFound;
    QImage Thumb;
    int64_t Unreadable;
};

// An extractor whose results are collected in arrival order.
struct TCollector {
    TThumbsExtractor Extractor;
    std::vector<TResult> Results;
    TCollector() {
        // The handler captures this, so a collector must stay at its address; tests that need to
        // end one early hold it by unique_ptr.
        Extractor.OnThumbnail = [this](TThumbsExtractor*, TThumbnailInfo& I) {
            // copy() detaches the pixels from the extractor's bitmap. A result without a bitmap is
            // stored as a null QImage.
            Results.push_back({I.Item, I.UserValue, I.PictureWidth, I.PictureHeight, I.ThumbnailMade,
                               I.PictureClassFound, I.Bitmap ? I.Bitmap->Image().copy() : QImage(),
                               I.UnreadableSectors});
        };
    }
    // Members are destroyed in reverse order, Results before Extractor, and the handler writes to
    // Results. Stopping first ends the deliveries while both still exist.
    ~TCollector() { Extractor.Stop(); }
    // AddRequest takes the pointer by reference and empties it only when it accepts. Here a
    // refused stream dies with the parameter, so tests that look at ownership call AddRequest
    // themselves. N also becomes UserValue, from which the arrival order can be read.
    bool Add(uintptr_t N, std::unique_ptr<TStream64> Stream, const std::u16string& Name) {
        return Extractor.AddRequest(ItemAt(N), static_cast<int32_t>(N), Stream, Name);
    }
    // Runs the window thread's messages until Count results have arrived;
    // a watchdog ends a hang as a failure.
    bool WaitFor(size_t Count) {
        // Returns as soon as Count is reached and so does not notice surplus results. Tests that
        // must rule those out run more messages afterwards and check again.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        while (Results.size() < Count) {
            Application()->ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "only " << Results.size() << " of " << Count << " results arrived";
                return false;
            }
        }
        return true;
    }
    // Gives the first result for the item, or null if none came. The pointer leads into Results
    // and is good only until another result is added.
    const TResult* Find(uintptr_t N) const {
        for (const TResult& r : Results)
            if (r.Item == ItemAt(N)) return &r;
        return nullptr;
    }
};

// Records the scale and the decoded size of every JPEG it decodes.
struct TDecodeRecord {
    TJPEGScale Scale = jsFullSize;
    int32_t Width = 0, Height = 0;
};
// A plain global without a lock: the scale test fills it through Make, on its own thread, and
// clears it before each picture.
TDecodeRecord GLastDecode;

class TRecordingJpeg : public TJPEGImage {
public:
    const TBitmap& GetBitmap() override {
        // The base decodes first, so the size recorded next is that of the bitmap really produced,
        // not the size in the file's header.
        const TBitmap& b = TJPEGImage::GetBitmap();
        GLastDecode = {GetScale(), b.GetWidth(), b.GetHeight()};
        return b;
    }
};
const TGraphicClass RecordingJpegClass = {"jpeg", [] { return std::unique_ptr<TGraphic>(new TRecordingJpeg); },
                                          nullptr};

// A picture of no pixels.
class TNoPixels : public TGraphic {
public:
    // Reads nothing, so the picture stays without a size whatever bytes the stream holds.
    void LoadFromStream(TStream64&) override {}
};
const TGraphicClass NoPixelsClass = {"none", [] { return std::unique_ptr<TGraphic>(new TNoPixels); }, nullptr};

class ThumbsExtractor : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        InitializeEngineClasses();
        RegisterPictureFormats();
        // The class is found by the extension of the name in the request, not by the bytes. A JPEG
        // passed as "s.rjpg" is therefore decoded by TRecordingJpeg, and one passed as "z.nopix"
        // by TNoPixels.
        RegisterFileFormat("rjpg", "Recorded JPEG", &RecordingJpegClass);
        RegisterFileFormat("nopix", "No pixels", &NoPixelsClass);
        // The process id keeps test runs going on at the same time out of each other's directory.
        GDir = fs::temp_directory_path() / ("qnthumbs." + std::to_string(getpid()));
        fs::create_directories(GDir);
        // The noise gives the file enough scan data to damage and to read over a bad sector; the
        // fixed seed makes it the same in each run.
        Shell("convert -size 1000x500 gradient:red-blue -seed 5 -attenuate 0.4 +noise Gaussian -quality 90 " +
            Path("wide.jpg"));
        Shell("convert -size 100x50 gradient:yellow-navy -quality 90 " + Path("small.jpg"));
        // Vertical stripes two pixels wide, black and white.
        Shell("convert -size 4x1 xc:black -fill white -draw 'rectangle 2,0 3,0' -write mpr:t +delete "
            "-size 1000x500 tile:mpr:t PNG24:" +
            Path("stripes.png"));
    }
    static void TearDownTestSuite() { fs::remove_all(GDir); }

    // A thumbnail made on this thread.
    struct TMade {
        bool Made, ClassFound;
        // Starting at -1 shows whether MakeThumbnail wrote the size: the picture without pixels
        // must report 0, not -1.
        int32_t Width = -1, Height = -1;
        QImage Thumb;
    };
    // File supplies the bytes and Name picks the format, so the two may disagree on purpose. Box
    // is used for both sides.
    static TMade Make(const std::string& File, const std::u16string& Name, bool HalfTone = true, int32_t Box = 124) {
        TMemoryStream64 stream(ReadAll(File));
        TBitmap bitmap;
        TMade m{};
        // MakeThumbnail takes the height before the width. Both are int32_t, so a swap would
        // compile and show only in pictures that are not square.
        m.Made = MakeThumbnail(Name, stream, &bitmap, m.ClassFound, m.Height, m.Width, HalfTone, false, clNone,
                               false, Box, Box);
        m.Thumb = bitmap.Image().copy();
        return m;
    }
};

TEST_F(ThumbsExtractor, DecodesNewestFirstAndRefusesItemsStillPending) {
    TCollector c;
    const TBytes picture = ReadAll("small.jpg");
    TGate gate;
    std::unique_ptr<TStream64> gated = std::make_unique<TGateStream>(picture, gate);
    ASSERT_TRUE(c.Extractor.AddRequest(ItemAt(0), 0, gated, u"x.jpg"));
    // Without this wait the thread might find all four requests queued and, taking the newest
    // first, leave item 0 until last. With it, item 0 is in work while 1, 2 and 3 queue up, which
    // gives 0, 3, 2, 1.
    gate.WaitEntered();
    for (uintptr_t n : {1, 2, 3}) ASSERT_TRUE(c.Add(n, MemoryOf(picture), u"p.jpg"));
    // A second request for B while B waits: refused, the stream stays here.
    std::unique_ptr<TStream64> again = MemoryOf(picture);
    EXPECT_FALSE(c.Extractor.AddRequest(ItemAt(2), 2, again, u"p.jpg"));
    EXPECT_NE(again, nullptr);
    gate.Release();
    ASSERT_TRUE(c.WaitFor(4));
    std::vector<int32_t> order;
    for (const TResult& r : c.Results) order.push_back(r.UserValue);
    EXPECT_EQ(order, (std::vector<int32_t>{0, 3, 2, 1}));
    for (const TResult& r : c.Results) {
        EXPECT_TRUE(r.Made);
        // 100 x 50 already fits the box of 124, so it is not enlarged.
        EXPECT_EQ(r.Thumb.size(), QSize(100, 50));
    }
    // Delivered, B is no longer pending and is queued again.
    EXPECT_TRUE(c.Extractor.AddRequest(ItemAt(2), 2, again, u"p.jpg"));
    EXPECT_EQ(again, nullptr);
    ASSERT_TRUE(c.WaitFor(5));
    EXPECT_EQ(c.Results[4].UserValue, 2);
}

TEST_F(ThumbsExtractor, TakesOnlyBoxesAbove15PixelsASide) {
    TCollector c;
    const TBytes picture = ReadAll("wide.jpg");
    // One side too small refuses the pair, even though 200 alone would do. The box stays at 124 x
    // 124 and 1000 x 500 becomes 124 x 62.
    c.Extractor.SetThumbSize(15, 200);
    ASSERT_TRUE(c.Add(1, MemoryOf(picture), u"a.jpg"));
    ASSERT_TRUE(c.WaitFor(1));
    EXPECT_EQ(c.Results[0].Thumb.size(), QSize(124, 62));
    c.Extractor.SetThumbSize(16, 16);
    ASSERT_TRUE(c.Add(2, MemoryOf(picture), u"a.jpg"));
    ASSERT_TRUE(c.WaitFor(2));
    EXPECT_EQ(c.Results[1].Thumb.size(), QSize(16, 8));
    // The size reported is the picture's own, whatever the box and the scale used for decoding.
    EXPECT_EQ(c.Results[1].Width, 1000);
    EXPECT_EQ(c.Results[1].Height, 500);
}

TEST_F(ThumbsExtractor, FitsThePictureIntoTheBoxKeepingItsAspect) {
    // The longer side is brought down to 124 and the other follows: 500 x 124 / 1000 = 62. No side
    // goes below 2: 1 x 1000 would be 0.124 wide and gets 2, and even 1 x 1, which fits as it is,
    // becomes 2 x 2.
    const struct {
        int32_t W, H, ThumbW, ThumbH;
    } cases[] = {{100, 50, 100, 50},  {1000, 500, 124, 62}, {500, 1000, 62, 124}, {1, 1000, 2, 124},
                 {3000, 2, 124, 2},   {124, 124, 124, 124}, {1, 1, 2, 2}};
    for (const auto& k : cases) {
        const std::string name = "fit" + std::to_string(k.W) + "x" + std::to_string(k.H) + ".png";
        Shell("convert -size " + std::to_string(k.W) + "x" + std::to_string(k.H) + " xc:gray PNG24:" + Path(name));
        const TMade m = Make(name, u"f.png");
        EXPECT_TRUE(m.Made) << name;
        EXPECT_EQ(m.Width, k.W) << name;
        EXPECT_EQ(m.Height, k.H) << name;
        EXPECT_EQ(m.Thumb.size(), QSize(k.ThumbW, k.ThumbH)) << name;
    }
    // A picture without pixels: nothing drawn, an empty bitmap.
    const TMade none = Make("small.jpg", u"z.nopix");
    EXPECT_FALSE(none.Made);
    EXPECT_TRUE(none.ClassFound);
    EXPECT_EQ(none.Width, 0);
    EXPECT_TRUE(none.Thumb.isNull() || none.Thumb.size().isEmpty());
}

TEST_F(ThumbsExtractor, AveragesUnderHalftoneAndTakesNearestPixelsOtherwise) {
    TCollector c;
    ASSERT_TRUE(c.Add(1, MemoryOf(ReadAll("stripes.png")), u"s.png"));
    ASSERT_TRUE(c.WaitFor(1));
    const QImage& t = c.Results[0].Thumb;
    ASSERT_EQ(t.size(), QSize(124, 62));
    int64_t sum = 0;
    for (int y = 0; y < t.height(); ++y)
        for (int x = 0; x < t.width(); ++x) sum += qGreen(t.pixel(x, y));
    const int mean = static_cast<int>(sum / (t.width() * t.height()));
    // Black and white cover equal areas, so the average lies near 255 / 2.
    EXPECT_NEAR(mean, 127, 10);
    for (int y = 0; y < t.height(); ++y)
        for (int x = 0; x < t.width(); ++x) {
            // Six white pixels of ten give 0.6 x 255 = 153, which is 26 above 127: the tolerance
            // below.
            const QRgb p = t.pixel(x, y);
            // Each thumbnail pixel averages the 8 to 10 stripe pixels it
            // touches: at most 6 of 10 of one colour.
            ASSERT_NEAR(qGreen(p), mean, 26) << x << "," << y;
            ASSERT_EQ(qRed(p), qGreen(p));
        }
    const TMade nearest = Make("stripes.png", u"s.png", false);
    ASSERT_EQ(nearest.Thumb.size(), QSize(124, 62));
    // Nearest sampling steps 1000 / 124 = 8.06 pixels, almost two whole stripe periods of 4. The
    // 0.06 left over adds up to 8 pixels across the 124 columns, so the samples drift through both
    // colours. Any grey would mean that pixels were mixed.
    bool black = false, white = false;
    for (int y = 0; y < nearest.Thumb.height(); ++y)
        for (int x = 0; x < nearest.Thumb.width(); ++x) {
            const int g = qGreen(nearest.Thumb.pixel(x, y));
            ASSERT_TRUE(g == 0 || g == 255) << x << "," << y << ": " << g;
            (g == 0 ? black : white) = true;
        }
    EXPECT_TRUE(black && white);
}

TEST_F(ThumbsExtractor, DecodesJpegsAtTheSmallestScaleCoveringTheBox) {
    // An eighth of 1000 x 500 is 125 x 63, rounded up, and still covers 124 x 62. An eighth of 900
    // x 600 is only 113 wide, so a quarter is taken, 225 x 150. 100 x 50 needs no reduction and is
    // decoded in full. The thumbnail's sides are cut, not rounded: 600 x 124 / 900 = 82.67 gives
    // 82.
    const struct {
        int32_t W, H;
        TJPEGScale Scale;
        int32_t DecodedW, DecodedH, ThumbW, ThumbH;
    } cases[] = {{4000, 3000, jsEighth, 500, 375, 124, 93},
                 {1000, 500, jsEighth, 125, 63, 124, 62},
                 {900, 600, jsQuarter, 225, 150, 124, 82},
                 {100, 50, jsFullSize, 100, 50, 100, 50}};
    for (const auto& k : cases) {
        const std::string size = std::to_string(k.W) + "x" + std::to_string(k.H);
        Shell("convert -size " + size + " gradient:white-black -quality 80 " + Path("scale" + size + ".jpg"));
        // Cleared so that a picture that is not decoded cannot pass on the record of the one
        // before.
        GLastDecode = {};
        const TMade m = Make("scale" + size + ".jpg", u"s.rjpg");
        EXPECT_TRUE(m.Made) << size;
        EXPECT_EQ(GLastDecode.Scale, k.Scale) << size;
        EXPECT_EQ(GLastDecode.Width, k.DecodedW) << size;
        EXPECT_EQ(GLastDecode.Height, k.DecodedH) << size;
        EXPECT_EQ(m.Width, k.W) << size;
        EXPECT_EQ(m.Thumb.size(), QSize(k.ThumbW, k.ThumbH)) << size;
    }
}

// Linux gives ru_maxrss in kilobytes. It is the highest use so far and does not fall, so a
// difference of two calls shows how far the peak rose, not what is held now.
int64_t PeakRssBytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return int64_t{u.ru_maxrss} * 1024;
}

TEST_F(ThumbsExtractor, AnswersEveryDamagedOrForgedPictureOnce) {
    const TBytes intact = ReadAll("wide.jpg");
    TBytes damaged = intact;
    std::mt19937 random(121);
    // Overwrites the second half but for the last two bytes, where a JPEG has its end marker. The
    // fixed seed above makes the damage repeatable.
    for (size_t i = damaged.size() / 2; i + 2 < damaged.size(); ++i) damaged[i] = static_cast<uint8_t>(random());
    // Cut where the first scan starts: the header and its tables only.
    TBytes cut = intact;
    // FF DA is the marker that starts a scan. The search begins at 2, behind the file's start
    // marker, and the cut drops the scan marker too.
    for (size_t i = 2; i + 1 < cut.size(); ++i)
        if (cut[i] == 0xFF && cut[i + 1] == 0xDA) {
            cut.resize(i);
            break;
        }
    ASSERT_LT(cut.size(), intact.size());
    // A progressive file whose header claims 60,000 x 60,000 pixels.
    Shell("convert -size 64x64 xc:gray -interlace JPEG " + Path("prog.jpg"));
    TBytes huge = ReadAll("prog.jpg");
    bool patched = false;
    // FF C2 opens the frame header of a progressive JPEG. Two bytes of length and one of precision
    // follow it, so the height is at i + 5 and the width at i + 7, high byte first: EA 60 is
    // 60,000.
    for (size_t i = 2; i + 8 < huge.size() && !patched; ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC2) {
            huge[i + 5] = 0xEA, huge[i + 6] = 0x60, huge[i + 7] = 0xEA, huge[i + 8] = 0x60;
            patched = true;
        }
    ASSERT_TRUE(patched);
    const std::string text = "just some notes, not a picture\n";

    // Taken after the pictures are prepared, so that the rise measured is the extractor's. The
    // forged size would need 10.8 billion bytes at three a pixel.
    const int64_t rssBefore = PeakRssBytes();
    TCollector c;
    ASSERT_TRUE(c.Add(1, MemoryOf(intact), u"intact.jpg"));
    ASSERT_TRUE(c.Add(2, MemoryOf(damaged), u"damaged.jpg"));
    ASSERT_TRUE(c.Add(3, MemoryOf(cut), u"cut.jpg"));
    ASSERT_TRUE(c.Add(4, MemoryOf(TBytes(text.begin(), text.end())), u"a.jpg"));
    ASSERT_TRUE(c.Add(5, MemoryOf(intact), u"notes.xyz"));
    ASSERT_TRUE(c.Add(6, MemoryOf(huge), u"huge.jpg"));
    ASSERT_TRUE(c.WaitFor(6));
    // Gives a second answer to the same request the chance to arrive before the count is checked.
    for (int n = 0; n < 20; ++n) Application()->ProcessMessages();
    EXPECT_EQ(c.Results.size(), 6u);
    EXPECT_LT(PeakRssBytes() - rssBefore, MaxPictureBytes / 4);

    const TResult *good = c.Find(1), *bad = c.Find(2);
    ASSERT_TRUE(good && bad);
    EXPECT_TRUE(good->Made);
    EXPECT_TRUE(bad->Made);
    ASSERT_EQ(bad->Thumb.size(), good->Thumb.size());
    // Twelve of 62 rows stand for about the top 97 of the picture's 500. These are stored well
    // before the middle of the file, where the damage starts, so both thumbnails must agree there.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < good->Thumb.width(); ++x) {
            const QRgb a = good->Thumb.pixel(x, y), b = bad->Thumb.pixel(x, y);
            ASSERT_NEAR(qRed(a), qRed(b), 2) << x << "," << y;
            ASSERT_NEAR(qGreen(a), qGreen(b), 2) << x << "," << y;
            ASSERT_NEAR(qBlue(a), qBlue(b), 2) << x << "," << y;
        }
    // ClassFound follows the name alone: plain text called a.jpg has a class but yields no
    // thumbnail, while an intact JPEG called notes.xyz has none.
    const struct {
        uintptr_t Item;
        bool ClassFound;
    } refused[] = {{3, true}, {4, true}, {5, false}, {6, true}};
    for (const auto& k : refused) {
        const TResult* r = c.Find(k.Item);
        ASSERT_TRUE(r) << k.Item;
        EXPECT_FALSE(r->Made) << k.Item;
        EXPECT_EQ(r->ClassFound, k.ClassFound) << k.Item;
    }
    EXPECT_TRUE(c.Find(5)->Thumb.isNull() || c.Find(5)->Thumb.size().isEmpty());
}

TEST_F(ThumbsExtractor, AnswersEveryRequestOfMutatedPictures) {
    Shell("convert -size 48x40 gradient:red-lime -quality 85 " + Path("m.jpg"));
    Shell("convert -size 48x40 gradient:red-lime PNG24:" + Path("m.png"));
    Shell("convert -size 48x40 gradient:red-lime -compress LZW TIFF:" + Path("m.tif"));
    Shell("convert -size 48x40 gradient:red-lime " + Path("m.gif"));
    const std::pair<const char*, const char16_t*> files[] = {
        {"m.jpg", u"m.jpg"}, {"m.png", u"m.png"}, {"m.tif", u"m.tif"}, {"m.gif", u"m.gif"}};
    std::mt19937 random(2026);
    TCollector c;
    for (uintptr_t n = 0; n < 200; ++n) {
        const auto& [file, name] = files[n % 4];
        TBytes data = ReadAll(file);
        // One to eight bytes are replaced. A draw may hit the same place twice or write the value
        // already there, so a few files may change less.
        const int flips = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < flips; ++i) data[random() % data.size()] = static_cast<uint8_t>(random());
        // About one file in four is also cut to a random length, which may be 0.
        if (random() % 4 == 0) data.resize(random() % data.size());
        ASSERT_TRUE(c.Add(n, MemoryOf(data), name));
    }
    ASSERT_TRUE(c.WaitFor(200));
    // Only the arrival of an answer is checked, since a mutated picture may or may not still
    // decode.
    for (uintptr_t n = 0; n < 200; ++n) EXPECT_NE(c.Find(n), nullptr) << n;
}

TEST_F(ThumbsExtractor, StopWaitsForThePictureBeingDecodedAndDeliversNothing) {
    const TBytes picture = ReadAll("small.jpg");
    TGate gate;
    auto c = std::make_unique<TCollector>();
    std::unique_ptr<TStream64> gated = std::make_unique<TGateStream>(picture, gate);
    ASSERT_TRUE(c->Extractor.AddRequest(ItemAt(1), 1, gated, u"x.jpg"));
    gate.WaitEntered();
    // This request is still queued when Stop comes and must produce no result either.
    ASSERT_TRUE(c->Add(2, MemoryOf(picture), u"y.jpg"));
    // The gate opens once Stop has told the thread to end.
    std::thread opener([&] {
        while (!c->Extractor.Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gate.Release();
    });
    // Stop waits for the thread, which is held at the gate, so this thread could not open the gate
    // itself; the opener does.
    c->Extractor.Stop();
    opener.join();
    // The stream must be gone by the time Stop returns, not at some later point.
    EXPECT_TRUE(gate.StreamFreed);
    for (int n = 0; n < 20; ++n) Application()->ProcessMessages();
    EXPECT_TRUE(c->Results.empty());
    std::unique_ptr<TStream64> late = MemoryOf(picture);
    EXPECT_FALSE(c->Extractor.AddRequest(ItemAt(3), 3, late, u"z.jpg"));
    // The destructor calls Stop again, so stopping an extractor that has already ended must work.
    c.reset();
}

TEST_F(ThumbsExtractor, DropsResultsMadeForAnOldBox) {
    const TBytes picture = ReadAll("wide.jpg");
    TGate gate;
    TCollector c;
    std::unique_ptr<TStream64> gated = std::make_unique<TGateStream>(picture, gate);
    ASSERT_TRUE(c.Extractor.AddRequest(ItemAt(1), 1, gated, u"x.jpg"));
    gate.WaitEntered();
    ASSERT_TRUE(c.Add(2, MemoryOf(picture), u"queued.jpg"));
    // The box changes with one request in decoding and one in the queue. Both belong to the old
    // box, and neither may be delivered; only item 3, added afterwards, may.
    c.Extractor.SetThumbSize(64, 64);
    gate.Release();
    ASSERT_TRUE(c.Add(3, MemoryOf(picture), u"y.jpg"));
    ASSERT_TRUE(c.WaitFor(1));
    // A late result for items 1 or 2 would turn up here and break the count of one.
    for (int n = 0; n < 20; ++n) Application()->ProcessMessages();
    ASSERT_EQ(c.Results.size(), 1u);
    EXPECT_EQ(c.Results[0].UserValue, 3);
    EXPECT_EQ(c.Results[0].Thumb.size(), QSize(64, 32));
}

// A picture of a FAT volume read over a sector that cannot be read: the
// result counts it, and the file tree is left for the window thread to mark.
TEST_F(ThumbsExtractor, CountsUnreadableSectorsAndLeavesTheFileTreeAlone) {
    const TBytes picture = ReadAll("wide.jpg");
    constexpr int64_t First = 100;  // sector of cluster 2, clusters of two sectors
    // Rounds up to whole clusters of 1024 bytes: a file of 1025 bytes takes two.
    const uint32_t clusters = uint32_t((picture.size() + 1023) / 1024);
    // Room for the sectors before First, the clusters and one spare sector. The file lies in one
    // piece from byte 51,200.
    TBytes disk(size_t(First * 512 + clusters * 1024 + 512), 0);
    std::copy(picture.begin(), picture.end(), disk.begin() + First * 512);
    auto volume = NewStatic<TSR_FATVolume>();
    volume->FSecondCluster = uint32_t(First), volume->FSectorsPerCluster = 2, volume->FTotalClusters = clusters + 10;
    auto* root = NewStaticChild<TST_FATFolder>(*volume);
    volume->UpdatePointers();
    auto* file = NewStaticChild<TSL_FATFile>(*root);
    TFATFileDescriptor d;
    // A single run: it starts at cluster 2, the first of the data area, and holds all the file's
    // clusters.
    d.Name = u"wide.jpg", d.Length = int64_t(picture.size()), d.RunList = {{2, clusters}};
    file->InitializeFromFATFileDescriptor(d);
    const int64_t bad = First + clusters;  // halfway through the file

    TCollector c;
    // Starts as true, so the check for false below also proves that the handler ran.
    bool corruptedOnArrival = true;
    // Wraps the collector's handler, which the capture copies before the assignment replaces it.
    // The mark is read first, as it stands at the moment of delivery.
    c.Extractor.OnThumbnail = [&, previous = c.Extractor.OnThumbnail](TThumbsExtractor* S, TThumbnailInfo& I) {
        corruptedOnArrival = file->GetCorrupted();
        previous(S, I);
    };
    std::unique_ptr<TStream64> data = file->GetDataStream(0, new TDamagedDisk(disk, {bad}), true, 0, 0, 512);
    ASSERT_TRUE(c.Extractor.AddRequest(file, 7, data, u"wide.jpg"));
    ASSERT_TRUE(c.WaitFor(1));
    // One bad sector does not cost the thumbnail: the picture is still made, and the loss shows
    // only in the count.
    EXPECT_TRUE(c.Results[0].Made);
    EXPECT_GT(c.Results[0].Unreadable, 0);
    EXPECT_FALSE(corruptedOnArrival);
    EXPECT_FALSE(file->GetCorrupted());
}

TEST_F(ThumbsExtractor, StopServesTheWindowThreadWhileTheThreadAsksIt) {
    ASSERT_NE(GetDispatcher(), nullptr);
    // Declared before the collector, so they outlive the stream that refers to them.
    std::atomic<bool> asking{false}, answered{false};
    auto c = std::make_unique<TCollector>();
    ASSERT_TRUE(c->Add(1, std::make_unique<TAskingStream>(ReadAll("small.jpg"), asking, answered), u"r.jpg"));
    while (!asking) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Nothing in this test runs messages before this call, so the function sent to the window
    // thread can only be run from within Stop. answered shows that it was.
    c->Extractor.Stop();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(c->Results.empty());
    c.reset();
}

}  // namespace
