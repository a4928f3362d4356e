#include "launcher/UfmSplash.h"

#include <thread>

#include "engine/base/QnUtils.h"
#include "launcher/LauncherModules.h"
#include "launcher/LauncherSettings.h"
#include "launcher/UrlModifier.h"
#include "modulecommon/QnModulesCommon.h"
#include "platform/Classes.h"
#include "platform/Internet.h"
#include "controls/TwXPToolBar.h"

namespace kestrune {

std::string LauncherSetupUrl;
std::string VersionText;
bool UpToDate = false;
bool CheckFinished = false;

namespace {

constexpr int32_t SplashWidth = 488, SplashHeight = 283;
constexpr uint32_t LeastTime = 4000;
constexpr TColor SplashTop = 0xEAEEEF, SplashBottom = 0x956135;

bool HostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

struct TVersion {
    int32_t Major = 0, Minor = 0, Build = 0, Release = 0;
};

bool ParseVersion(const std::string& Text, TVersion& V) {
    return StrToVersion(Text, V.Major, V.Minor, V.Build, V.Release);
}

// Major, then minor, then build; the release number does not count.
bool Newer(const TVersion& A, const TVersion& B) {
    if (A.Major != B.Major) return A.Major > B.Major;
    if (A.Minor != B.Minor) return A.Minor > B.Minor;
    return A.Build > B.Build;
}

}  // namespace

bool IsValidHostName(const std::string& Host) {
    if (Host.empty() || Host.size() > 253) return false;
    size_t begin = 0;
    for (;;) {
        const size_t dot = Host.find('.', begin);
        const std::string label = Host.substr(begin, dot == std::string::npos ? std::string::npos : dot - begin);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!HostChar(c)) return false;
        if (dot == std::string::npos) return true;
        begin = dot + 1;
    }
}

// ---- TDownloadDocThread ----

TDownloadDocThread::TDownloadDocThread(HWND Window, uint32_t Msg, std::string Url)
    : FWindow(Window), FMsg(Msg), FUrl(std::move(Url)) {}

void TDownloadDocThread::Create(HWND Window, uint32_t Msg, const std::string& Url) {
    auto* thread = new TDownloadDocThread(Window, Msg, Url);
    ++FRunning;
    std::thread([thread] {
        thread->Execute();
        delete thread;
        --FRunning;
    }).detach();
}

void TDownloadDocThread::Execute() {
    auto stream = std::make_unique<TMemoryStream>();
    std::string error;
    bool ok = false;
    try {
        ok = InternetGet(FUrl, *stream, error);
    } catch (const std::exception& e) {
        error = std::string("InternetOpen: ") + e.what();
    }
    if (!ok) {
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
    : TForm(AOwner), IniFileName(LauncherIniFileName()), UpdateListURL(LauncherLinks().UpdateListURL()) {
    LauncherSetupUrl.clear();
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
    VersionLabel->SetCaption("v" + GetAppVersion());
    StatusLabel = label(SplashHeight - 40, 12, false);
    StatusLabel->SetCaption(StateText(csChecking));

    Timer = new TTimer(this);
    Timer->SetInterval(LeastTime);
    Timer->SetOnTimer([this](TComponent*) { Timer->SetEnabled(false); });
    OnCloseQuery = [this](TComponent*, bool& CanClose) { CanClose = MayClose(); };
}

bool TfmSplash::MayClose() const { return !Timer->GetEnabled() && DocumentDone; }

std::string TfmSplash::StateText(uint8_t State) {
    switch (State) {
    case csChecking: return "Checking version...";
    case csFailed: return "Checking version: failed.";
    case csNewVersion: return "Checking version: new version is available.";
    default: return "Checking version: ok, up-to-date.";
    }
}

void TfmSplash::StartVersionCheck() { TDownloadDocThread::Create(GetHandle(), WM_SPLASH_DOCUMENT, UpdateListURL); }

void TfmSplash::Dispatch(TMessage& Message) {
    if (Message.Msg != WM_SPLASH_DOCUMENT) {
        TForm::Dispatch(Message);
        return;
    }
    CheckState = csFailed;
    auto* stream = reinterpret_cast<TMemoryStream*>(Message.WParam);
    if (Message.LParam != 0 && stream) {
        const std::vector<uint8_t>& bytes = stream->Bytes();
        CheckState = ParseUpdateList(std::string(bytes.begin(), bytes.end()));
    }
    DocumentDone = true;
    StatusLabel->SetCaption(StateText(CheckState));
}

uint8_t TfmSplash::ParseUpdateList(const std::string& Text) {
    if (ListLoaded) return csFailed;
    uint8_t answer = csFailed;
    try {
        const std::vector<std::string> lines = UrlModifier::SplitLines(Text);
        std::string joined;
        for (const std::string& line : lines) joined += line + "\n";
        UpdateList.SetText(joined);

        TVersion own, listed;
        const bool ownParsed = ParseVersion(GetAppVersion(), own);
        std::string listedText, url;
        bool listParsed = false;
        if (UrlModifier::ReadListValue(lines, "CLIENT_VESK", "VERSION", listedText) &&
            UrlModifier::ReadListValue(lines, "CLIENT_VESK", "URL", url)) {
            LauncherSetupUrl = url;
            listParsed = ParseVersion(listedText, listed);
        }
        if (ownParsed && listParsed) {
            ListLoaded = true;
            NewVersionText = listedText;
            NewVersion = Newer(listed, own);
        }
        VersionText = ownParsed ? "v " + std::to_string(own.Major) + "." + std::to_string(own.Minor) + "." +
                                      std::to_string(own.Build)
                                : std::string();
        UpToDate = !NewVersion;
        answer = NewVersion ? csNewVersion : csUpToDate;
        CheckFinished = true;

        // The server host every module logs in to: only a plain host name is
        // taken from the network; anything else leaves the settings as they were.
        const std::string host = UpdateList.ReadString("SERVERS", "Host1", LauncherLinks().ServerHost);
        if (IsValidHostName(host)) {
            TSettingsIniFile ini(IniFileName);
            ini.WriteString("USER", "4", host);
        }
    } catch (...) {
    }
    return answer;
}

}  // namespace kestrune
