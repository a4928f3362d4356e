#include "launcher/HostDialogs.h"
#include "launcher/InnoUpdater.h"
#include "launcher/LauncherStart.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "launcher/LauncherModules.h"
#include "launcher/LauncherSettings.h"
#include "launcher/UdmResources.h"
#include "platform/Environment.h"
#include "platform/Registry.h"
#include "ui/Dialogs.h"
#include "ui/UIClock.h"

namespace kestrune {

const char* const Winsock2Message =
    "Can't load Winsock2.dll. Internet Explorer upgrade probably may solve this problem.";
const char* const BrowserVersionMessage = "Internet Explorer 4.0 or higher required to run Quillonade.";
const char* const AdministratorMessage =
    "Administrative priveiledges are required to launch Quillonade. Please either log off and log back in as "
    "Administrator or have Administrator rights to run Quillonade.";

namespace {

constexpr uint32_t MaxWait = 10000;  // ms of the splash's wait, message time not counted

// The groups that own the block devices of /sys/block.
std::vector<gid_t> DiskGroups() {
    std::vector<gid_t> groups;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block", error)) {
        struct stat st {};
        const std::string device = "/dev/" + entry.path().filename().string();
        if (::stat(device.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) groups.push_back(st.st_gid);
    }
    return groups;
}

std::vector<gid_t> ProcessGroups() {
    std::vector<gid_t> groups{::getegid()};
    const int n = ::getgroups(0, nullptr);
    if (n > 0) {
        std::vector<gid_t> more(static_cast<size_t>(n));
        const int got = ::getgroups(n, more.data());
        if (got > 0) groups.insert(groups.end(), more.begin(), more.begin() + got);
    }
    return groups;
}

}  // namespace

bool Winsock2Available() { return true; }

bool BrowserVersionSufficient() {
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly("Software\\Microsoft\\Internet Explorer")) return true;
    std::string version;
    try {
        version = reg.ReadString("Version");
    } catch (const ERegistryException&) {
        // A value of another type reads as no version.
    }
    return !version.empty() && version[0] >= '4';
}

bool CanReadRawDisks(uid_t EffectiveUser, const std::vector<gid_t>& Groups, const std::vector<gid_t>& DiskGroups,
                     bool DeviceMapSet) {
    if (EffectiveUser == 0 || DeviceMapSet) return true;
    for (gid_t disk : DiskGroups)
        for (gid_t g : Groups)
            if (g == disk && disk != 0) return true;
    return false;
}

bool IsAdministrator() {
    return CanReadRawDisks(::geteuid(), ProcessGroups(), DiskGroups(), !GetEnvironmentVariable("QN_DEVICE_MAP").empty());
}

bool StartSelfUpdate(const std::string& Url, const std::string& Text, const std::string& MutexName) {
    return InnoUpdater::RunSelfUpdate(Url, LauncherSetupSHA256, Text, MutexName);
}

bool ActivateMainForm(const std::string& ClassName, const std::string& CaptionPrefix) {
    if (ClassName != "TfmMain") return false;
    for (int32_t i = 0; i < Screen()->GetFormCount(); ++i) {
        auto* form = dynamic_cast<TfmMain*>(Screen()->GetForm(i));
        if (!form || form->GetParent() || form->GetCaption().rfind(CaptionPrefix, 0) != 0) continue;
        if (!form->GetVisible()) return true;  // still starting: it shows itself
        TApplication* app = form->GetApplication();
        if (app && app->IsMinimized()) app->Restore();
        form->BringToFront();
        return true;
    }
    return false;
}

TLauncherStart::TLauncherStart() : LauncherFile(LauncherFileName()) {}

TLauncherStart::~TLauncherStart() { Finish(); }

void TLauncherStart::Finish() {
    if (Instance) Instance.reset();
    if (Splash) {
        delete Splash;
        Splash = nullptr;
    }
    if (MainForm) {
        if (Application()->GetMainForm() == MainForm.get()) Application()->SetMainForm(nullptr);
        MainForm.reset();
        Application()->ProcessMessages();
    }
}

bool TLauncherStart::Precondition(const std::function<bool()>& Check, const char* Message) {
    if (Check && Check()) return true;
    Application()->MessageBox(Message, LauncherTitle, MB_OK | MB_ICONERROR);
    return false;
}

int TLauncherStart::Run() {
    // 1. One instance: a later start asks the running one to come forward.
    Instance = std::make_unique<TSingleInstance>(InstanceName);
    if (Instance->AlreadyExists()) {
        Instance->RequestActivation("TfmMain", LauncherTitle);
        return 0;
    }

    // 2 to 4. The preconditions; their boxes need the application.
    Application()->Initialize();
    if (!Precondition(Winsock2Check, Winsock2Message) || !Precondition(BrowserCheck, BrowserVersionMessage) ||
        !Precondition(AdministratorCheck, AdministratorMessage))
        return 1;

    // 5. The application, its main form not shown until the end.
    TApplication* app = Application();
    app->Title = LauncherTitle;
    const uint64_t t0 = UIGetTickCount();
    const std::string iniFile = LauncherIniFileName(LauncherFile);
    ReadLauncherLinks(iniFile);
    // The connection log goes to the support address of the settings.
    HostDialogsSettings().SupportMailAddress = LauncherLinks().SupportMail;
    ReadInstalledModules(true, LauncherFile);

    // 6. The main form, the splash, the data module.
    MainForm = std::make_unique<TfmMain>(nullptr);
    MainForm->frMain->IniFileName = iniFile;
    // The version button reads what the check of the update list found.
    MainForm->frMain->VersionCheck = [] {
        return TVersionCheckState{CheckFinished, UpToDate, VersionText, LauncherSetupUrl};
    };
    app->SetMainForm(MainForm.get());
    Instance->Listen(ActivateMainForm);
    Splash = new TfmSplash(nullptr);
    Splash->IniFileName = iniFile;
    Splash->Show();
    Splash->Repaint();
    app->ProcessMessages();
    dmResources();

    // 7. The update list.
    if (VersionCheck)
        VersionCheck(*Splash);
    else
        Splash->StartVersionCheck();

    // 8. Until the splash may close, or ten seconds have passed that were
    // not spent inside message handlers.
    WaitStarted = UIGetTickCount();
    uint64_t inMessages = 0;
    for (;;) {
        const uint64_t before = UIGetTickCount();
        app->ProcessMessages();
        inMessages += UIGetTickCount() - before;
        if (Splash->CloseQuery()) break;
        UISleep(10);
        if (UIGetTickCount() - t0 - inMessages > MaxWait) break;
    }
    WaitEnded = UIGetTickCount();
    // A list that has not come by now is not waited for any more.
    TDownloadDocThread::CancelAll();
    CheckState = Splash->CheckState;
    ListLoaded = Splash->ListLoaded;
    StatusText = Splash->StatusLabel->GetCaption();

    // 9. A newer launcher.
    if (Splash->NewVersion) {
        const std::string question = "A Newer version is available (version " + Splash->NewVersionText +
                                     "). Would you like to install this free upgrade now?";
        if (app->MessageBox(question, "Information", MB_YESNO | MB_ICONQUESTION) == IDYES) {
            Splash->Hide();
            if (SelfUpdate &&
                SelfUpdate(LauncherSetupUrl, "Downloading Quillonade\u2122 Client\r\nversion " + Splash->NewVersionText,
                           LauncherMutexName))
                return 0;
        }
    }

    // 10. The module versions of the list.
    if (Splash->ListLoaded) MergeUpdateList(Splash->UpdateList);

    // 11. The main form and the loop.
    Splash->Hide();
    MainForm->Show();
    Splash->Release();
    Splash = nullptr;
    if (RunLoop) app->Run();
    return 0;
}

}  // namespace kestrune
