/*
 * Runs the page where the user picks a destination for recovered files: a disk folder or DMG
 * image, the remote storage account, or an FTP server. AttachClient hands over the session and
 * EngineAvailable then reads the selection's totals, builds the folder tree and enables the
 * controls; EngineNotAvailable undoes this and drops both pointers. Choosing a radio button
 * expands its panel through ChooseDestination and LayoutPanels, while the tree and the DMG box
 * both rewrite PathEdit. StartButtonClick goes to one of three start methods, which check the
 * cached totals and then pass the target to the client's MoveForward_SaveFiles.
 */
#include "diskmere/UfrPath.h"

#include <climits>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "diskmere/UdmCommon.h"
#include "diskmere/UdmResources.h"
#include "diskmere/UfmCmnMain.h"
#include "diskmere/UfmFTPDialog.h"
#include "engine/QnEngine.h"
#include "engine/QnFilesProcessingRoot.h"
#include "engine/base/QnUtils.h"
#include "modulecommon/QnLauncherLinks.h"
#include "modulecommon/QnModulesCommon.h"
#include "platform/CodePages.h"
#include "platform/Exceptions.h"
#include "platform/FormatText.h"
#include "platform/Shell.h"
#include "platform/Volumes.h"
#include "session/QnClient.h"
#include "ui/Dialogs.h"
#include "ui/Messages.h"
#include "ui/WindowApi.h"

namespace diskmere {

namespace fs = std::filesystem;

namespace {

// Of the message texts below, the two that end in a question are put through Ask and leave the
// choice to the user. The others go to Refuse, and the save does not start.
constexpr const char* ChooseDestinationText = "You have to choose destination where to save files.";
constexpr const char* DiskFullText =
    "There is not enough free space to save selected files on target drive.\r\nClick \"Back to Files\" and select "
    "fewer files to recover or choose a different target\r\ndrive with more available space";
constexpr const char* DiskEncryptedText =
    "Target disk file system must be NTFS in order to save selected encrypted files properly.\r\nPlease, select "
    "another disk or click \"Back to Files\" and deselect encrypted files (You can use \"Search files\" to locate "
    "them).";
constexpr const char* SourceNotFoundText =
    "Source drive is not found. Please, check that drive still exists in the system.";
constexpr const char* SourceVolumeText =
    "The destination folder is on the drive you are recovering files from. Saving there can overwrite the files "
    "you are recovering.\r\nPlease, choose a folder on another drive.";
constexpr const char* UnknownVolumeText =
    "If the destination drive is the same as the source drive,\r\ndata can be overwritten, continue?";
constexpr const char* FatSizeText =
    "The maximum file size for FAT volumes is 4 Gb, you have files of greater size selected. Choose NTFS volume as "
    "the destination to save such files.\r\n\r\nYou will have errors while saving files, continue anyway?";
constexpr const char* ServerExpiredText = "Cannot save files to Quillonade Server.\r\nYour storage account is expired.";
constexpr const char* ServerNoAccountText = "Cannot save files to Quillonade Server.\r\nYou have no storage account.";
constexpr const char* ServerNoInfoText =
    "Cannot save files to Quillonade Server.\r\nThere is no information about your storage account. Click "
    "\"Login\" button at the top to connect to Quillonade Server.";
constexpr const char* ServerFullText =
    "There is not enough free space to save selected files on Quillonade Server.\r\nClick \"Back to Files\" and "
    "select fewer files to recover or choose a different target\r\ndrive with more available space";
constexpr const char* ServerEncryptedText =
    "You cannot save encrypted files to Quillonade Server.\r\nTarget disk file system must be NTFS in order to save "
    "selected encrypted files properly.\r\nPlease, select local disk or click \"Back to Files\" and deselect "
    "encrypted files.";
constexpr const char* FtpEncryptedText =
    "You cannot save encrypted files to FTP.\r\nTarget disk file system must be NTFS in order to save selected "
    "encrypted files properly.\r\nPlease, select another disk or click \"Back to Files\" and deselect encrypted "
    "files.";
// The remote storage has no path, so this name is passed to MoveForward_SaveFiles in the place
// where the other destinations pass a path or URL.
constexpr const char* RemoteStorageName = "Quillonade Server";

// The volume flag of file encryption. No file system of this platform
// reports it, so encrypted files are refused for every destination: the
// saver can import them only onto such a volume.
constexpr uint32_t FILE_SUPPORTS_ENCRYPTION = 0x00020000;
// The largest file a FAT volume holds, as the check counts it.
constexpr int64_t FatLargestFile = 3999999999;
// The right panel keeps this width at every frame size; FrameResize gives whatever remains to
// MainPanel.
constexpr int32_t PanelWidth = 184;
constexpr int32_t InfoHeight = 36;

// A static inside a function is created on first use, so the override can be set from other static
// initialisers too. An empty name means that no override is in force.
std::string& IniNameOverride() {
    static std::string name;
    return name;
}

// The folder of a path as it is written in PathEdit: up to its last "/";
// the root stays "/".
std::string FolderOf(const std::string& Path) {
    // Text after the last "/" counts as a name: "/a/b.dmg" gives "/a", "/a/b/" gives "/a/b", and
    // "/b.dmg" gives "/". Text without any "/" comes back unchanged.
    const size_t slash = Path.rfind('/');
    if (slash == std::string::npos) return Path;
    return slash == 0 ? "/" : Path.substr(0, slash);
}

// Adds a "/" only where one is lacking, so the root does not become "//". An empty folder becomes
// "/", so callers that must not turn "nothing chosen" into the root test for empty text first.
std::string WithDelimiter(const std::string& Folder) {
    return !Folder.empty() && Folder.back() == '/' ? Folder : Folder + "/";
}

// The link itself is looked at, not its target, so a dangling link still counts as a taken name.
// An entry that cannot be examined counts as free, which lets the search in ProposeImageName end
// in a folder that cannot be read.
bool NameTaken(const fs::path& Path) {
    std::error_code ec;
    return fs::symlink_status(Path, ec).type() != fs::file_type::not_found && !ec;
}

// The length is tested first, so FtpTargetURL may cut six characters off any host that passes.
bool BeginsWithFtp(const std::string& Host) {
    return Host.size() >= 6 && SameText(Host.substr(0, 6), "ftp://");
}

// The height a label with little HTML takes at its width.
int32_t HtmlHeight(const THTMLLabel* Label) {
    // The distinct Y values of the runs are the tops of the lines. The gap between the first two
    // serves as the height of the last one: lines at 0 and 13 give 13 + 13 = 26. A single line has
    // no gap to measure, so its height comes from the screen resolution: 13 + 2 = 15 at 96 pixels
    // per inch.
    const std::vector<THTMLLabel::TRun> runs = Label->LayOut();
    if (runs.empty()) return 0;
    std::set<int32_t> lines;
    for (const auto& run : runs) lines.insert(run.Y);
    const int32_t lineHeight = lines.size() > 1 ? *std::next(lines.begin()) - *lines.begin()
                                                : Screen()->PixelsPerInch * 13 / 96 + 2;
    return *lines.rbegin() + lineHeight;
}

}  // namespace

// ---- the module's ini file ----

std::string ModuleIniFileName() {
    // Without an override the file lies beside the module: the cut keeps the last "/", so the name
    // can be appended directly. A module name without a folder gives the bare file name, which is
    // relative to the current folder.
    if (!IniNameOverride().empty()) return IniNameOverride();
    const std::string module = GetThisModuleFileName();
    const size_t slash = module.rfind('/');
    return (slash == std::string::npos ? std::string() : module.substr(0, slash + 1)) + "diskmere.ini";
}

// Returns the previous override so that a caller can put it back later. Setting an empty name
// brings back the default beside the module.
std::string SetModuleIniFileName(const std::string& Name) {
    std::string old = IniNameOverride();
    IniNameOverride() = Name;
    return old;
}

// ---- names ----

std::string ProposeImageName(const std::string& Folder) {
    const std::string folder = WithDelimiter(Folder);
    // Every name taken is one entry of the folder, so the search ends.
    for (uint64_t n = 0;; ++n) {
        // The first candidate has no number, so with MacRecovery.dmg and MacRecovery1.dmg present
        // the result is MacRecovery2.dmg. Nothing is created here; the name is only free at the
        // moment of the check.
        const std::string name = "MacRecovery" + (n == 0 ? std::string() : std::to_string(n)) + ".dmg";
        if (!NameTaken(fs::path(folder + name))) return folder + name;
    }
}

// Puts the account into the URL between the scheme and the host. User and password are encoded
// because a ":" or "@" inside them would be read as one of the separators added here. Without a
// user, or with a host that does not begin with the FTP scheme, the host is returned as it is.
std::string FtpTargetURL(const std::string& Host, const std::string& User, const std::string& Password) {
    if (User.empty() || !BeginsWithFtp(Host)) return Host;
    return "ftp://" + URLEncode(User) + ":" + URLEncode(Password) + "@" + Host.substr(6);
}

// ---- the folder tree ----

std::vector<TFolderNode> ListFolders(const std::string& Path) {
    // A folder that cannot be opened gives an empty list, and an error on the way gives the
    // folders found so far, so the tree shows fewer nodes rather than failing.
    std::vector<TFolderNode> folders;
    std::error_code ec;
    fs::directory_iterator it(Path, fs::directory_options::skip_permission_denied, ec);
    if (ec) return folders;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        // Names that begin with a dot are hidden by the platform's convention and are left out of
        // the tree.
        if (name.empty() || name[0] == '.') continue;
        std::error_code sec;
        // The status is that of the entry itself, so symbolic links to folders are left out.
        // Following them could lead the tree back into a folder above and let it be expanded
        // without end.
        const fs::file_status status = it->symlink_status(sec);
        if (sec || status.type() != fs::file_type::directory) continue;
        folders.push_back({name, WithDelimiter(Path) + name});
    }
    std::sort(folders.begin(), folders.end(),
              [](const TFolderNode& A, const TFolderNode& B) { return A.Name < B.Name; });
    return folders;
}

std::vector<TFolderNode> FolderTreeRoots() {
    std::vector<TFolderNode> roots;
    std::set<std::string> seen;
    // Trailing delimiters go before the path is compared, so "/data/" and "/data" count as one
    // root. The loop stops at one character to keep "/" itself. The root's name is written out
    // because a path of "/" has no file name to show.
    auto add = [&](std::string Path) {
        while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
        if (Path.empty() || !seen.insert(Path).second) return;
        const std::string name = Path == "/" ? "/" : fs::path(Path).filename().string();
        roots.push_back({name, Path});
    };
    // The home folder comes first, then the root, then the mounted volumes. A volume mounted at
    // "/" is dropped by the duplicate check in add.
    if (const char* home = std::getenv("HOME"); home && *home) add(home);
    add("/");
    for (const TVolumeRecord& volume : EnumVolumes())
        if (!volume.MountPoint.empty()) add(volume.MountPoint);
    return roots;
}

// ---- the page ----

TfrPath::TfrPath(TComponent* AOwner) : TfrBaseFrame(AOwner) {
    // The sizes in this constructor form a starting layout of 584 by 403. The FrameResize call at
    // the end recomputes the panels from the actual client size.
    SetBounds(0, 0, 584, 403);
    TdmCommon* common = dmCommon();
    // Eight pixels at 96 pixels per inch, scaled with the resolution: 144 gives 144 * 8 / 96 = 12.
    // LayoutPanels and FrameResize use the same formula, and the spacing fits together only while
    // the three agree.
    const int32_t margin = Screen()->PixelsPerInch * 8 / 96;
    TFont bold = GetFont();
    bold.Style = fsBold;

    // ---- the right panel ----
    RightPanel = new TPanel(this);
    RightPanel->BevelOuter = bvNone;
    RightPanel->SetParentColor(true);
    RightPanel->SetBounds(584 - PanelWidth, 0, PanelWidth, 403);
    RightPanel->SetParent(this);

    TopHintLabel = new TLabel(this);
    TopHintLabel->SetBounds(8, margin, PanelWidth - 16, 52);
    TopHintLabel->SetAlignment(taCenter);
    TopHintLabel->SetTransparent(true);
    TopHintLabel->SetWordWrap(true);
    TopHintLabel->SetCaption("Select location where you want to save files and click 'Start Saving' button.");
    TopHintLabel->SetParent(RightPanel);

    // Both buttons start disabled, since there is neither a session nor a selection yet;
    // EngineAvailable enables them. A null style leaves the button with its own look when the
    // common data module is absent.
    auto addButton = [&](int32_t Top, const char* Caption, TTwButtonStyle* Style, int32_t Image) {
        auto* button = new TTwButton(this);
        button->SetBounds(12, Top, PanelWidth - 24, 28);
        button->SetCaption(Caption);
        if (Style) button->SetTwStyle(Style);
        button->SetImageIndex(Image);
        button->SetEnabled(false);
        button->SetParent(RightPanel);
        return button;
    };
    StartButton = addButton(64, "Start Saving", common ? common->ButtonsBoldStyle : nullptr, 7);

    // The session has no way to skip files saved before, so the box and its
    // explanation stay hidden.
    SkipSavedCheckBox = new TCheckBox(this);
    SkipSavedCheckBox->SetBounds(12, 104, PanelWidth - 24, 17);
    SkipSavedCheckBox->SetCaption("Skip files saved previousely.");
    SkipSavedCheckBox->SetVisible(false);
    SkipSavedCheckBox->SetParent(RightPanel);
    Label1 = new TLabel(this);
    Label1->SetBounds(12, 124, PanelWidth - 24, 80);
    Label1->SetWordWrap(true);
    Label1->SetTransparent(true);
    Label1->SetCaption(
        "Check this option if you don't want to save files that were saved previousely.\r\nUncheck it if you want "
        "to save all selected files even if you save them second time.");
    Label1->SetVisible(false);
    Label1->SetParent(RightPanel);

    chkSaveToDMG = new TCheckBox(this);
    chkSaveToDMG->SetBounds(12, 104, PanelWidth - 24, 17);
    chkSaveToDMG->SetCaption("Save to DMG file.");
    chkSaveToDMG->SetFont(bold);
    // Set before OnClick is attached further down, so this initial tick does not reach
    // chkSaveToDMGClick and is not written to the ini file. AttachClient sets the real value for
    // the session.
    chkSaveToDMG->SetChecked(true);
    chkSaveToDMG->Hint = "Check this option to create a DMG file that's easily loaded on your Macintosh";
    chkSaveToDMG->ShowHint = true;
    chkSaveToDMG->SetVisible(false);
    chkSaveToDMG->SetParent(RightPanel);

    BackButton = addButton(403 - margin - 28, "Back To Files List", common ? common->ButtonStyle : nullptr, 8);

    // ---- the main panel ----
    MainPanel = new TPanel(this);
    MainPanel->BevelOuter = bvNone;
    MainPanel->SetParentColor(true);
    MainPanel->SetBounds(0, 0, 584 - PanelWidth, 403);
    MainPanel->SetEnabled(false);
    MainPanel->SetParent(this);

    auto addPanel = [&]() {
        auto* panel = new TPanel(this);
        panel->BevelOuter = bvNone;
        panel->SetParentColor(true);
        panel->SetParent(MainPanel);
        return panel;
    };
    auto addLabel = [&](TWinControl* Parent, int32_t Left, int32_t Top, const char* Text) {
        auto* label = new TLabel(this);
        label->SetBounds(Left, Top, 100, 13);
        label->SetTransparent(true);
        label->SetCaption(Text);
        label->SetParent(Parent);
        return label;
    };
    auto addRadio = [&](TWinControl* Parent, const char* Caption) {
        auto* radio = new TRadioButton(this);
        radio->SetBounds(margin, margin, 360, 17);
        radio->SetCaption(Caption);
        radio->SetFont(bold);
        radio->SetParent(Parent);
        return radio;
    };

    InfoPanel = addPanel();
    TotalInfoLabel = new THTMLLabel(this);
    TotalInfoLabel->SetBounds(margin, margin, 360, 20);
    TotalInfoLabel->SetParent(InfoPanel);

    DiskPanel = addPanel();
    DiskRadioButton = addRadio(DiskPanel, "Save files to local or network drive");
    PathLabel = addLabel(DiskPanel, 2 * margin, 2 * margin + 17 + 3, "Path:");
    PathEdit = new TEdit(this);
    PathEdit->SetBounds(2 * margin + 36, 2 * margin + 17, 300, 21);
    PathEdit->SetParent(DiskPanel);
    ExplorerTree = new TVirtualStringTree(this);
    ExplorerTree->SetBounds(2 * margin, 3 * margin + 17 + 21, 300, 200);
    // The handlers below read a TFolderNode from each node, so the data type is declared before
    // any node is added.
    ExplorerTree->SetNodeDataType<TFolderNode>();
    ExplorerTree->TabStop = true;
    TdmResources* resources = dmResources();
    ExplorerTree->Images = resources ? resources->TwSysImageListSmall : nullptr;
    ExplorerTree->TreeOptions.SelectionOptions = toRightClickSelect | toDisableRubberBand;
    ExplorerTree->OnGetText = [this](TBaseVirtualTree* Sender, TVirtualNode* Node, TColumnIndex Column,
                                     TVSTTextType TextType, std::string& CellText) {
        ExplorerTreeGetText(Sender, Node, Column, TextType, CellText);
    };
    ExplorerTree->OnGetImageIndex = [this](TBaseVirtualTree* Sender, TVirtualNode* Node, TVTImageKind Kind,
                                           TColumnIndex Column, bool& Ghosted, int32_t& ImageIndex) {
        ExplorerTreeGetImageIndex(Sender, Node, Kind, Column, Ghosted, ImageIndex);
    };
    ExplorerTree->OnInitChildren = [this](TBaseVirtualTree* Sender, TVirtualNode* Node, uint32_t& ChildCount) {
        ExplorerTreeInitChildren(Sender, Node, ChildCount);
    };
    ExplorerTree->OnFocusChanged = [this](TBaseVirtualTree* Sender, TVirtualNode* Node, TColumnIndex Column) {
        ExplorerTreeFocusChanged(Sender, Node, Column);
    };
    // Nodes can be freed while the tree lives on, for example by Clear, so the remembered node is
    // forgotten at that moment and FLastNode does not dangle.
    ExplorerTree->OnFreeNode = [this](TBaseVirtualTree*, TVirtualNode* Node) {
        if (Node == FLastNode) FLastNode = nullptr;
    };
    ExplorerTree->SetParent(DiskPanel);

    FTCPanel = addPanel();
    FTCRadioButton = addRadio(FTCPanel, "Save files to Quillonade Server");
    FTCHintLabel = addLabel(FTCPanel, 2 * margin, 2 * margin + 17, "");
    FTCHintLabel->SetWordWrap(true);
    FTCHintLabel->SetCaption(
        "You can save selected files to temporary storage account on the Quillonade Server. Later you can retrieve "
        "saved files back on the 'Remote Storage' main page.");
    FTCExpLabel = new TLinkLabel(this);
    FTCExpLabel->SetBounds(2 * margin, 4 * margin + 17 + 26, 300, 26);
    FTCExpLabel->OnLinkClick = [this](TComponent* Sender, int32_t Number, const std::string& Text) {
        FTCExpLabelLinkClick(Sender, Number, Text);
    };
    FTCExpLabel->SetParent(FTCPanel);

    FTPPanel = addPanel();
    FTPRadioButton = addRadio(FTPPanel, "Save files to FTP");
    FTPHintLabel = addLabel(FTPPanel, 2 * margin, 2 * margin + 17, "");
    FTPHintLabel->SetWordWrap(true);
    FTPHintLabel->SetCaption(
        "You can save selected files to some FTP server. Use 'Change FTP host' button to specify server and FTP "
        "account details.");
    FTPHostLabel = addLabel(FTPPanel, 2 * margin, 0, "FTP host:");
    FTPEdit = new TEdit(this);
    // The host can be changed only through the dialog. That keeps the shown text equal to
    // FFTPHost, from which StartToFtp builds the URL.
    FTPEdit->SetReadOnly(true);
    FTPEdit->SetParent(FTPPanel);
    FTPEditSpeedButton = new TSpeedButton(this);
    FTPEditSpeedButton->SetCaption("Change FTP host...");
    FTPEditSpeedButton->SetParent(FTPPanel);

    DiskRadioButton->SetChecked(true);
    // A handler acts only when its button has become checked. ChooseDestination unchecks the other
    // two buttons, and a click reported for one of those must not choose it again.
    for (TRadioButton* radio : {DiskRadioButton, FTCRadioButton, FTPRadioButton})
        radio->OnClick = [this, radio](TComponent*) {
            if (radio->GetChecked()) ChooseDestination(radio);
        };
    chkSaveToDMG->OnClick = [this](TComponent* Sender) { chkSaveToDMGClick(Sender); };
    StartButton->OnClick = [this](TComponent* Sender) { StartButtonClick(Sender); };
    BackButton->OnClick = [this](TComponent* Sender) { BackButtonClick(Sender); };
    FTPEditSpeedButton->OnClick = [this](TComponent* Sender) { FTPEditSpeedButtonClick(Sender); };

    OnResize = [this](TComponent* Sender) { FrameResize(Sender); };
    FrameResize(this);
}

TfrPath::~TfrPath() {
    // The tree's nodes go with it; the last node must not be seen then.
    ExplorerTree->OnFreeNode = nullptr;
    // The focus handler uses fields of this class, which end with this destructor, so it is
    // detached before the tree is torn down.
    ExplorerTree->OnFocusChanged = nullptr;
    FLastNode = nullptr;
}

// ---- the session ----

void TfrPath::AttachClient(TQnClient* Client, const TFTCAccountInfo& AccountInfo, const std::string& FTPSection) {
    FAccountInfo = AccountInfo;
    FFTPSection = FTPSection;
    // Must be set before UpdateAccountInfo, which stores the account but returns without writing
    // the label text when there is no client.
    FClient = Client;
    UpdateAccountInfo(AccountInfo);
    FFTCExpanded = false;
    FFTPExpanded = false;
    FDiskExpanded = true;
    LayoutPanels();
    const bool mac = Client && Client->ClientType() == CLIENT_TYPE_QN_MAC;
    // While this flag is set, chkSaveToDMGClick returns at once. Without it, setting the box below
    // would count as a user's click: the path would be rewritten, and a session of another type
    // would store "no" over the saved choice.
    FSettingUp = true;
    chkSaveToDMG->SetVisible(mac);
    // For a client of another type the box is hidden and must also be unchecked, because
    // StartToDisk and ExplorerTreeFocusChanged read its state without asking whether it is
    // visible. For a Mac client a missing setting counts as "yes".
    bool checked = false;
    if (mac) {
        TSettingsIniFile ini(ModuleIniFileName());
        checked = ini.ReadString("SAVETODMG", "Value", "yes") == "yes";
    }
    chkSaveToDMG->SetChecked(checked);
    FSettingUp = false;
}

void TfrPath::UpdateAccountInfo(const TFTCAccountInfo& Info) {
    // Stored even without a client, because StartToRemoteStorage decides by this copy. The result
    // codes in the switch must stay in step with the ones tested there.
    FAccountInfo = Info;
    if (!FClient) return;
    std::string text;
    switch (Info.GetInfoResult) {
        case 0: {
            // The connection may be null; the text then shows an empty account name.
            TQnClientConnection* connection = FClient->GetConnection();
            text = "Total space available for \"" + (connection ? connection->GetUserEmail() : std::string()) +
                   "\" account: <b>" + FormatByteSize(Info.RemainingDiskSpace) +
                   "</b>. <link>Click here if you need more space.</link>";
            break;
        }
        case 40122:
            text = "You have no storage account on the Quillonade Server. <link>Click here for more "
                   "information.</link>";
            break;
        case 40123:
            text = "Your Quillonade storage account is expired. <link>Click here for more information.</link>";
            break;
        default:
            text = "No information about Quillonade storage account available. You are not connected to Quillonade "
                   "Server or client do not have information yet.";
    }
    FTCExpLabel->SetCaption(text);
    FTCExpLabel->Invalidate();
    // The new text may wrap into a different number of lines and so change the panel's height. The
    // layout is posted, not called, and WndProc runs it when the message arrives.
    PostMessage(GetHandle(), WM_PATH_RELAYOUT, 0, 0);
}

void TfrPath::EngineAvailable(int32_t, TEngine* Engine) {
    StartButton->SetEnabled(true);
    BackButton->SetEnabled(true);
    MainPanel->SetEnabled(true);
    // Builds the tree anew only if it was emptied before; when it is already active the call
    // changes nothing and the user's expanded folders stay.
    SetTreeActive(true);
    TFiles* files = Engine ? Engine->GetFiles() : nullptr;
    FDrives = Engine ? Engine->GetDrives() : nullptr;
    // Without files the totals of the previous call stay in the fields. The start methods work
    // from these copies and do not ask the engine again.
    if (files) {
        FMaxPathSelected = files->GetMaxPathSelected();
        FMaxFileSizeSelected = files->GetMaxFileSizeSelected();
        FEncryptedFilesSelected = files->GetEncryptedFilesSelected();
        FTotalSize = files->GetCFilesSize();
        FTotalCount = files->GetCFilesCount();
        FDiskId = files->GetDiskId();
    }
    TotalInfoLabel->SetCaption("You have <b>" + FormatByteSize(std::max<int64_t>(FTotalSize, 0)) + "</b> selected in <b>" +
                               FormatFloat("###,###,###,##0", int64_t{FTotalCount}) + "</b> files.");
    // The account is read anew on each call. Clearing first keeps values of an earlier section
    // from surviving where the read leaves a field untouched.
    FFTPHost.clear();
    FFTPUser.clear();
    FFTPPassword.clear();
    FFTPPassive = false;
    try {
        RetrieveFtpSettings(ModuleIniFileName(), FFTPSection, FFTPHost, FFTPUser, FFTPPassword, FFTPPassive);
    } catch (const EConvertError&) {
        // A damaged account reads as none: the user sets it again.
        FFTPHost.clear();
        // All four fields are cleared again, because the read may have filled some of them before
        // it failed.
        FFTPUser.clear();
        FFTPPassword.clear();
        FFTPPassive = false;
    }
    FTPEdit->SetText(FFTPHost);
}

// Both pointers are dropped, since the session's objects may not outlive this call. With FClient
// null the Start and Back handlers return early, so AttachClient has to run again before the next
// EngineAvailable. Emptying the tree makes that next call list the folders afresh.
void TfrPath::EngineNotAvailable() {
    StartButton->SetEnabled(false);
    BackButton->SetEnabled(false);
    MainPanel->SetEnabled(false);
    SetTreeActive(false);
    FDrives = nullptr;
    FClient = nullptr;
}

// ---- destinations and layout ----

TPanel* TfrPath::PanelOf(TRadioButton* Button) const {
    if (Button == FTCRadioButton) return FTCPanel;
    if (Button == FTPRadioButton) return FTPPanel;
    return DiskPanel;
}

bool TfrPath::GetPanelExpanded(const TPanel* Panel) const {
    if (Panel == DiskPanel) return FDiskExpanded;
    if (Panel == FTCPanel) return FFTCExpanded;
    if (Panel == FTPPanel) return FFTPExpanded;
    return false;
}

void TfrPath::ChooseDestination(TRadioButton* Button) {
    // The three buttons sit on separate panels, so the exclusion between them is done here. The
    // flags are all updated before LayoutPanels, which computes every panel's height from them
    // together.
    for (TRadioButton* other : {DiskRadioButton, FTCRadioButton, FTPRadioButton}) {
        if (other == Button) continue;
        if (other == DiskRadioButton) FDiskExpanded = false;
        else if (other == FTCRadioButton) FFTCExpanded = false;
        else FFTPExpanded = false;
        other->SetChecked(false);
    }
    if (Button == DiskRadioButton) FDiskExpanded = true;
    else if (Button == FTCRadioButton) FFTCExpanded = true;
    else FFTPExpanded = true;
    // An image can be written only to a disk folder, so the box is disabled for the other
    // destinations but keeps its tick.
    chkSaveToDMG->SetEnabled(Button == DiskRadioButton);
    LayoutPanels();
}

void TfrPath::LayoutPanels() {
    const int32_t margin = Screen()->PixelsPerInch * 8 / 96;
    const int32_t width = MainPanel->GetClientWidth();
    const int32_t height = MainPanel->GetClientHeight();
    const int32_t inner = std::max(0, width - 2 * margin);
    // A collapsed panel shows its radio button with the same space below as above: a top of 8 and
    // a height of 17 give 2 * 8 + 17 = 33.
    auto collapsed = [](TRadioButton* Radio) { return 2 * Radio->GetTop() + Radio->GetHeight(); };

    InfoPanel->SetBounds(0, 0, width, InfoHeight);
    TotalInfoLabel->SetBounds(margin, margin, inner, InfoHeight - margin);

    for (TRadioButton* radio : {DiskRadioButton, FTCRadioButton, FTPRadioButton})
        radio->SetWidth(std::max(0, width - 2 * margin));

    // The hint texts wrap to the panel's width.
    for (TLabel* hint : {FTCHintLabel, FTPHintLabel}) {
        hint->SetWidth(inner);
        hint->SetWordWrap(true);
    }
    // Widths are set before heights are read, because the wrapped height depends on the width.
    // Each control then takes its top from the bottom of the one above, so this order must be
    // kept.
    FTCExpLabel->SetWidth(inner);
    FTCExpLabel->SetTop(FTCHintLabel->GetTop() + FTCHintLabel->GetHeight() + margin);
    FTCExpLabel->SetHeight(HtmlHeight(FTCExpLabel));
    const int32_t hostTop = FTPHintLabel->GetTop() + FTPHintLabel->GetHeight() + margin;
    FTPHostLabel->SetTop(hostTop + 3);
    const int32_t buttonWidth = 110;
    const int32_t editLeft = FTPHostLabel->GetLeft() + 56;
    // The edit takes what the label and button leave. For a width of 400 and a margin of 8 it
    // starts at 16 + 56 = 72 and is 400 - 72 - 110 - 16 = 202 wide; the button then runs from 282
    // to 392, one margin from the edge.
    FTPEdit->SetBounds(editLeft, hostTop, std::max(40, width - editLeft - buttonWidth - 2 * margin), 21);
    FTPEditSpeedButton->SetBounds(FTPEdit->GetLeft() + FTPEdit->GetWidth() + margin, hostTop, buttonWidth, 22);

    const int32_t ftcHeight =
        FFTCExpanded ? FTCExpLabel->GetTop() + FTCExpLabel->GetHeight() + margin : collapsed(FTCRadioButton);
    const int32_t ftpHeight = FFTPExpanded ? FTPEdit->GetTop() + FTPEdit->GetHeight() + margin : collapsed(FTPRadioButton);
    // The other two heights come first, since an expanded disk panel takes all that they leave.
    // With a height of 403 and both others collapsed that is 403 - 36 - 33 - 33 = 301, so the
    // panels start at 36, 337 and 370 and end exactly at 403. In a small window the panel never
    // goes below its collapsed height.
    const int32_t diskHeight = FDiskExpanded ? std::max(collapsed(DiskRadioButton), height - InfoHeight - ftcHeight - ftpHeight)
                                             : collapsed(DiskRadioButton);
    DiskPanel->SetBounds(0, InfoHeight, width, diskHeight);
    FTCPanel->SetBounds(0, InfoHeight + diskHeight, width, ftcHeight);
    FTPPanel->SetBounds(0, InfoHeight + diskHeight + ftcHeight, width, ftpHeight);

    PathEdit->SetWidth(std::max(40, width - PathEdit->GetLeft() - margin));
    const int32_t treeTop = PathEdit->GetTop() + PathEdit->GetHeight() + margin;
    // Below the path line there may be no room at all, as in a collapsed panel, so the size is
    // held at zero or more.
    ExplorerTree->SetBounds(2 * margin, treeTop, std::max(0, width - 3 * margin),
                            std::max(0, diskHeight - treeTop - margin));
    ExplorerTree->SetVisible(FDiskExpanded);
    PathEdit->SetVisible(FDiskExpanded);
    PathLabel->SetVisible(FDiskExpanded);
    Invalidate();
}

void TfrPath::FrameResize(TComponent*) {
    const int32_t width = GetClientWidth();
    const int32_t height = GetClientHeight();
    const int32_t margin = Screen()->PixelsPerInch * 8 / 96;
    // The right panel is resized first because the Back button is placed from its new client
    // height.
    RightPanel->SetBounds(std::max(0, width - PanelWidth), 0, PanelWidth, height);
    BackButton->SetTop(RightPanel->GetClientHeight() - margin - BackButton->GetHeight());
    MainPanel->SetBounds(0, 0, std::max(0, width - PanelWidth), height);
    LayoutPanels();
}

// Handles the message UpdateAccountInfo posts; everything else goes on to the base class.
void TfrPath::WndProc(TMessage& Message) {
    if (Message.Msg == WM_PATH_RELAYOUT) {
        LayoutPanels();
        return;
    }
    TfrBaseFrame::WndProc(Message);
}

// ---- the folder tree ----

void TfrPath::SetTreeActive(bool Value) {
    // Nothing is done when the state does not change, so repeated calls keep the nodes and the
    // selection.
    if (Value == FTreeActive) return;
    FTreeActive = Value;
    ExplorerTree->BeginUpdate();
    ExplorerTree->Clear();
    FLastNode = nullptr;
    if (Value) {
        for (TFolderNode& root : FolderTreeRoots()) {
            TVirtualNode* node = ExplorerTree->AddChild(nullptr);
            *ExplorerTree->GetNodeData<TFolderNode>(node) = std::move(root);
            // Marks the node as expandable without reading the folder. ExplorerTreeInitChildren
            // reads it when the tree asks for the children, so only the top level is listed here.
            ExplorerTree->SetHasChildren(node, true);
        }
    }
    ExplorerTree->EndUpdate();
}

// Fills one level of the tree on demand. The nodes are added here together with their data, so
// ChildCount stays 0 although children appear. Each child is marked expandable unseen; an empty
// folder turns out to have none once it is opened.
void TfrPath::ExplorerTreeInitChildren(TBaseVirtualTree* Sender, TVirtualNode* Node, uint32_t& ChildCount) {
    ChildCount = 0;
    const std::string path = Sender->GetNodeData<TFolderNode>(Node)->Path;
    for (TFolderNode& folder : ListFolders(path)) {
        TVirtualNode* child = Sender->AddChild(Node);
        *Sender->GetNodeData<TFolderNode>(child) = std::move(folder);
        Sender->SetHasChildren(child, true);
    }
}

void TfrPath::ExplorerTreeGetText(TBaseVirtualTree* Sender, TVirtualNode* Node, TColumnIndex, TVSTTextType,
                                  std::string& CellText) {
    CellText = Sender->GetNodeData<TFolderNode>(Node)->Name;
}

void TfrPath::ExplorerTreeGetImageIndex(TBaseVirtualTree* Sender, TVirtualNode* Node, TVTImageKind Kind,
                                        TColumnIndex Column, bool&, int32_t& ImageIndex) {
    // The folder picture belongs to the first column, or to the node itself when the tree has no
    // columns. On each early return, and for other image kinds, ImageIndex keeps the value the
    // tree passed in.
    if (Column > 0) return;
    TdmResources* resources = dmResources();
    if (!resources || !resources->TwSysImageListSmall) return;
    const bool open = Kind == ikSelected || Sender->GetExpanded(Node);
    if (Kind == ikNormal || Kind == ikSelected)
        ImageIndex = resources->TwSysImageListSmall->GetStandardImageIndex(open ? TTwSysImageList::siOpenFolder
                                                                                : TTwSysImageList::siClosedFolder);
}

void TfrPath::ExplorerTreeFocusChanged(TBaseVirtualTree* Sender, TVirtualNode* Node, TColumnIndex) {
    FLastNode = Node;
    std::string path;
    // The path stays empty unless exactly one folder is selected and it still exists, so a folder
    // removed since it was listed clears the edit. ProposeName then does nothing.
    if (Sender->GetSelectedCount() == 1) {
        TVirtualNode* selected = Sender->GetFirstSelected();
        const std::string& folder = Sender->GetNodeData<TFolderNode>(selected)->Path;
        std::error_code ec;
        // The delimiter matters to ProposeName, which drops everything after the last "/": "/a/b/"
        // leads to an image in "/a/b", while "/a/b" would lead to one in "/a".
        if (fs::is_directory(folder, ec)) path = WithDelimiter(folder);
    }
    PathEdit->SetText(path);
    if (chkSaveToDMG->GetChecked()) ProposeName();
}

// Replaces the name part of the path with a free image name and keeps the folder. Calling it again
// on its own result gives the same name as long as no such file has appeared.
void TfrPath::ProposeName() {
    const std::string path = PathEdit->GetText();
    if (path.empty()) return;
    PathEdit->SetText(ProposeImageName(FolderOf(path)));
}

void TfrPath::chkSaveToDMGClick(TComponent*) {
    if (FSettingUp) return;
    const bool checked = chkSaveToDMG->GetChecked();
    if (DiskRadioButton->GetChecked()) {
        // Unticking drops the image name: "/a/b/MacRecovery.dmg" becomes "/a/b/". Empty text is
        // left alone, because WithDelimiter would turn it into the root.
        if (checked) ProposeName();
        else if (!PathEdit->GetText().empty()) PathEdit->SetText(WithDelimiter(FolderOf(PathEdit->GetText())));
    }
    TSettingsIniFile ini(ModuleIniFileName());
    ini.WriteString("SAVETODMG", "Value", checked ? "yes" : "no");
}

void TfrPath::FTCExpLabelLinkClick(TComponent*, int32_t, const std::string&) {
    // The owner may be a different form or none, in which case the default launcher file supplies
    // the link. Every link in the label opens the same page, so the number and text are ignored.
    auto* form = dynamic_cast<TfmCmnMain*>(GetOwner());
    ShellOpen(ReadLauncherLinksFrom(form ? form->LauncherIni() : LauncherIniFile()).RemoteStorageURL);
}

// ---- saving ----

int32_t TfrPath::Ask(const std::string& Text, uint32_t Flags) {
    TApplication* facade = GetApplication();
    return facade->MessageBox(Text, facade->Title, Flags);
}

void TfrPath::Refuse(const std::string& Text, uint32_t Icon) { Ask(Text, MB_OK | Icon); }

void TfrPath::StartButtonClick(TComponent*) {
    // EngineNotAvailable clears the client, so a click that arrives after the session has ended
    // does nothing.
    if (!FClient) return;
    if (DiskRadioButton->GetChecked()) StartToDisk();
    else if (FTCRadioButton->GetChecked()) StartToRemoteStorage();
    else if (FTPRadioButton->GetChecked()) StartToFtp();
}

// Checks run from the folder itself to its volume, the source drive and the limits on names and
// sizes. Refusals end the start; doubtful cases are put to the user. Nothing is saved until
// MoveForward_SaveFiles at the end.
void TfrPath::StartToDisk() {
    const std::string path = PathEdit->GetText();
    if (path.empty()) return Refuse(ChooseDestinationText, MB_ICONINFORMATION);

    // Files go into the folder the path names, typed with or without its
    // last delimiter; an image is a file in the folder before its name.
    const bool image = chkSaveToDMG->GetChecked();
    const std::string folder = image ? FolderOf(path) : FolderOf(WithDelimiter(path));
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        if (Ask("Folder \"" + folder + "\" not exists, create this folder?.", MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
            return;
        // Creates missing parent folders too. Both the error and the result are checked, so a path
        // that still is no folder is refused. The folder remains if a later check refuses the save
        // or the user declines.
        fs::create_directories(folder, ec);
        if (ec || !fs::is_directory(folder, ec)) return Refuse("Cannot create folder \"" + folder + "\"", MB_ICONERROR);
    }

    // The volume of the folder answers for it where the system knows it,
    // else the folder itself.
    TPathVolume volume;
    const bool onVolume = GetVolumeOfPath(folder, volume) && !volume.GUIDName.empty();
    const std::string root = onVolume ? volume.GUIDName : folder;

    // Free space the system does not report (some network folders) is not
    // held against the selection: the saver reports a full disk itself.
    uint64_t available = 0, total = 0, free = 0;
    // The size is known to be positive before the cast, since a negative one would become a huge
    // unsigned number. Space exactly equal to the selection is accepted.
    if (GetDiskFreeSpaceExA(root, &available, &total, &free) && FTotalSize > 0 &&
        available < static_cast<uint64_t>(FTotalSize))
        return Refuse(DiskFullText, MB_ICONERROR);

    // When the volume is unknown these keep zero and an empty name. Encrypted files are then
    // refused, while the FAT check below finds no matching name and is passed over.
    uint32_t maxComponent = 0, flags = 0;
    std::string fsName;
    const bool known = onVolume && GetVolumeInformationA(root, nullptr, nullptr, &maxComponent, &flags, &fsName);
    if (FEncryptedFilesSelected && (!known || !(flags & FILE_SUPPORTS_ENCRYPTION)))
        return Refuse(DiskEncryptedText, MB_ICONERROR);

    // A missing drive list gives -1 as well, so past the next line FDrives is known not to be
    // null.
    const int32_t source = FDrives ? FDrives->GetItemIndexById(FDiskId) : -1;
    if (source < 0) return Refuse(SourceNotFoundText, MB_ICONERROR);

    // Writing onto the volume being recovered overwrites what is still to be
    // read from it: refused. Only a volume that cannot be told is left to
    // the user.
    const int32_t compare = FDrives->ComparePathWithDrive(folder, source);
    if (compare == DRCMP_SAME || compare == DRCMP_INTERSECTION) return Refuse(SourceVolumeText, MB_ICONERROR);
    if (compare != DRCMP_DIFFERENT && Ask(UnknownVolumeText, MB_YESNO | MB_ICONWARNING) != IDYES) return;

    // The longest selected path is added to the folder with its delimiter. The test uses >=
    // because PATH_MAX counts the closing null: with a limit of 1024, a folder of 24 and a path of
    // 1000 ask the question, while 24 and 999 do not. A negative length counts as zero before the
    // cast. An image is left out, since the selected paths do not extend its name on the disk.
    if (!image && WithDelimiter(path).size() + static_cast<size_t>(std::max(0, FMaxPathSelected)) >= PATH_MAX) {
        const std::string text =
            "Path is too long, path for selected destination is limited to " + std::to_string(PATH_MAX) +
            " characters. We suggest using a short path, such as a folder near the root of the device where you wish "
            "to save the data.\r\n\r\nYou may have errors while saving files, Continue anyway?";
        if (Ask(text, MB_YESNO | MB_ICONWARNING) != IDYES) return;
    }

    // exFAT has no 4 GB limit although its name holds "FAT".
    if ((fsName == "FAT" || fsName == "FAT12" || fsName == "FAT16" || fsName == "FAT32") &&
        FMaxFileSizeSelected > FatLargestFile && Ask(FatSizeText, MB_YESNO | MB_ICONWARNING) != IDYES)
        return;

    // The path goes on as it stands in the edit: the file itself for an image, the folder for
    // plain files.
    FClient->MoveForward_SaveFiles(true, false, image ? sdDMG : sdDisk, path);
    // EngineAvailable is what enables the button again, so one click cannot start the same save
    // twice.
    StartButton->SetEnabled(false);
}

void TfrPath::StartToRemoteStorage() {
    // The account state is tested before the space, because the remaining space is meaningful only
    // when the result is 0. A default FAccountInfo with any other code is treated as no
    // information.
    switch (FAccountInfo.GetInfoResult) {
        case 0: break;
        case 40123: return Refuse(ServerExpiredText, MB_ICONERROR);
        case 40122: return Refuse(ServerNoAccountText, MB_ICONERROR);
        default: return Refuse(ServerNoInfoText, MB_ICONERROR);
    }
    // Compares against the last account data received, not a fresh query, so UpdateAccountInfo
    // must be called when the account changes.
    if (FAccountInfo.RemainingDiskSpace < FTotalSize) return Refuse(ServerFullText, MB_ICONERROR);
    if (FEncryptedFilesSelected) return Refuse(ServerEncryptedText, MB_ICONERROR);
    FClient->MoveForward_SaveFiles(false, false, sdFTC, RemoteStorageName);
    StartButton->SetEnabled(false);
}

void TfrPath::StartToFtp() {
    if (FTPEdit->GetText().empty()) return Refuse(ChooseDestinationText, MB_ICONINFORMATION);
    if (FEncryptedFilesSelected) return Refuse(FtpEncryptedText, MB_ICONERROR);
    // The URL is built from the fields, not from the edit, which shows the host alone.
    const std::string url = FtpTargetURL(FFTPHost, FFTPUser, FFTPPassword);
    // Stored before the save starts and under the same section that EngineAvailable reads, so the
    // next session begins with this account.
    StoreFtpSettings(ModuleIniFileName(), FFTPSection, FFTPHost, FFTPUser, FFTPPassword, FFTPPassive);
    FClient->MoveForward_SaveFiles(true, FFTPPassive, sdFTP, url);
    StartButton->SetEnabled(false);
}

void TfrPath::FTPEditSpeedButtonClick(TComponent*) {
    // The dialog works on the fields themselves, and the edit is refreshed only when it is
    // confirmed. Mind the order of the arguments: passive mode comes before the password here, but
    // after it in RetrieveFtpSettings and StoreFtpSettings.
    if (ShowFTPDialog(true, FFTPHost, FFTPUser, FFTPPassive, FFTPPassword)) FTPEdit->SetText(FFTPHost);
}

void TfrPath::BackButtonClick(TComponent*) {
    if (FClient) FClient->MoveBackward();
}

}  // namespace diskmere
