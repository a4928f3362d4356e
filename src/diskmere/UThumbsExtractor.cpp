/*
 * Makes thumbnails on a background thread and hands them over through a window message. AddRequest
 * queues a record with its stream, Execute turns it into a bitmap outside the lock, and WndProc
 * passes the finished record to OnThumbnail. FLock guards both queues, the set of pending items,
 * the box size and the stop flag. Some methods take it while already holding it, so it must allow
 * its owner to enter again. Records are owned by whichever queue or unique_ptr holds them at the
 * moment.
 */
#include "diskmere/UThumbsExtractor.h"

#include <cstring>
#include <mutex>

#include "engine/files/QnFilesStreams.h"
#include "platform/Exceptions.h"
#include "ui/GraphicFormats.h"
#include "ui/WideText.h"

namespace {

// The source is read through a buffer of this size.
constexpr int32_t PictureBufferSize = 64 * 1024;
// The longest the idle thread sleeps before it looks at its results again.
constexpr uint32_t IdleWait = 5000;
// Both sides of the box must be larger than this, so 16 is the smallest SetThumbSize accepts.
constexpr int32_t MinThumbSide = 15;

// The extension of a file name, without its dot; empty when there is none.
std::string ExtensionOf(const WideString& FileName) {
    const size_t dot = FileName.rfind(u'.');
    if (dot == WideString::npos) return {};
    const size_t sep = FileName.find_last_of(u"/\\");
    // A dot before the last separator belongs to a folder: "pics.old/readme" has no extension,
    // while "a.tar.gz" gives "gz".
    if (sep != WideString::npos && sep > dot) return {};
    return FromUTF16(FileName.substr(dot + 1));
}

bool LargerThan(int32_t Width, int32_t Height, int32_t MaxWidth, int32_t MaxHeight) {
    return Width > MaxWidth || Height > MaxHeight;
}

// The smallest reduced scale at which the picture still covers the box in
// one dimension; full size when the picture fits the box as it is. When
// even the eighth is larger than the box, the eighth.
void ChooseScale(TJPEGImage& Jpeg, int32_t MaxWidth, int32_t MaxHeight) {
    Jpeg.SetScale(jsFullSize);
    if (!LargerThan(Jpeg.GetWidth(), Jpeg.GetHeight(), MaxWidth, MaxHeight)) return;
    int scale = jsFullSize;
    // A 1000 x 600 picture for a 200 x 200 box goes through 500 x 300 and 250 x 150 to 125 x 75,
    // which no longer exceeds the box, so the step below returns to the quarter.
    while (scale < jsEighth && LargerThan(Jpeg.GetWidth(), Jpeg.GetHeight(), MaxWidth, MaxHeight))
        Jpeg.SetScale(static_cast<TJPEGScale>(++scale));
    if (!LargerThan(Jpeg.GetWidth(), Jpeg.GetHeight(), MaxWidth, MaxHeight))
        Jpeg.SetScale(static_cast<TJPEGScale>(scale - 1));
}

// The picture's rectangle inside the box (see MakeThumbnail).
TRect FitRect(int32_t Width, int32_t Height, int32_t MaxWidth, int32_t MaxHeight, bool StretchSmall, bool FixedBox) {
    if (Width < 1 || Height < 1) return {};
    int64_t w = Width, h = Height;
    if (LargerThan(Width, Height, MaxWidth, MaxHeight) || StretchSmall) {
        // Fits the height first and falls back to the width, keeping the proportions. 400 x 300 in
        // a 100 x 100 box gives w = 133, which is too wide, so it becomes 100 x 75. The products
        // are 64-bit so that large pictures do not overflow.
        w = int64_t{Width} * MaxHeight / Height;
        h = MaxHeight;
        if (w > MaxWidth) {
            w = MaxWidth;
            h = int64_t{Height} * MaxWidth / Width;
        }
    }
    // Very flat or narrow pictures can round down to 0: 1000 x 3 in a 100 x 100 box would have h =
    // 0.
    if (w < 2) w = 2;
    if (h < 2) h = 2;
    TRect r{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
    if (FixedBox) {
        // Centres the picture: 100 x 75 in a 100 x 100 box moves down by 12.
        const int32_t dx = (MaxWidth - r.Right) / 2, dy = (MaxHeight - r.Bottom) / 2;
        r = {r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy};
    }
    return r;
}

void Fill(TBitmap& Bitmap, TColor Background) {
    // With clNone the pixels stay as they are.
    if (Background == clNone || Bitmap.Empty()) return;
    TCanvas* canvas = Bitmap.GetCanvas();
    canvas->Brush.Color = Background;
    canvas->Brush.Style = bsSolid;
    canvas->FillRect({0, 0, Bitmap.GetWidth(), Bitmap.GetHeight()});
}

}  // namespace

// ---- unit routines ----------------------------------------------------------

void LoadPicture(const WideString& FileName, TStream64& Stream, std::unique_ptr<TGraphic>& Picture,
                 bool& PictureClassFound) {
    Picture.reset();
    const TGraphicClass* cls = GraphicClassFromExtension(ExtensionOf(FileName));
    // Set before loading, so that when the load throws, the caller still learns that the format
    // was known. Picture stays null in that case.
    PictureClassFound = cls != nullptr;
    if (!cls) return;
    std::unique_ptr<TGraphic> picture = cls->Create();
    picture->LoadFromStream(Stream);
    Picture = std::move(picture);
}

// Height comes before Width in both pairs of parameters, the opposite of the helpers above.
// Failures to read the picture leave as exceptions; false means no known format or nothing to
// draw.
bool MakeThumbnail(const WideString& FileName, TStream64& Stream, TBitmap* Bitmap, bool& PictureClassFound,
                   int32_t& Height, int32_t& Width, bool HalfTone, bool StretchSmall, TColor Background,
                   bool FixedBox, int32_t MaxHeight, int32_t MaxWidth) {
    PictureClassFound = false;
    if (!Bitmap) return false;
    TBufferedReadStream64 buffered(&Stream, PictureBufferSize);
    std::unique_ptr<TGraphic> picture;
    LoadPicture(FileName, buffered, picture, PictureClassFound);
    if (!picture) return false;
    // Taken before ChooseScale changes what the JPEG reports, so the caller gets the full size and
    // the box is fitted to it.
    Width = picture->GetWidth();
    Height = picture->GetHeight();

    auto* jpeg = dynamic_cast<TJPEGImage*>(picture.get());
    if (jpeg) {
        jpeg->SetPerformance(jpBestSpeed);
        ChooseScale(*jpeg, MaxWidth, MaxHeight);
        try {
            jpeg->DIBNeeded();
        } catch (...) {
            // A partly damaged file still gives its top part.
            if (Width < 2 || Height < 2) throw;
        }
    }

    const TRect rect = FitRect(Width, Height, MaxWidth, MaxHeight, StretchSmall, FixedBox);
    // A fixed box has the same size for each picture, with the background around it; otherwise the
    // bitmap is as large as the fitted picture.
    if (FixedBox) Bitmap->SetSize(MaxWidth, MaxHeight);
    else Bitmap->SetSize(rect.Width(), rect.Height());
    Fill(*Bitmap, Background);
    if (rect.Width() <= 0 || rect.Height() <= 0) return false;

    // The picture as an opaque bitmap of its own size, stretched from there.
    TBitmap source;
    const TGraphicClass* cls = GraphicClassFromExtension(ExtensionOf(FileName));
    // JPEG and BMP pixels are copied as they are. Other formats may have transparent parts and are
    // drawn over the background instead.
    const bool plain = jpeg || (cls && std::strcmp(cls->Name, "bmp") == 0);
    const TBitmap& pixels = picture->GetBitmap();
    if (plain) {
        source.Assign(pixels);
        source.SetTransparent(false);
    } else {
        source.SetPixelFormat(pf32bit);
        source.SetSize(pixels.GetWidth(), pixels.GetHeight());
        Fill(source, Background);
        if (!source.Empty()) picture->Draw(*source.GetCanvas(), {0, 0, source.GetWidth(), source.GetHeight()});
    }
    if (source.Empty()) return false;
    TCanvas* canvas = Bitmap->GetCanvas();
    // HALFTONE averages source pixels for a smoother reduction; COLORONCOLOR just drops the
    // surplus ones, which is faster.
    SetStretchBltMode(canvas, HalfTone ? HALFTONE : COLORONCOLOR);
    canvas->StretchDraw(rect, &source);
    return true;
}

// ---- the extractor ----------------------------------------------------------

TThumbsExtractor::TThumbsExtractor() {
    SetPriority(tpLower);
    // The window must exist before Start, since Execute posts to it. Its messages run on the
    // thread that creates this object, and so does OnThumbnail.
    FWindow = AllocateHWnd([this](TMessage& Message) { WndProc(Message); });
    if (!FWindow) RaiseLastOSError();
    Start();
}

TThumbsExtractor::~TThumbsExtractor() {
    // The thread has to end before the queues and the window it uses are taken down.
    Stop();
    std::lock_guard<TCriticalSection> hold(FLock);
    EmptyQueue(FRequests);
    EmptyQueue(FResults);
    DeallocateHWnd(FWindow);
    FPending.Clear();
}

void TThumbsExtractor::EmptyQueue(TRecordsQueue& Queue) {
    while (void* p = Queue.Get()) delete static_cast<TThumbnailInfo*>(p);
}

bool TThumbsExtractor::AddRequest(void* Item, int32_t UserValue, std::unique_ptr<TStream64>& Stream,
                                  const WideString& FileName) {
    std::lock_guard<TCriticalSection> hold(FLock);
    FKeyNode.Value = reinterpret_cast<uintptr_t>(Item);
    // An item is refused while its request still waits. Execute removes the key when it takes the
    // request, so the item can be asked for again from then on.
    if (FStopped || FPending.Find(&FKeyNode)) return false;
    auto node = std::make_unique<TPointerAVLNode>(reinterpret_cast<uintptr_t>(Item));
    if (FPending.Insert(node.get()) != node.get()) return false;
    node.release();
    auto info = std::make_unique<TThumbnailInfo>();
    info->Item = Item;
    info->UserValue = UserValue;
    info->FileName = FileName;
    // The file is marked damaged by the window thread from the result's
    // count, never from this thread's reads.
    if (auto* file = dynamic_cast<TQnFileStream*>(Stream.get())) file->OnUnreadableSectors = nullptr;
    // Ownership moves here, after the checks; when the result is false, the caller still has its
    // stream.
    info->Stream = std::move(Stream);
    FRequests.Put(info.release());
    FWakeEvent.SetEvent();
    return true;
}

// A new size drops waiting requests and undelivered results, so callers must ask for their items
// again. A picture being made at that moment is caught by the size check in Execute.
void TThumbsExtractor::SetThumbSize(int32_t Width, int32_t Height) {
    std::lock_guard<TCriticalSection> hold(FLock);
    if ((Width == FThumbWidth && Height == FThumbHeight) || Width <= MinThumbSide || Height <= MinThumbSide) return;
    FThumbWidth = Width;
    FThumbHeight = Height;
    ClearRequests();
    EmptyQueue(FResults);
}

void TThumbsExtractor::ClearRequests() {
    std::lock_guard<TCriticalSection> hold(FLock);
    EmptyQueue(FRequests);
    FPending.Clear();
}

// The lock is released before WaitFor, because Execute needs it to finish its round and would
// otherwise block for good.
void TThumbsExtractor::Stop() {
    {
        std::lock_guard<TCriticalSection> hold(FLock);
        ClearRequests();
        // From here on nothing is delivered, even while WaitFor lets the
        // window thread's messages through.
        FStopped = true;
    }
    Terminate();
    // Wakes an idle thread, which would otherwise notice the end only after IdleWait. It follows
    // Terminate so that the woken thread sees the flag.
    FWakeEvent.SetEvent();
    WaitFor();
    std::lock_guard<TCriticalSection> hold(FLock);
    // The thread may have queued one last result after the stop flag was set.
    EmptyQueue(FResults);
}

void TThumbsExtractor::Execute() {
    while (!Terminated()) {
        std::unique_ptr<TThumbnailInfo> info;
        int32_t width = 0, height = 0;
        {
            std::lock_guard<TCriticalSection> hold(FLock);
            info.reset(static_cast<TThumbnailInfo*>(FRequests.GetLast()));
            if (info) {
                FKeyNode.Value = reinterpret_cast<uintptr_t>(info->Item);
                delete FPending.Remove(&FKeyNode);
                // The box is copied together with the request, so one picture is made with one
                // size even if SetThumbSize runs meanwhile.
                width = FThumbWidth;
                height = FThumbHeight;
            } else if (FResults.GetCount() > 0) {
                // Results still waiting when there is nothing to do are announced again, in case
                // an earlier message did not lead to their delivery.
                PostMessage(FWindow, WM_THUMBNAIL_RESULTS, 0, 0);
            }
        }
        if (!info) {
            FWakeEvent.WaitFor(IdleWait);
            continue;
        }
        info->Bitmap = std::make_unique<TBitmap>();
        try {
            if (info->Stream)
                info->ThumbnailMade = MakeThumbnail(info->FileName, *info->Stream, info->Bitmap.get(),
                                                    info->PictureClassFound, info->PictureHeight, info->PictureWidth,
                                                    true, false, clNone, false, height, width);
        } catch (...) {
            // A picture that cannot be read still yields a result, so the receiver learns that the
            // item is done.
            info->ThumbnailMade = false;
        }
        if (auto* file = dynamic_cast<TQnFileStream*>(info->Stream.get()))
            info->UnreadableSectors = file->GetUnreadableSectors();
        // The count is read first, as the stream goes here, before the result reaches the window
        // thread.
        info->Stream.reset();
        std::lock_guard<TCriticalSection> hold(FLock);
        // A mismatch means SetThumbSize ran during the work; the record is then freed at the end
        // of this round.
        if (width == FThumbWidth && height == FThumbHeight) {
            FResults.Put(info.release());
            PostMessage(FWindow, WM_THUMBNAIL_RESULTS, 0, 0);
        } else {
            // Made for an old box.
            EmptyQueue(FResults);
        }
    }
}

void TThumbsExtractor::WndProc(TMessage& Message) {
    if (Message.Msg != WM_THUMBNAIL_RESULTS) {
        Message.Result = 0;
        return;
    }
    // One message delivers the whole queue, so later messages may find it empty and simply return.
    for (;;) {
        std::unique_ptr<TThumbnailInfo> info;
        {
            std::lock_guard<TCriticalSection> hold(FLock);
            // Tested again for each record, since a handler may have stopped the extractor in
            // between.
            if (FStopped) return;
            info.reset(static_cast<TThumbnailInfo*>(FResults.Get()));
        }
        if (!info) return;
        // Called without the lock, so the thread can go on meanwhile. The record is freed after
        // the handler returns.
        if (OnThumbnail) OnThumbnail(this, *info);
    }
}
