/*
 * Shows the start window and runs the update check behind it. StartVersionCheck launches a
 * detached thread that downloads the list into memory and hands it over with a blocking
 * WM_SPLASH_DOCUMENT. Dispatch copies the bytes and posts WM_SPLASH_PARSE to itself, and that
 * second message does the parsing and sets CheckState and DocumentDone. Closing is refused until
 * both DocumentDone is set and the timer has run out. The running threads share a locked set,
 * through which CancelAll can reach them.
 */
#include "launcher/UfmSplash.h"

#include <mutex>
#include <set>
#include <thread>

#include "controls/TwXPToolBar.h"
#include "engine/base/QnUtils.h"
#include "launcher/LauncherModules.h"
#include "launcher/LauncherSettings.h"
#include "platform/Classes.h"
#include "platform/Internet.h"

namespace kestrune {

namespace {

constexpr int32_t SplashWidth = 488, SplashHeight = 283;
constexpr uint32_t LeastTime = 4000;
constexpr TColor SplashTop = 0xEAEEEF, SplashBottom = 0x956135;

}  // namespace

// ---- TDownloadDocThread ----

namespace {

// The threads running now, so that CancelAll reaches each of them.
std::mutex GThreadsLock;
std::set<TDownloadDocThread*> GThreads;

}  // namespace

TDownloadDocThread::TDownloadDocThread(HWND Window, uint32_t Msg, std::string Url)
    : FWindow(Window), FMsg(Msg), FUrl(std::move(Url)) {}

// The object is in the set and counted before its thread starts, so CancelAll and Running see it
// at once. At the end the order is reversed: it leaves the set under the lock, is deleted, and
// only then is the count lowered. A Running of 0 therefore means that the objects are gone too.
void TDownloadDocThread::Create(HWND Window, uint32_t Msg, const std::string& Url) {
    auto* thread = new TDownloadDocThread(Window, Msg, Url);
    ++FRunning;
    {
        std::lock_guard<std::mutex> lock(GThreadsLock);
        GThreads.insert(thread);
    }
    std::thread([thread] {
        thread->Execute();
        {
            std::lock_guard<std::mutex> lock(GThreadsLock);
            GThreads.erase(thread);
        }
        delete thread;
        --FRunning;
    }).detach();
}

void TDownloadDocThread::CancelAll() {
    // A thread takes itself out of the set under this lock before it is deleted, so the pointers
    // stay valid during the loop. The call only raises flags and does not wait for the threads to
    // end.
    std::lock_guard<std::mutex> lock(GThreadsLock);
    for (TDownloadDocThread* thread : GThreads) thread->FCancel = true;
}

void TDownloadDocThread::Execute() {
    auto stream = std::make_unique<TMemoryStream>();
    std::string error;
    bool ok = false;
    try {
        ok = InternetGet(FUrl, *stream, error, UpdateListMaxBytes, &FCancel);
    } catch (const std::exception& e) {
        error = std::string("InternetOpen: ") + e.what();
    }
    if (!ok) {
        // The failure text goes after whatever part of the document had already arrived.
        stream->Seek(0, soFromEnd);
        stream->WriteBuffer(error.data(), static_cast<int32_t>(error.size()));
    }
    stream->Seek(0, soFromBeginning);
    // Synchronous: the stream is read before the send returns; a window that
    // is gone drops the message and the stream goes with this thread.
    if (FWindow) SendMessage(FWindow, FMsg, reinterpret_cast<WPARAM>(stream.get()), ok ? 1 : 0);
}

// ---- TfmSplash ----

TfmSplash::TfmSplash(TComponent* AOwner)
    : TForm(AOwner), UpdateListURL(LauncherLinks().UpdateListURL()) {
    IniFileName = LauncherIniFileName();
    LauncherSetupUrl.clear();
    LauncherSetupSHA256.clear();
    SetBorderStyle(bsNone);
    BorderIcons = 0;
    Position = poDesktopCenter;
    // Not scaled with the screen's resolution: the picture has its own size.
    SetBounds(0, 0, SplashWidth, SplashHeight);

    Picture = new TPaintBox(this);
    Picture->SetParent(this);
    Picture->SetAlign(alClient);
    Picture->OnPaint = [this](TComponent*) {
        TCanvas* canvas = Picture->GetCanvas();
        DrawVGradient(canvas, {0, 0, Picture->GetWidth(), Picture->GetHeight() - 1}, SplashTop, SplashBottom);
    };
    // Each label spans the window less 24 pixels on either side, 488 - 48 = 440, and is twice as
    // high as its font: the 32-pixel title takes rows 90 to 153.
    auto label = [this](int32_t Top, int32_t Size, bool Bold) {
        auto* l = new TLabel(this);
        l->SetParent(this);
        l->SetTransparent(true);
        TFont font = l->GetFont();
        font.Name = "Tahoma";
        font.Height = -Size;  // pixels: the splash is not scaled
        font.Color = clWhite;
        if (Bold) font.Style = fsBold;
        l->SetFont(font);
        l->SetAutoSize(false);
        l->SetBounds(24, Top, SplashWidth - 48, Size * 2);
        return l;
    };
    TitleLabel = label(90, 32, true);
    TitleLabel->SetCaption("Quillonade\u2122");
    VersionLabel = label(150, 13, false);
    std::string version = "v";
    version += GetAppVersion();
    VersionLabel->SetCaption(version);
    StatusLabel = label(SplashHeight - 40, 12, false);
    StatusLabel->SetCaption(StateText(csChecking));

    Timer = new TTimer(this);
    Timer->SetInterval(LeastTime);
    // The timer fires once and switches itself off; MayClose reads the disabled timer as the sign
    // that the least time is over.
    Timer->SetOnTimer([this](TComponent*) { Timer->SetEnabled(false); });
    OnCloseQuery = [this](TComponent*, bool& CanClose) { CanClose = MayClose(); };
}

bool TfmSplash::MayClose() const { return !Timer->GetEnabled() && DocumentDone; }

std::string TfmSplash::StateText(uint8_t State) {
    switch (State) {
    case csChecking: return "Checking version...";
    case csFailed: return "Checking version: failed.";
    case csNewVersion: return "Checking version: new version is available.";
    // A state without a case of its own reads as up to date, so a new state needs one above.
    default: return "Checking version: ok, up-to-date.";
    }
}

void TfmSplash::StartVersionCheck() { TDownloadDocThread::Create(GetHandle(), WM_SPLASH_DOCUMENT, UpdateListURL); }

void TfmSplash::Dispatch(TMessage& Message) {
    if (Message.Msg == WM_SPLASH_DOCUMENT) {
        // Only taken here: the thread waits for this send to return.
        auto* stream = reinterpret_cast<TMemoryStream*>(Message.WParam);
        FDocumentReceived = Message.LParam != 0 && stream;
        FDocument.clear();
        if (FDocumentReceived) {
            const std::vector<uint8_t>& bytes = stream->Bytes();
            FDocument.assign(bytes.begin(), bytes.end());
        }
        // Parsing is left to a posted message so that the downloading thread, blocked in its send,
        // can go on and end.
        PostMessage(GetHandle(), WM_SPLASH_PARSE, 0, 0);
        return;
    }
    if (Message.Msg != WM_SPLASH_PARSE) {
        TForm::Dispatch(Message);
        return;
    }
    CheckState = FDocumentReceived ? ParseUpdateList(FDocument) : csFailed;
    FDocument.clear();
    // Set after a failed download as well; otherwise the splash could not close without a network.
    DocumentDone = true;
    StatusLabel->SetCaption(StateText(CheckState));
}

}  // namespace kestrune
