// The destination page: where the selected files go (a folder, or a DMG
// image in the Mac mode; the remote storage on the server; an FTP server),
// the checks of that choice against the selection, and the hand-over of the
// choice to the session.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "controls/TwButton.h"
#include "diskmere/UfrBaseFrame.h"
#include "engine/drives/QnDrivesInterface.h"
#include "rdr/QnCommonClientConnection.h"
#include "ui/Buttons.h"
#include "ui/ExtCtrls.h"
#include "ui/HTMLLabel.h"
#include "ui/LinkLabel.h"
#include "ui/StdCtrls.h"
#include "ui/VirtualTrees.h"

class TDrives;
class TEngine;
class TQnClient;

namespace diskmere {

// The module's own ini file: "diskmere.ini" in the folder of the module
// library. SetModuleIniFileName replaces it (empty restores it) and answers
// the name it replaced; tests point it into a folder of their own.
std::string ModuleIniFileName();
std::string SetModuleIniFileName(const std::string& Name);

// The message the page posts to itself to lay its panels out again.
constexpr uint32_t WM_PATH_RELAYOUT = 1025;

// The first of "MacRecovery.dmg", "MacRecovery1.dmg", ... in Folder (with or
// without a trailing "/") that names neither a file nor a folder; the
// answer is Folder with a "/" and that name.
std::string ProposeImageName(const std::string& Folder);
// The address the FTP destination is handed over as: with a user name and
// a host beginning with "ftp://" (in any case) the user and password are
// put in front of the host, encoded; otherwise the host as it stands.
std::string FtpTargetURL(const std::string& Host, const std::string& User, const std::string& Password);

// One folder of the folder tree.
struct TFolderNode {
    std::string Name;
    std::string Path;  // absolute, without a trailing "/" (except the root)
};
// The folders the tree shows under Path: folders only, sorted by name,
// without names that begin with "." and without symbolic links; none when
// Path cannot be read.
std::vector<TFolderNode> ListFolders(const std::string& Path);
// The roots of the tree: the user's home folder, the file-system root and
// the mount points of the mounted volumes, each once.
std::vector<TFolderNode> FolderTreeRoots();

class TfrPath : public TfrBaseFrame {
public:
    explicit TfrPath(TComponent* AOwner);
    ~TfrPath() override;

    // The right panel.
    TPanel* RightPanel;
    TLabel* TopHintLabel;
    TTwButton* StartButton;
    TCheckBox* SkipSavedCheckBox;
    TLabel* Label1;
    TCheckBox* chkSaveToDMG;
    TTwButton* BackButton;
    // The main panel.
    TPanel* MainPanel;
    TPanel* InfoPanel;
    THTMLLabel* TotalInfoLabel;
    TPanel* DiskPanel;
    TRadioButton* DiskRadioButton;
    TLabel* PathLabel;
    TEdit* PathEdit;
    TVirtualStringTree* ExplorerTree;
    TPanel* FTCPanel;
    TRadioButton* FTCRadioButton;
    TLabel* FTCHintLabel;
    TLinkLabel* FTCExpLabel;
    TPanel* FTPPanel;
    TRadioButton* FTPRadioButton;
    TLabel* FTPHintLabel;
    TLabel* FTPHostLabel;
    TEdit* FTPEdit;
    TSpeedButton* FTPEditSpeedButton;

    // Binds the page to the session; the client must outlive the page.
    void AttachClient(TQnClient* Client, const TFTCAccountInfo& AccountInfo, const std::string& FTPSection);
    void UpdateAccountInfo(const TFTCAccountInfo& AccountInfo);
    void EngineAvailable(int32_t JobPosition, TEngine* Engine) override;
    void EngineNotAvailable() override;

    TQnClient* GetClient() const { return FClient; }
    const TFTCAccountInfo& GetAccountInfo() const { return FAccountInfo; }
    const std::string& GetFTPSection() const { return FFTPSection; }
    int64_t GetTotalSize() const { return FTotalSize; }
    uint32_t GetTotalCount() const { return FTotalCount; }
    bool GetTreeActive() const { return FTreeActive; }
    bool GetPanelExpanded(const TPanel* Panel) const;

    void StartButtonClick(TComponent* Sender);
    void BackButtonClick(TComponent* Sender);
    void FrameResize(TComponent* Sender);
    // Lays the destination panels out for the one chosen.
    void LayoutPanels();

protected:
    void WndProc(TMessage& Message) override;

private:
    void ChooseDestination(TRadioButton* Button);
    void SetTreeActive(bool Value);
    void ExplorerTreeInitChildren(TBaseVirtualTree* Sender, TVirtualNode* Node, uint32_t& ChildCount);
    void ExplorerTreeFocusChanged(TBaseVirtualTree* Sender, TVirtualNode* Node, TColumnIndex Column);
    void ExplorerTreeGetText(TBaseVirtualTree* Sender, TVirtualNode* Node, TColumnIndex Column,
                             TVSTTextType TextType, std::string& CellText);
    void ExplorerTreeGetImageIndex(TBaseVirtualTree* Sender, TVirtualNode* Node, TVTImageKind Kind,
                                   TColumnIndex Column, bool& Ghosted, int32_t& ImageIndex);
    void chkSaveToDMGClick(TComponent* Sender);
    void FTCExpLabelLinkClick(TComponent* Sender, int32_t LinkNumber, const std::string& LinkText);
    void ProposeName();
    void StartToDisk();
    void StartToRemoteStorage();
    void StartToFtp();
    int32_t Ask(const std::string& Text, uint32_t Flags);
    void Refuse(const std::string& Text, uint32_t Icon);
    TPanel* PanelOf(TRadioButton* Button) const;

    TQnClient* FClient = nullptr;
    TDrives* FDrives = nullptr;
    TItemID FDiskId{};
    int32_t FMaxPathSelected = 0;
    int64_t FMaxFileSizeSelected = 0;
    bool FEncryptedFilesSelected = false;
    int64_t FTotalSize = -1;
    uint32_t FTotalCount = 0;
    std::string FFTPHost;
    std::string FFTPUser;
    std::string FFTPPassword;
    bool FFTPPassive = false;
    std::string FFTPSection;
    TFTCAccountInfo FAccountInfo;
    TVirtualNode* FLastNode = nullptr;
    bool FTreeActive = false;
    bool FSettingUp = false;
    bool FDiskExpanded = true;
    bool FFTCExpanded = true;
    bool FFTPExpanded = true;
};

}  // namespace diskmere
