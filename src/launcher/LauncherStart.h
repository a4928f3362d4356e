// The launcher's start: one instance at a time, the three preconditions, the
// splash while the update list is fetched, the offer of a newer launcher,
// the merge of the module versions, then the main window and its loop.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/UfmMain.h"
#include "launcher/UfmSplash.h"
#include "platform/SingleInstance.h"

namespace kestrune {

constexpr const char* LauncherMutexName = "TarnwellQuillonadeVeskClient5Mutex";
constexpr const char* LauncherTitle = "Quillonade\u2122";

extern const char* const Winsock2Message;
extern const char* const BrowserVersionMessage;
extern const char* const AdministratorMessage;

// The preconditions as this platform answers them. Sockets are part of the
// system, so the first always passes.
bool Winsock2Available();
// HKEY_LOCAL_MACHINE "Software\Microsoft\Internet Explorer" "Version": empty
// or below "4" fails; a missing key passes.
bool BrowserVersionSufficient();
// Whether the process may read raw disks: effective user root, a member of
// the group that owns the block devices, or a device map (QN_DEVICE_MAP) set.
bool IsAdministrator();
// The same from its parts. DiskGroups: the groups owning the block devices
// found; Groups: the process's effective and supplementary groups.
bool CanReadRawDisks(uid_t EffectiveUser, const std::vector<gid_t>& Groups, const std::vector<gid_t>& DiskGroups,
                     bool DeviceMapSet);

// Starts the launcher's self-update with the new set-up's address, the text
// of its progress window and the name the running launcher holds; true when
// the updater started and this process is to end. Not built yet: false.
bool StartSelfUpdate(const std::string& Url, const std::string& Text, const std::string& MutexName);

// Activation of the running instance: the visible top-level TfmMain whose
// caption begins with CaptionPrefix is restored when minimised and brought
// forward. A main form still hidden counts as found (it shows itself).
bool ActivateMainForm(const std::string& ClassName, const std::string& CaptionPrefix);

class TLauncherStart {
public:
    TLauncherStart();
    ~TLauncherStart();

    // What a test changes; the defaults are the program's.
    std::string InstanceName = LauncherMutexName;
    std::string LauncherFile;
    std::function<bool()> Winsock2Check = Winsock2Available;
    std::function<bool()> BrowserCheck = BrowserVersionSufficient;
    std::function<bool()> AdministratorCheck = IsAdministrator;
    // In place of the splash's own check (tests answer from a timer).
    std::function<void(TfmSplash& Splash)> VersionCheck;
    std::function<bool(const std::string&, const std::string&, const std::string&)> SelfUpdate = StartSelfUpdate;
    // Runs the message loop after showing the main form.
    bool RunLoop = true;

    // Steps 1 to 11; answers the exit code.
    int Run();

    // After Run, for tests and the program's end.
    std::unique_ptr<TSingleInstance> Instance;
    std::unique_ptr<TfmMain> MainForm;
    TfmSplash* Splash = nullptr;  // until it is released
    uint64_t WaitStarted = 0, WaitEnded = 0;  // the UI clock around the wait
    uint8_t CheckState = csChecking;
    bool ListLoaded = false;
    std::string StatusText;  // the splash's status when it closed
    // Frees the main form (its modules finalised).
    void Finish();

private:
    bool Precondition(const std::function<bool()>& Check, const char* Message);
};

}  // namespace kestrune
