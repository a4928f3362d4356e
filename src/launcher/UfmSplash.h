// The splash window of the launcher's start: it shows the version and the
// state of the update check while a thread of its own fetches the update
// list, and it stays at least four seconds.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "launcher/UpdateList.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

namespace kestrune {

// The update list's answer to the splash. WParam: the TMemoryStream with the
// document (or the failure text), positioned at 0; LParam: 1 received, 0 failed.
constexpr uint32_t WM_SPLASH_DOCUMENT = WM_USER + 101;
// Posted by the splash to itself: the list taken from WM_SPLASH_DOCUMENT is
// read after that send has returned.
constexpr uint32_t WM_SPLASH_PARSE = WM_USER + 102;
// The longest update list: a real one is a few hundred bytes.
constexpr int64_t UpdateListMaxBytes = 1024 * 1024;

// Fetches one document on a thread of its own and sends it to a window.
// The object frees itself when the thread ends. The stream it sends stays
// the thread's: the receiver reads it during the message, and the thread
// frees it after the send has returned, also when the window is gone by then
// and the message was dropped.
class TDownloadDocThread {
public:
    // Starts the thread at once. With no window nothing is sent.
    static void Create(HWND Window, uint32_t Msg, const std::string& Url);
    // Threads started and not yet ended.
    static int32_t Running() { return FRunning; }
    // Ends the transfers of the running threads within a second; each then
    // sends a failure with no text.
    static void CancelAll();

private:
    TDownloadDocThread(HWND Window, uint32_t Msg, std::string Url);
    void Execute();

    HWND FWindow;
    uint32_t FMsg;
    std::string FUrl;
    std::atomic<bool> FCancel{false};
    static inline std::atomic<int32_t> FRunning{0};
};

class TfmSplash : public TForm, public TUpdateCheck {
public:
    explicit TfmSplash(TComponent* AOwner);

    TPaintBox* Picture;
    TLabel* TitleLabel;
    TLabel* VersionLabel;  // "v" + the file version
    TLabel* StatusLabel;
    TTimer* Timer;         // the splash's least time

    bool DocumentDone = false;
    uint8_t CheckState = csChecking;
    // The update list's address; "/downloads/autoupdate.txt" on the update server.
    std::string UpdateListURL;

    // Fetches the update list; the answer comes as WM_SPLASH_DOCUMENT.
    void StartVersionCheck();
    // The least time is over and the list has answered.
    bool MayClose() const;
    // "Checking version..." or "Checking version: " and the state.
    static std::string StateText(uint8_t State);

    void Dispatch(TMessage& Message) override;

private:
    bool FDocumentReceived = false;
    std::string FDocument;  // between WM_SPLASH_DOCUMENT and WM_SPLASH_PARSE
};

}  // namespace kestrune
