// The module's main window in this process, for its tests: the mode forms
// are made through the plug-in template's class method with a recording
// launcher side, their session files and the launcher's ini file live in a
// temporary module folder, and the session worker runs for real over a
// device map.
#pragma once

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>

#include "PageGrabs.h"
#include "../ui/UITestSupport.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UdmResources.h"
#include "diskmere/UfmFRMain.h"
#include "diskmere/UfmHddMain.h"
#include "diskmere/UfmMacMain.h"
#include "diskmere/UfmPhotoMain.h"
#include "diskmere/UfrHddDrives.h"
#include "diskmere/UfrPartitions.h"
#include "diskmere/UfrPath.h"
#include "diskmere/UfrProgress.h"
#include "diskmere/UfrScan.h"
#include "diskmere/UfrStandIn.h"
#include "engine/EngineTestSupport.h"
#include "platform/Classes.h"
#include "session/QnClient.h"
#include "engine/drives/QnDrivesInterface.h"
#include "ui/Dialogs.h"
#include "ui/ExtCtrls.h"
#include "ui/Grab.h"
#include "ui/WindowApi.h"

namespace diskmeretest {

using namespace diskmere;

// Takes from this thread, and from the threads it starts meanwhile (the
// session worker), the rights that let root write into a read-only folder,
// so that such a folder is read-only for the program too.
class TReadOnlyMeansReadOnly {
public:
    TReadOnlyMeansReadOnly() { Set(false); }
    ~TReadOnlyMeansReadOnly() { Set(true); }

private:
    static void Set(bool On) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0) return;
        const uint32_t rights = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        data[0].effective = On ? data[0].effective | (data[0].permitted & rights) : data[0].effective & ~rights;
        ::syscall(SYS_capset, &header, data);
    }
};

inline std::string GFolder;  // the module folder of the forms made here

// A mode form whose module folder, and launcher ini, are the test's.
template <class TMode>
class TInFolder : public TMode {
public:
    using TMode::TMode;
    std::string ModuleFolder() const override { return GFolder; }
    std::string LauncherIni() const override { return GFolder + "kestrune.ini"; }
    // The form as its destruction begins: every handler stands down.
    void StartDestroying() { this->Destroying(); }
};

template <class TMode>
const TfmBaseFormClass& InFolderClass() {
    static const TCmnMainClassOf<TInFolder<TMode>> formClass;
    return formClass;
}

// The library's class method with the mode forms of the test's folder.
class TInFolderMainClass : public TfmCmnMainClass {
protected:
    const TfmBaseFormClass& ModeClass(int32_t UserData) const override {
        switch (UserData) {
            case 0: return InFolderClass<TfmHddMain>();
            case 1: return InFolderClass<TfmFRMain>();
            case 2: return InFolderClass<TfmPhotoMain>();
            default: return InFolderClass<TfmMacMain>();
        }
    }
};
inline const TInFolderMainClass GInFolderMainClass;

// Steps the loop until Done, at most Tries times a millisecond apart (the
// worker runs on its own thread).
template <class F>
bool StepUntil(F Done, int Tries) {
    for (int i = 0; i < Tries; ++i) {
        Application()->ProcessMessages();
        if (Done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

inline std::string ReadBytes(const std::string& Name) {
    std::ifstream f(Name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The launcher side: a container, the entries table and what the module
// called back, in order.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        GFolder = Dir.Path() + "/";
        Host->SetBounds(0, 0, 900, 700);
        Host->HandleNeeded();
        Container = new TPanel(Host.get());
        Container->SetParent(Host.get());
        Container->SetBounds(0, 0, 800, 600);
        T.EntriesVersion = ENTRIES_VERSION;
        T.ApplicationTitle = Title;
        T.OnPluginRunningStart = {[](void* C) { static_cast<MainWindow*>(C)->Calls.push_back("start"); }, this};
        T.OnPluginRunningEnd = {[](void* C) { static_cast<MainWindow*>(C)->Calls.push_back("end"); }, this};
        T.OnPluginCanConnect = {[](void* C, bool V) {
                                    static_cast<MainWindow*>(C)->Calls.push_back(V ? "canconnect 1" : "canconnect 0");
                                }, this};
        qntest::Settle();
    }
    void TearDown() override {
        Finalize();
        qntest::Settle();
    }
    // Starts the mode form of Class as PluginInitialize does.
    TfmCmnMain* Start(int32_t Mode, TRect R = {0, 0, 799, 599}) {
        EngineAt = -1;
        BaseFormClass = &GInFolderMainClass;
        EXPECT_TRUE(PluginInitialize(Mode, Host->GetHandle(), Container->GetHandle(), &R, &T));
        Form = dynamic_cast<TfmCmnMain*>(FindFormInstance(Container->GetHandle()));
        // Every position with the class of the page shown after it.
        auto inner = Form->GetClient()->OnNewJobPosition;
        Form->GetClient()->OnNewJobPosition = [this, inner](TQnClient* Sender, int32_t P) {
            if (OnPosition) OnPosition(P);
            inner(Sender, P);
            Pages.push_back(std::to_string(P) + " " + PageName());
            Calls.push_back("position " + std::to_string(P));
        };
        // The worker waits for the page's answer once it offers the engine.
        auto available = Form->GetClient()->OnEngineAvalable;
        Form->GetClient()->OnEngineAvalable = [this, available](TQnClient* Sender, int32_t P, TEngine* E) {
            available(Sender, P, E);
            EngineAt = P;
        };
        auto gone = Form->GetClient()->OnEngineIsNotAvalable;
        Form->GetClient()->OnEngineIsNotAvalable = [this, gone](TQnClient* Sender, int32_t P, TEngine* E) {
            EngineAt = -1;
            gone(Sender, P, E);
        };
        return Form;
    }
    void Finalize() {
        if (!Form) return;
        BaseFormClass->PluginFinalize(Container->GetHandle());
        Form = nullptr;
    }
    std::string PageName() const {
        TfrBaseFrame* p = Form ? Form->GetCurrentPage() : nullptr;
        if (!p) return "none";
        if (auto* s = dynamic_cast<TfrStandIn*>(p)) return s->NameLabel->GetCaption();
        if (dynamic_cast<TfrPath*>(p)) return "TfrPath";
        if (auto* d = dynamic_cast<TfrHddDrives*>(p))
            return "TfrHddDrives at " + std::to_string(d->GetClient() ? d->GetClient()->GetJobPosition() : -1);
        if (auto* g = dynamic_cast<TfrProgress*>(p)) return "TfrProgress at " + std::to_string(g->GetJobPosition());
        if (dynamic_cast<TfrScan*>(p)) return "TfrScan at " + std::to_string(Form->GetClient()->GetJobPosition());
        if (dynamic_cast<TfrPartitions*>(p))
            return "TfrPartitions at " + std::to_string(Form->GetClient()->GetJobPosition());
        return "other";
    }
    // Steps the loop until Done (the worker runs on its own thread).
    template <class F>
    bool WaitFor(F Done) { return StepUntil(Done, 30000); }
    // The worker waits at page P.
    bool AtPage(int32_t P) {
        return WaitFor([&] {
            return EngineAt == P && !Pages.empty() && Pages.back().rfind(std::to_string(P) + " ", 0) == 0;
        });
    }
    // Calls from "position P" on.
    std::vector<std::string> CallsAfter(int32_t P) {
        auto at = std::find(Calls.begin(), Calls.end(), "position " + std::to_string(P));
        return at == Calls.end() ? std::vector<std::string>{} : std::vector<std::string>(at + 1, Calls.end());
    }
    // A device map of one 8 MB disk with a FAT partition.
    void MapFatDisk() {
        qntest::RunOrFail("set -e; cd " + qntest::ShellQuote(Dir.Path()) +
                          "; export MTOOLS_SKIP_CHECK=1; truncate -s 8M disk.img;"
                          " printf 'label: dos\\nstart=2048, size=12288, type=6\\n' | sfdisk -q disk.img;"
                          " mkfs.fat -F 12 -C fat.img 6144 >/dev/null; echo hello > a.txt;"
                          " mcopy -i fat.img a.txt ::/A.TXT;"
                          " dd if=fat.img of=disk.img bs=512 seek=2048 conv=notrunc status=none");
        Map = std::make_unique<enginetest::TDeviceMapScope>(
            MapDir, std::vector<std::string>{"drive 0 " + Dir.File("disk.img") + " model=MainDisk serial=M-1"});
    }
    void MapNothing() {
        Map = std::make_unique<enginetest::TDeviceMapScope>(MapDir, std::vector<std::string>{});
    }
    int32_t PhysicalDisk() {
        TDrives& d = *Form->GetClient()->GetEngine()->GetDrives();
        for (int32_t i = 0; i < d.GetCount(); ++i)
            if (d.GetItemType(i) == INDEX_PHYSICAL) return i;
        return -1;
    }

    qntest::TempDir Dir;
    qntest::TempDir MapDir;
    std::unique_ptr<enginetest::TDeviceMapScope> Map;
    char Title[16] = "Host title";
    TPluginEntriesTable T;
    std::unique_ptr<TForm> Host = std::make_unique<TForm>(nullptr);
    TPanel* Container = nullptr;
    TfmCmnMain* Form = nullptr;
    std::vector<std::string> Calls;
    std::vector<std::string> Pages;
    std::function<void(int32_t)> OnPosition;
    int32_t EngineAt = -1;
};

}  // namespace diskmeretest
