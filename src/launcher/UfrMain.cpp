/*
 * Runs the launcher's main area: a column of tabs and, beside it, one frame for the selected
 * module. Clicks, posted messages and finished downloads all end in TabButtonClick, which closes
 * or keeps the old frame and then shows a kept one or builds a new one. CurrentFrame, FrameKind,
 * ModuleIndex and HasSelection describe what is shown, while DownloadFrames and ModuleFrames hold
 * hidden frames for a later visit. Frames are released by posted messages, because the request
 * often comes from one of their own handlers.
 */
#include "launcher/UfrMain.h"

#include <algorithm>
#include <fstream>

#include "controls/ShippedStyles.h"
#include "engine/base/QnUtils.h"
#include "launcher/HostDialogEvents.h"
#include "launcher/LauncherArtwork.h"
#include "launcher/LauncherModules.h"
#include "launcher/LauncherSettings.h"
#include "launcher/UdmResources.h"
#include "modulecommon/QnModulesCommon.h"
#include "platform/Environment.h"
#include "platform/Registry.h"
#include "platform/Shell.h"
#include "ui/Dialogs.h"

namespace kestrune {

namespace {

constexpr TColor LeftPanelColor = 0xCFCFCF;
constexpr TColor ModulePanelColor = 0xF6EEE9;
// Tabs are 36 high and 41 apart, which leaves 5 pixels between them; the seventh starts at 16 + 6
// * 41 = 262.
constexpr int32_t LeftPanelWidth = 146, TabWidth = 146, TabHeight = 36, TabPitch = 41, TabTop = 16;
constexpr int32_t BarHeight = 41;
constexpr int32_t DesignHeight = 600;

// One row per tab. Tag is the module index plus one, so the Tag 6 of Mac Partition stands for
// index 5; the order on screen differs from the order of the indices.
struct TTab {
    const char* Name;
    const char* Caption;
    const char* Hint;
    int32_t Tag;
};
// Top to bottom.
constexpr TTab Tabs[7] = {
    {"btnTabHdd", "PC Partition", "Recover files from lost or damaged partitions.", 1},
    {"btnTabUndelete", "File Undelete", "Recover accidentally deleted files.", 2},
    {"btnTabMac", "Mac Partition", "Recover Mac HFS and HFS+ partitions.", 6},
    {"btnTabCD", "CD/DVD ROM", "Recover data from unreadable or erased CD/DVD disks.", 3},
    {"btnTabEmail", "Deleted Email", "Recover emails deleted in Outlook Express or Mozilla Thunderbird.", 4},
    {"btnTabPhotos", "Photos", "Recover photos and MP3 files from disks and camera cards.", 5},
    {"btnTabRaid", "Raid", "Recover RAID confiurations and accidentally deleted files.", 7},
};

// A private style of the main frame: three faces of one tab cell, white
// bold captions.
TTwButtonStyle* TabStyle(TComponent* Owner, const char* Name, const char* Artwork) {
    TShippedStyle shipped;
    shipped.Name = Name;
    shipped.Where = "TfrMain";
    shipped.CellWidth = shipped.ClientRight = TabWidth;
    shipped.CellHeight = shipped.ClientBottom = TabHeight;
    shipped.Faces = 3;
    shipped.CenterX = TabWidth / 2;
    shipped.CenterY = TabHeight / 2;
    for (TShippedFont& f : shipped.Fonts) f = {clWhite, fsBold};
    auto* style = new TTwButtonStyle(Owner);
    TBitmap strip;
    LoadArtwork(strip, Artwork);
    ApplyShippedStyle(*style, shipped, &strip);
    return style;
}

// The version button's private style: three flat faces in the panel's
// colour (normal, hot a shade darker, pressed darker still), black captions,
// grey when disabled, and the version pictures (5 up to date, 6 update
// available, 7 its blink) for every state.
TTwButtonStyle* VersionStyle(TComponent* Owner, TImageList* Pictures) {
    constexpr int32_t FaceWidth = 16, FaceHeight = 22;
    TShippedStyle shipped;
    shipped.Name = "VersionButtonStyle";
    shipped.Where = "TfrMain";
    shipped.CellWidth = shipped.ClientRight = FaceWidth;
    shipped.CellHeight = shipped.ClientBottom = FaceHeight;
    shipped.Faces = 5;
    shipped.CenterX = FaceWidth / 2;
    shipped.CenterY = FaceHeight / 2;
    for (TShippedFont& f : shipped.Fonts) f = {clBlack, 0};
    shipped.Fonts[4] = {clGray, 0};
    for (std::string& list : shipped.Images) list = "VersionImages";
    TBitmap strip(FaceWidth * 5, FaceHeight, pf24bit);
    // One colour for each of the five cells, with the pressed colour used twice. The last cell is
    // the disabled one, which has the grey font above and the panel's own colour, so that it does
    // not look like a button.
    const TColor faces[5] = {LeftPanelColor, 0xBFBFBF, 0xAFAFAF, 0xAFAFAF, LeftPanelColor};
    for (int i = 0; i < 5; ++i) {
        strip.GetCanvas()->Brush.Color = faces[i];
        strip.GetCanvas()->FillRect({i * FaceWidth, 0, (i + 1) * FaceWidth, FaceHeight});
    }
    auto* style = new TTwButtonStyle(Owner);
    // The lookup ignores the list name and answers the same pictures for each state.
    ApplyShippedStyle(*style, shipped, &strip, [Pictures](const std::string&) -> TCustomImageList* { return Pictures; });
    return style;
}

// Expands %NAME% by the environment, at most 1023 characters.
std::string ExpandEnvironmentStrings(const std::string& Text) {
    std::string out;
    for (size_t i = 0; i < Text.size() && out.size() < 1023; ++i) {
        const size_t end = Text[i] == '%' ? Text.find('%', i + 1) : std::string::npos;
        // A percent sign without a partner, or directly followed by another, is copied as it
        // stands: "100%%" comes out unchanged.
        if (end == std::string::npos || end == i + 1) {
            out += Text[i];
            continue;
        }
        out += GetEnvironmentVariable(Text.substr(i + 1, end - i - 1));
        // Leaves the index on the closing percent sign, which the loop's own step then passes.
        i = end;
    }
    // The loop checks the length only between steps, so one long value can overshoot the limit.
    if (out.size() > 1023) out.resize(1023);
    return out;
}

// Calls come in pairs around a change of frames, so that the panel does not show the steps
// between. Nothing was painted while redrawing was off, hence the Invalidate when it is turned on
// again.
void Redraw(TWinControl* Control, bool On) {
    SendMessage(Control->GetHandle(), WM_SETREDRAW, On ? 1 : 0, 0);
    if (On) Control->Invalidate();
}

}  // namespace

// The answer points into the constant table and needs no freeing; an index without a tab gives an
// empty string, not null.
const char* TabHint(int32_t ModuleIndex) {
    for (const TTab& tab : Tabs)
        if (tab.Tag == ModuleIndex + 1) return tab.Hint;
    return "";
}

// Builds the query part for the account and support links from the first line of a file in the
// user's configuration directory, which is XDG_CONFIG_HOME or else .config under HOME. Without a
// directory or a file the result is empty and the link opens without a query. At most 4096
// characters are read, and a line "ab12" gives "?pid=ab12".
std::string PidQuery() {
    std::string config = GetEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.empty()) {
        const std::string home = GetEnvironmentVariable("HOME");
        if (home.empty()) return {};
        config = home + "/.config";
    }
    std::ifstream file(config + "/Tarnwell/Pid.txt", std::ios::binary);
    if (!file) return {};
    std::string line;
    char c;
    while (line.size() < 4096 && file.get(c) && c != '\n') line += c;
    // Tells a read error from an empty file: at a plain end of file eof is set, and the query goes
    // out with an empty value.
    if (!file && line.empty() && !file.eof()) return {};
    // The file is read in binary mode, so a line ended by CR LF still has its CR here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return "?pid=" + URLEncode(line);
}

TfrMain::TfrMain(TComponent* AOwner) : TFrame(AOwner), IniFileName(LauncherIniFileName()) {
    // The two styles double as state: a tab with TwsSubCatNormalStyle is the selected one, and
    // TwsSubCatDownStyle marks all the others. TabButtonClick reads the selection back from them,
    // so a tab's style must not be changed for looks alone.
    TwsSubCatNormalStyle = TabStyle(this, "TwsSubCatNormalStyle", "SubCatNormalStyle.bmp");
    TwsSubCatDownStyle = TabStyle(this, "TwsSubCatDownStyle", "SubCatDownStyle.bmp");

    LeftPanel = new TPanel(this);
    LeftPanel->SetParent(this);
    LeftPanel->SetAlign(alLeft);
    LeftPanel->SetWidth(LeftPanelWidth);
    LeftPanel->BevelOuter = bvNone;
    LeftPanel->SetColor(LeftPanelColor);
    // The links below are placed from the bottom of the 600-row design.
    LeftPanel->DesignSize = {LeftPanelWidth, DesignHeight};
    for (int i = 0; i < 7; ++i) {
        auto* tab = new TTwButton(this);
        tab->SetName(Tabs[i].Name);
        tab->SetParent(LeftPanel);
        tab->SetBounds(LeftPanelWidth - TabWidth, TabTop + i * TabPitch, TabWidth, TabHeight);
        tab->Anchors = akTop | akRight;
        tab->SetCaption(Tabs[i].Caption);
        tab->Hint = Tabs[i].Hint;
        tab->ShowHint = true;
        tab->Tag = Tabs[i].Tag;
        tab->SetHoldFocus(false);
        tab->SetTwStyle(TwsSubCatDownStyle);
        tab->OnClick = [this](TComponent* Sender) { TabButtonClick(Sender); };
        TabButtons[i] = tab;
    }
    btnTabHdd = TabButtons[0];
    btnTabUndelete = TabButtons[1];
    btnTabMac = TabButtons[2];
    btnTabCD = TabButtons[3];
    btnTabEmail = TabButtons[4];
    btnTabPhotos = TabButtons[5];
    btnTabRaid = TabButtons[6];

    // The distance is counted from the bottom of the 600 rows: 30 puts the version button at row
    // 570, and the other links follow upwards in steps of 26. The bottom anchor keeps that
    // distance when the panel grows.
    const auto link = [this](const char* Caption, int32_t FromBottom) {
        auto* b = new TTwSpeedButton(this);
        b->SetParent(LeftPanel);
        b->SetCaption(Caption);
        b->SetBounds(8, DesignHeight - FromBottom, LeftPanelWidth - 16, 22);
        b->Anchors = akLeft | akBottom;
        b->Flat = true;
        return b;
    };
    btnVersion = link("App ID", 30);
    btnVersion->Layout = blGlyphRight;
    VersionImages = new TImageList(this);
    VersionImages->SetSize(16, 16);
    {
        TIcon pictures;  // its clear pixels are the pictures' transparent ones
        LoadArtwork(pictures.Image, "VersionImages.png");
        VersionImages->AddIcon(&pictures);
    }
    btnVersion->SetStyle(VersionStyle(this, VersionImages));
    btnVersion->SetCaption("v " + GetAppVersion());
    btnVersion->ShowHint = true;
    btnVersion->OnClick = [this](TComponent*) { VersionClick(); };
    VersionTimer = new TTimer(this);
    // One timer serves two ends: it polls for the result of the version check and afterwards paces
    // the blinking of the update picture.
    VersionTimer->SetInterval(1350);
    VersionTimer->SetOnTimer([this](TComponent*) { VersionTimerTimer(); });
    btnLiveChat = link("Live Chat", 56);
    btnMyAccount = link("My Account", 82);
    btnSupportCenter = link("Support Center", 108);
    // The query is built at each click, so a changed file takes effect without a restart.
    btnSupportCenter->OnClick = [](TComponent*) { OpenLink(LauncherLinks().SupportURL + PidQuery()); };
    btnMyAccount->OnClick = [](TComponent*) { OpenLink(LauncherLinks().AccountURL + PidQuery()); };
    btnLiveChat->OnClick = [](TComponent*) { OpenLink(LauncherLinks().LiveChatURL); };

    ModulePanel = new TPanel(this);
    ModulePanel->SetParent(this);
    ModulePanel->SetAlign(alClient);
    ModulePanel->BevelOuter = bvNone;
    ModulePanel->SetColor(ModulePanelColor);
    BottomBar = new TPanel(this);
    BottomBar->SetParent(ModulePanel);
    BottomBar->SetAlign(alBottom);
    BottomBar->SetHeight(BarHeight);
    BottomBar->BevelOuter = bvNone;
    BottomBar->SetColor(ModulePanelColor);
    LogoPicture = new TImage(this);
    LogoPicture->SetParent(BottomBar);
    LogoPicture->SetAlign(alRight);
    LogoPicture->SetWidth(BarHeight);
    LogoPicture->Center = true;
    btnGuide = new TTwImgButton(this);
    btnGuide->SetParent(BottomBar);
    btnGuide->SetBounds(4, 8, 24, 24);
    btnGuide->Hint = "Open online User's Guide.";
    btnGuide->SetVisible(false);
    HintLine = new TTwPathLabel(this);
    HintLine->SetEllipsis(true);
    HintLine->SetEndEllipsis(true);
    HintLine->SetParent(BottomBar);
    HintLine->SetAutoSize(false);
    HintLine->SetBounds(8, 12, 400, 17);
    HintLine->Anchors = akLeft | akTop | akRight;
    HintLine->SetTransparent(true);
}

TfrMain::~TfrMain() = default;

TTwButton* TfrMain::TabOf(int32_t Index) const {
    for (TTwButton* tab : TabButtons)
        if (tab->Tag == Index + 1) return tab;
    return nullptr;
}

// FrameKind can outlast its frame, for CloseCurrentModule clears only the pointer. The cast of a
// null pointer gives null, so callers have just the one case to test.
TfrModuleContainer* TfrMain::CurrentModuleFrame() const {
    return FrameKind == fkModule ? dynamic_cast<TfrModuleContainer*>(CurrentFrame) : nullptr;
}

void TfrMain::SetHintText(const std::string& Text) { HintLine->SetCaption(Text); }

// Takes the same path as a click, with the same questions and refusals. An index without a tab
// does nothing.
void TfrMain::SelectModule(int32_t Index) {
    if (TTwButton* tab = TabOf(Index)) TabButtonClick(tab);
}

// The frame leaves the list as it is handed out, so that it is either the current frame or a kept
// one and not both.
TfrBaseFrame* TfrMain::TakeKept(std::vector<TfrBaseFrame*>& Kept, int32_t Index) {
    for (auto it = Kept.begin(); it != Kept.end(); ++it)
        if ((*it)->ModuleIndex == Index) {
            TfrBaseFrame* frame = *it;
            Kept.erase(it);
            return frame;
        }
    return nullptr;
}

// Tries both lists, as the caller need not know which one holds the frame; a frame in neither is
// no error.
void TfrMain::RemoveKept(TfrBaseFrame* Frame) {
    for (auto* kept : {&DownloadFrames, &ModuleFrames}) kept->erase(std::remove(kept->begin(), kept->end(), Frame), kept->end());
}

// The panel becomes the owner of each frame. The events are connected here, before StartModule, so
// that a frame can report from its first moment on.
TfrBaseFrame* TfrMain::NewFrame(TFrameKind Kind) {
    switch (Kind) {
        case fkModule: {
            auto* frame = new TfrModuleContainer(ModulePanel);
            frame->SetEvents(EventsFor(frame));
            return frame;
        }
        case fkNewVersion: {
            auto* frame = new TfrNewVersion(ModulePanel);
            frame->OnInstall = [this](TComponent*) { StartDownload(); };
            // Restart selects this tab once more with KeepOldVersion set, and ChooseFrameKind then
            // answers the module itself in place of the offer.
            frame->OnKeepVersion = [this, frame](TComponent*) { Restart(frame); };
            return frame;
        }
        case fkNotInstalled: {
            auto* frame = new TfrModuleNotInstalled(ModulePanel);
            frame->OnInstall = [this](TComponent*) { StartDownload(); };
            return frame;
        }
        case fkModuleDownload: {
            auto* frame = new TfrModuleDownload(ModulePanel);
            // The launcher program is the ini file's name without ".ini".
            if (IniFileName.size() > 4 && IniFileName.compare(IniFileName.size() - 4, 4, ".ini") == 0)
                frame->LauncherFile = IniFileName.substr(0, IniFileName.size() - 4);
            frame->OnFailed = [this](TfrBaseFrame* Sender) { DownloadEnded(Sender); };
            frame->OnInstalled = [this](TfrBaseFrame* Sender) { Restart(Sender); };
            return frame;
        }
        case fkDownloadInProgress: return new TfrDownloadInProgress(ModulePanel);
        case fkNotAvailable: break;
    }
    return new TfrModuleNotAvailable(ModulePanel);
}

// For new frames only. ScaleBy works on the present size, so a kept frame sent through here again
// would grow a second time; at 120 pixels per inch a frame becomes 120/96 = 1.25 times as large.
void TfrMain::PlaceFrame(TfrBaseFrame* Frame) {
    Frame->SetParent(ModulePanel);
    Frame->SetAlign(alClient);
    Frame->ScaleBy(Screen()->PixelsPerInch, 96);
    Frame->SetVisible(true);
}

void TfrMain::TabButtonClick(TComponent* Sender) {
    auto* tab = dynamic_cast<TTwButton*>(Sender);
    if (!tab) return;
    // 1. The selected tab, open: nothing.
    if (tab->GetTwStyle() == TwsSubCatNormalStyle && HasSelection) return;
    // 2. A running module may refuse to close.
    bool allowedToClose = false;
    // Asked before anything is changed, so a refusal leaves the tab, the frame and the styles as
    // they were. A query that gives no answer counts as a refusal here. A switch requested by a
    // module skips the question.
    if (!Switching && HasSelection && CurrentModuleFrame() && CurrentModuleFrame()->IsModuleRunning()) {
        bool canClose = false;
        if (!CurrentFrame->QueryCloseModule(this, canClose) || !canClose) return;
        allowedToClose = true;
    }
    // 3. The styles tell which tab is selected.
    for (TTwButton* other : TabButtons)
        if (other->GetTwStyle() == TwsSubCatNormalStyle) other->SetTwStyle(TwsSubCatDownStyle);
    tab->SetTwStyle(TwsSubCatNormalStyle);
    PlayNavigationSound();
    // 4. The old frame is released or kept hidden.
    Redraw(ModulePanel, false);
    if (CurrentFrame) {
        // A frame is released when its module has agreed to close, when a module asked for the
        // switch, or when the selection was already given up. Otherwise downloads go on hidden,
        // and module frames with nothing running are kept for the next visit. The logo frames are
        // cheap to build again and are let go.
        if (allowedToClose || Switching || !HasSelection) CurrentFrame->ReleaseFrame();
        else if (FrameKind == fkModuleDownload) DownloadFrames.push_back(CurrentFrame);
        else if (FrameKind == fkModule) ModuleFrames.push_back(CurrentFrame);
        else CurrentFrame->ReleaseFrame();
        // Still valid after ReleaseFrame, which only posts the message that frees the frame.
        CurrentFrame->SetVisible(false);
        CurrentFrame = nullptr;
    }
    // 5.
    ModuleIndex = static_cast<uint8_t>(tab->Tag - 1);
    // 6. A kept frame of this module, or a new one.
    bool started = true;
    // Downloads are looked up first, so a module being fetched shows its progress again. A kept
    // frame has already been placed and started and only needs to be shown.
    if (TfrBaseFrame* kept = TakeKept(DownloadFrames, ModuleIndex)) {
        CurrentFrame = kept;
        FrameKind = fkModuleDownload;
        kept->SetVisible(true);
    } else if (TfrBaseFrame* kept = TakeKept(ModuleFrames, ModuleIndex)) {
        CurrentFrame = kept;
        FrameKind = fkModule;
        kept->SetVisible(true);
    } else {
        const std::string& section = ModulesTable.at(ModuleIndex).Section;
        // Modules of one Section come in one download. A download that was on screen until now
        // counts as well, since step 4 has just moved it into DownloadFrames.
        const bool sameSection = std::any_of(DownloadFrames.begin(), DownloadFrames.end(), [&](TfrBaseFrame* f) {
            return ModulesTable.at(f->ModuleIndex).Section == section;
        });
        const TFrameKind kind = ChooseFrameKind(ModuleIndex, sameSection, KeepOldVersion);
        CurrentFrame = NewFrame(kind);
        FrameKind = kind;
        PlaceFrame(CurrentFrame);
        // Only a new frame can fail to start; for a kept one the flag stays true.
        started = CurrentFrame->StartModule(ModuleIndex);
    }
    // 7.
    Redraw(ModulePanel, true);
    HasSelection = true;
    // 8. A start the library refused. The tab is selected again only when
    // that shows the new-version offer: another start of the same library
    // would fail the same way.
    if (!started) {
        Application()->MessageBox("Cannot start module. Module version is not supported.", Application()->Title,
                                  MB_ICONERROR);
        // Gives up the selection, without which the next click on this tab would be ignored as a
        // click on the open one.
        CloseCurrentModule();
        // KeepOldVersion is passed as false because the tab is selected by a posted message. That
        // message is handled after a restart in progress has put the flag back, so the test sees
        // what the next selection will see.
        if (!VersionsAgree(ModuleIndex) && ChooseFrameKind(ModuleIndex, false, false) == fkNewVersion)
            PostMessage(GetHandle(), WM_SELECT_TAB, ModuleIndex, 0);
    }
}

// Answers whether the selection was given up. With no module running it only clears HasSelection,
// and the frame stays on screen until the next TabButtonClick releases it.
bool TfrMain::CloseCurrentModule() {
    bool canClose = true;
    TfrModuleContainer* module = HasSelection ? CurrentModuleFrame() : nullptr;
    if (module && module->IsModuleRunning()) {
        const bool answered = module->QueryCloseModule(this, canClose);
        // A query without an answer does not hold the selection here, unlike in TabButtonClick.
        // The frame is then left in CurrentFrame, as only an answered consent releases it at this
        // point.
        if (!answered) canClose = true;
        if (answered && canClose) {
            module->ReleaseFrame();
            module->SetVisible(false);
            CurrentFrame = nullptr;
        }
    }
    if (canClose) HasSelection = false;
    return canClose;
}

// Runs from a button on the frame it replaces. That is possible because ReleaseFrame posts its
// message, and the button's handler can finish first. ModuleIndex does not change, so the new
// frame downloads the module of the selected tab.
void TfrMain::StartDownload() {
    Redraw(ModulePanel, false);
    if (CurrentFrame) {
        CurrentFrame->SetVisible(false);
        CurrentFrame->ReleaseFrame();
    }
    CurrentFrame = NewFrame(fkModuleDownload);
    FrameKind = fkModuleDownload;
    PlaceFrame(CurrentFrame);
    CurrentFrame->StartModule(ModuleIndex);
    Redraw(ModulePanel, true);
    // A library about to be replaced is unloaded.
    const std::string& section = ModulesTable.at(ModuleIndex).Section;
    // Walks a copy, because RemoveKept erases from ModuleFrames and would invalidate the loop's
    // iterators.
    for (TfrBaseFrame* kept : std::vector<TfrBaseFrame*>(ModuleFrames))
        if (ModulesTable.at(kept->ModuleIndex).Section == section) {
            RemoveKept(kept);
            kept->ReleaseFrame();
        }
}

// A download that failed while hidden is dropped quietly and the visible tab is left alone. If it
// was on screen, its tab is selected again, and ChooseFrameKind finds a frame for the module's
// present state.
void TfrMain::DownloadEnded(TfrBaseFrame* Sender) {
    if (Sender != CurrentFrame) {
        RemoveKept(Sender);
        Sender->SetVisible(false);
        Sender->ReleaseFrame();
        return;
    }
    Redraw(ModulePanel, false);
    Sender->SetVisible(false);
    Sender->ReleaseFrame();
    CurrentFrame = nullptr;
    // Without this, TabButtonClick would take the tab for the open one and return, leaving the
    // panel empty.
    HasSelection = false;
    SelectModule(ModuleIndex);
    Redraw(ModulePanel, true);
}

// Serves both a finished installation and the choice to keep the old version. For the frame on
// screen the work is posted, since the call comes from that frame's own handler. A hidden frame is
// only removed, and the next visit to its tab builds a new one.
void TfrMain::Restart(TfrBaseFrame* Sender) {
    if (Sender == CurrentFrame) {
        PostMessage(GetHandle(), WM_RESTART_TAB, 100, 100);
        return;
    }
    RemoveKept(Sender);
    Sender->SetVisible(false);
    Sender->ReleaseFrame();
}

void TfrMain::VersionTimerTimer() {
    const TVersionCheckState check = VersionCheck ? VersionCheck() : TVersionCheckState();
    // Until there is a result the button keeps its first caption and the timer goes on asking.
    if (!check.CheckFinished) return;
    if (check.UpToDate) {
        btnVersion->SetEnabled(false);
        btnVersion->SetImageIndex(5);
        btnVersion->SetCaption(check.VersionText);
        btnVersion->Hint = "Your software is up to date.";
        VersionTimer->SetEnabled(false);
        return;
    }
    btnVersion->Hint = "Update available.";
    // Each tick swaps the two pictures: 7 with no caption, then 6 with the version text. The first
    // tick after the check shows 7, and the blinking goes on, as only the up-to-date case stops
    // the timer.
    if (btnVersion->GetImageIndex() == 7) {
        btnVersion->SetImageIndex(6);
        btnVersion->SetCaption(check.VersionText);
    } else {
        btnVersion->SetImageIndex(7);
        btnVersion->SetCaption("");
    }
}

void TfrMain::VersionClick() {
    const TVersionCheckState check = VersionCheck ? VersionCheck() : TVersionCheckState();
    // Before the check has an answer there is no address to open.
    if (!check.UpToDate && !check.LauncherSetupUrl.empty()) OpenLink(check.LauncherSetupUrl);
}

void TfrMain::PlayNavigationSound() {
    try {
        // The file name is looked up once and then kept. While none has been found, the registry
        // is read again at each change of tab.
        if (FSoundFile.empty()) {
            TRegistry registry;
            registry.SetRootKey(HKEY_CURRENT_USER);
            if (registry.OpenKeyReadOnly("AppEvents\\Schemes\\Apps\\Explorer\\Navigating\\.Current"))
                FSoundFile = ExpandEnvironmentStrings(registry.ReadString(""));
        }
        if (!FSoundFile.empty()) PlaySoundFile(FSoundFile);
    } catch (...) {
        // The sound is a nicety: failures stay silent.
    }
}

// The dialog handlers are filled in first and the main frame's own three are added after them.
// Frame is bound into the connection handler so that the module which made the connection can be
// told from the others.
TQnModuleContainerEvents TfrMain::EventsFor(TfrModuleContainer* Frame) {
    TQnModuleContainerEvents events;
    // Connection window, save conflicts and proxy logins: the host dialogs.
    SetHostDialogEvents(events);
    events.OnPluginSuccessfullyConnected = [this, Frame](TConnectionProperties& Properties) {
        return SuccessfullyConnected(Frame, Properties);
    };
    events.OnPluginGetLastConnectionProperties = [this](TConnectionProperties& Properties) {
        return ReadConnectionPropertiesIni("USER", Properties, IniFileName);
    };
    events.OnPluginSwitchModule = [this](int32_t ClientKind) {
        // Posted because the switch releases the very module that is calling; its call has to
        // return before that.
        PostMessage(GetHandle(), WM_SWITCH_MODULE, static_cast<WPARAM>(ClientKind), 0);
    };
    return events;
}

// Saves the connection and tells the other loaded modules about it, both the visible one and the
// kept ones. The caller is skipped because it already has the connection, and so is a frame that
// has no container.
bool TfrMain::SuccessfullyConnected(TfrModuleContainer* Caller, TConnectionProperties& Properties) {
    WriteConnectionPropertiesIni("USER", Properties, IniFileName);
    const auto notify = [&](TfrBaseFrame* Frame) {
        auto* module = dynamic_cast<TfrModuleContainer*>(Frame);
        if (module && module != Caller && module->GetContainer()) module->GetContainer()->NotifyConnected(&Properties);
    };
    if (CurrentModuleFrame()) notify(CurrentFrame);
    for (TfrBaseFrame* kept : ModuleFrames) notify(kept);
    return true;
}

void TfrMain::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
        case WM_SELECT_TAB:
            SelectModule(static_cast<int32_t>(Message.WParam));
            return;
        case WM_RESTART_TAB:
            // Other parameters are not this class's message and go on to the base.
            if (Message.WParam != 100 || Message.LParam != 100) break;
            CloseCurrentModule();
            // Holds for this one selection only. If the running module refuses to close,
            // HasSelection stays true, SelectModule returns at its first test and nothing changes.
            KeepOldVersion = true;
            SelectModule(ModuleIndex);
            KeepOldVersion = false;
            return;
        case WM_SWITCH_MODULE: {
            // Translates the module's client kind into a tab's index: 12, for example, gives index
            // 5, Mac Partition. A kind not listed is dropped without a change of tab.
            int32_t index = -1;
            switch (Message.WParam) {
                case 1: index = 0; break;
                case 2: index = 2; break;
                case 6: index = 3; break;
                case 8: index = 1; break;
                case 9: index = 4; break;
                case 12: index = 5; break;
                default: return;
            }
            // Makes TabButtonClick skip the close question and release the old frame where it
            // would otherwise be kept. The guard below resets the flag on each way out, an
            // exception included; a flag left set would let later clicks close running modules
            // unasked.
            Switching = true;
            struct TReset {
                bool& Flag;
                ~TReset() { Flag = false; }
            } reset{Switching};
            SelectModule(index);
            return;
        }
        default: break;
    }
    TFrame::Dispatch(Message);
}

}  // namespace kestrune
