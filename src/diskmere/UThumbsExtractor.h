// The thumbnail extractor: a background thread that decodes pictures of
// recovered files into small bitmaps and hands them back on the window
// thread through a hidden window, and the routines that load a picture by
// its file name and fit it into a box.
//
// Requests are taken newest first, so that the cells the user looks at now
// are decoded before earlier ones; an item already waiting is not queued
// twice. Changing the box throws away everything queued or made for the old
// size. The thread draws only into its own bitmaps and never touches the
// window thread's objects: it posts message 1124 to the hidden window, whose
// procedure delivers the results through OnThumbnail.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/base/AVLTree.h"
#include "engine/base/QnStreams64.h"
#include "engine/base/QnUtilsStorage.h"
#include "platform/Threads.h"
#include "platform/Types.h"
#include "ui/Graphics.h"
#include "ui/Messages.h"

class TGraphic;

// Posted to the hidden window while results wait.
constexpr uint32_t WM_THUMBNAIL_RESULTS = WM_USER + 100;

// One request, and later its result.
struct TThumbnailInfo {
    void* Item = nullptr;        // the caller's item; the key of the pending set
    int32_t UserValue = 0;       // handed back unchanged
    int32_t PictureWidth = -1;   // the picture's size, -1 until decoded
    int32_t PictureHeight = -1;
    bool ThumbnailMade = false;
    bool PictureClassFound = false;  // a picture class is known for the file's extension
    std::unique_ptr<TBitmap> Bitmap;  // made by the thread
    std::unique_ptr<TStream64> Stream;
    WideString FileName;  // its extension selects the picture class
    // Disk sectors the file's stream could not read while it was decoded
    // (0 for streams that do not count them).
    int64_t UnreadableSectors = 0;
};

class TThumbsExtractor : public TThread {
public:
    using TThumbnailEvent = std::function<void(TThumbsExtractor* Sender, TThumbnailInfo& Info)>;

    // Starts the thread. Raises EOSError when the hidden window cannot be
    // made.
    TThumbsExtractor();
    // Stops the thread first when the owner has not.
    ~TThumbsExtractor() override;

    // Queues a picture; the extractor owns Stream from a true answer on.
    // False when Item is already waiting: Stream stays the caller's.
    bool AddRequest(void* Item, int32_t UserValue, std::unique_ptr<TStream64>& Stream, const WideString& FileName);
    // A new box; sides of 15 pixels or less are ignored. Throws away what
    // was queued or made for the old box.
    void SetThumbSize(int32_t Width, int32_t Height);
    // Drops every request not taken yet.
    void ClearRequests();
    // Ends the thread, waiting for the picture being decoded; nothing more
    // is delivered. Called by the owner before freeing the extractor.
    void Stop();

    // Called on the window thread with each result; the handler copies the
    // bitmap to keep it.
    TThumbnailEvent OnThumbnail;

protected:
    void Execute() override;

private:
    void WndProc(TMessage& Message);
    // The callers hold FLock.
    void EmptyQueue(TRecordsQueue& Queue);

    TCriticalSection FLock;
    TRecordsQueue FRequests;
    TRecordsQueue FResults;
    TAVLTree FPending;
    TPointerAVLNode FKeyNode;
    int32_t FThumbWidth = 124;
    int32_t FThumbHeight = 124;
    bool FStopped = false;
    TEvent FWakeEvent{false, false};
    HWND FWindow = nullptr;
};

// Loads the picture of FileName from Stream with the class registered for
// its extension. PictureClassFound tells whether there is one; Picture is
// null without one. Loading errors pass on.
void LoadPicture(const WideString& FileName, TStream64& Stream, std::unique_ptr<TGraphic>& Picture,
                 bool& PictureClassFound);

// Decodes the picture of FileName from Stream and draws it into Bitmap,
// fitted into the MaxWidth x MaxHeight box with its aspect ratio kept:
// enlarged only with StretchSmall, each side at least 2 pixels. Bitmap gets
// the box's size with the picture centred (FixedBox) or the picture's
// fitted size, filled with Background first (clNone: left as it is).
// Width and Height receive the picture's size. False when there is no
// bitmap, no class for the extension or nothing to draw; decoding errors
// pass on, except for a JPEG of at least 2 x 2 pixels, whose decoded part
// is drawn.
bool MakeThumbnail(const WideString& FileName, TStream64& Stream, TBitmap* Bitmap, bool& PictureClassFound,
                   int32_t& Height, int32_t& Width, bool HalfTone, bool StretchSmall, TColor Background,
                   bool FixedBox, int32_t MaxHeight, int32_t MaxWidth);
