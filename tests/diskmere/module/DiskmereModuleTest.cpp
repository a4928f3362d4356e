/*
 * Runs the module library inside the launcher's container and checks what a user of the launcher
 * would meet: the form chosen by the start mode, the session files, the server host and the
 * connection window. The fixture puts a copy of the library in a temporary folder and points entry
 * 0 of the global modules table at it, so LoadModule(0) loads that copy. The containers report to
 * the tests through their event handlers, which write to a log. Loading finishes through messages,
 * so tests that depend on the start-up events pump the queue until two entries have arrived.
 */
#include <gtest/gtest.h>

#include <cxxabi.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "../../launcher/dialogs/DialogsTestSupport.h"
#include "../../rdr/QnTestServer.h"
#include "diskmere/UfmCmnMain.h"
#include "launcher/HostDialogEvents.h"
#include "launcher/UfmConnection.h"
#include "modulecommon/QnModulesCommon.h"
#include "ui/Grab.h"
#include "engine/base/QnUtils.h"
#include "launcher/LauncherModules.h"
#include "launcher/QnModuleContainer.h"
#include "platform/Environment.h"
#include "platform/Classes.h"
#include "platform/IniFiles.h"
#include "platform/Modules.h"
#include "session/QnClientJobFile.h"
#include "support/TestSupport.h"
#include "ui/Forms.h"

namespace {

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison rather than an exception.
std::string ReadBytes(const std::string& Name) {
    std::ifstream f(Name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Replaces what the file held. The stream is a temporary and closes at the end of the statement,
// so the bytes are on disk before the module is loaded.
void WriteBytes(const std::string& Name, const std::string& Bytes) { std::ofstream(Name, std::ios::binary) << Bytes; }

// A real session file header at Position.
std::string SessionHeader(int32_t Position, int32_t SessionId) {
    TMemoryStream s;
    WriteJobFileHeader(s, Position, "Disk 0", SessionId);
    return std::string(s.Bytes().begin(), s.Bytes().end());
}

// The demangled name comes from malloc and must go back through free; when demangling fails the
// pointer is null, which free accepts, and the raw name is returned. The caller must test the
// object first, because typeid(*form) is evaluated before the null check here.
std::string TypeName(const void* Object, const std::type_info& Info) {
    if (!Object) return "none";
    int status = 0;
    char* name = abi::__cxa_demangle(Info.name(), nullptr, nullptr, &status);
    std::string result = status == 0 ? name : Info.name();
    std::free(name);
    return result;
}

class DiskmereModule : public ::testing::Test {
protected:
    void SetUp() override {
        // The table is global to the program, so the entry is put back in TearDown for the tests
        // that follow.
        Saved = ModulesTable[0];
        std::filesystem::copy_file(QN_DISKMERE, Dir.File("diskmere.so"));
        ModulesTable[0].FileName = Dir.File("diskmere.so");
        // The library stays mapped to the end, so that what its start-up
        // made is still seen when the leaks are counted.
        LoadLibrary(ModulesTable[0].FileName.c_str());
        // The map is an empty file, so it names no device and the results do not depend on one
        // being listed. The variable has to be set before a container loads the module.
        std::ofstream(MapDir.File("devices.map")).close();
        setenv("QN_DEVICE_MAP", MapDir.File("devices.map").c_str(), 1);
        Host->SetBounds(0, 0, 900, 700);
        Host->HandleNeeded();
    }
    void TearDown() override {
        // The host goes first: it owns the containers, so one left behind by a failed ASSERT is
        // destroyed here, while the library's folder still exists.
        Host.reset();
        ModulesTable[0] = Saved;
        unsetenv("QN_DEVICE_MAP");
    }
    // The handlers keep the pointer, so Log must live for as long as the container can raise
    // events. Without a log the two events stay unhandled.
    TQnModuleContainer* NewContainer(std::vector<std::string>* Log = nullptr) {
        auto* c = new TQnModuleContainer(Host.get());
        c->SetParent(Host.get());
        c->SetBounds(0, 0, 800, 600);
        if (Log) {
            c->OnPluginRunningEnd = [Log] { Log->push_back("end"); };
            c->OnPluginCanConnect = [Log](bool V) { Log->push_back(V ? "canconnect 1" : "canconnect 0"); };
        }
        return c;
    }
    // The module's form inside Container.
    static TForm* ModuleForm(TQnModuleContainer* Container) {
        // Looks through the screen's list by window handle: the module's form is the one whose
        // parent window is the container's. Gives null when no form sits there.
        for (int32_t i = 0; i < Screen()->GetFormCount(); ++i)
            if (Screen()->GetForm(i)->GetParentWindow() == Container->GetContainerHandle()) return Screen()->GetForm(i);
        return nullptr;
    }
    template <class F>
    static bool WaitFor(F Done) {
        // Messages are handled before the condition is tested, so events already queued count in
        // the first round. With a sleep of at least 1 ms a round, giving up takes 30 seconds or
        // more.
        for (int i = 0; i < 30000; ++i) {
            Application()->ProcessMessages();
            if (Done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    TModuleInfo Saved;
    qntest::TempDir Dir;
    qntest::TempDir MapDir;
    std::unique_ptr<TForm> Host = std::make_unique<TForm>(nullptr);
};

TEST_F(DiskmereModule, TheStartModeChoosesTheForm) {
    // The launcher reads the library's version without loading it.
    EXPECT_EQ(GetAppVersion(Dir.File("diskmere.so")), "5.1.0.0");
    struct TRow {
        int32_t Mode;
        const char* Form;
        const char* Temp;
    };
    // Mode 7 shares its form and temp file with mode 3, which shows that a number above 3 still
    // opens a form.
    for (TRow row : {TRow{0, "diskmere::TfmHddMain", "temp.qnb"}, TRow{1, "diskmere::TfmFRMain", "frtemp.qnb"},
                     TRow{2, "diskmere::TfmPhotoMain", "phtemp.qnb"}, TRow{3, "diskmere::TfmMacMain", "mctemp.qnb"},
                     TRow{7, "diskmere::TfmMacMain", "mctemp.qnb"}}) {
        ModulesTable[0].Mode = row.Mode;
        std::vector<std::string> log;
        TQnModuleContainer* c = NewContainer(&log);
        ASSERT_TRUE(c->LoadModule(0)) << row.Mode;
        TForm* form = ModuleForm(c);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(TypeName(form, typeid(*form)), row.Form);
        // The form is one pixel larger each way than the container's 800 by 600.
        EXPECT_EQ(form->GetBoundsRect(), (TRect{0, 0, 801, 601}));
        // The session of this run is kept in the library's folder.
        EXPECT_TRUE(WaitFor([&] { return log.size() >= 2; })) << row.Mode;
        EXPECT_EQ(log, (std::vector<std::string>{"end", "canconnect 1"}));
        EXPECT_TRUE(std::filesystem::exists(Dir.File(row.Temp))) << row.Temp;
        delete c;
        // Removal succeeds only if the file outlived the container. It also clears the folder, so
        // that mode 7 cannot pass on the mctemp.qnb left by mode 3.
        EXPECT_TRUE(std::filesystem::remove(Dir.File(row.Temp)));
    }
}

// The session files of the module folder at start: a session past the scan
// becomes the last one; the new run always writes a fresh temp file.
TEST_F(DiskmereModule, SessionFilesAtStart) {
    const std::string oldLast = SessionHeader(15, 4);
    std::string random27;
    // Fixed bytes that look random, so a failure can be repeated: 11, 48, 85 and so on, wrapping
    // at 256, so that the eighth is 270 - 256 = 14.
    for (int i = 0; i < 27; ++i) random27 += char(i * 37 + 11);
    struct TRow {
        const char* Name;
        std::string Temp;  // empty: no temp file
        bool Kept;
    };
    // Position 8 is the one row whose session is kept; 7, just below it, and 21 leave last.qnb
    // alone, as do a file without a proper header and no file at all.
    for (const TRow& row : {TRow{"at 8", SessionHeader(8, 7), true}, TRow{"at 7", SessionHeader(7, 7), false},
                            TRow{"at 21", SessionHeader(21, 7), false}, TRow{"random", random27, false},
                            TRow{"none", "", false}}) {
        // The row before left its own temp file here, which would spoil the row that needs none.
        std::filesystem::remove(Dir.File("temp.qnb"));
        WriteBytes(Dir.File("last.qnb"), oldLast);
        if (!row.Temp.empty()) WriteBytes(Dir.File("temp.qnb"), row.Temp);
        std::vector<std::string> log;
        TQnModuleContainer* c = NewContainer(&log);
        ASSERT_TRUE(c->LoadModule(0)) << row.Name;
        // At the drives page the new session has been saved.
        ASSERT_TRUE(WaitFor([&] { return log.size() >= 2; })) << row.Name;
        // Whole contents are compared: a kept session must arrive in last.qnb byte for byte,
        // otherwise the old one must be untouched.
        EXPECT_EQ(ReadBytes(Dir.File("last.qnb")), row.Kept ? row.Temp : oldLast) << row.Name;
        int32_t id = -1, position = -1;
        std::string description;
        EXPECT_TRUE(ReadJobFileInfo(Dir.File("temp.qnb"), id, position, description)) << row.Name;
        // A readable header alone could be the planted one, so the bytes must differ as well.
        EXPECT_NE(ReadBytes(Dir.File("temp.qnb")), row.Temp) << row.Name;
        delete c;
    }
}

// The server host comes from the launcher's ini file beside the program.
TEST_F(DiskmereModule, ServerHostFromTheLauncherIni) {
    const std::string ini = GetProgramFileName() + ".ini";
    std::filesystem::remove(ini);  // left by an earlier run that did not finish
    for (const char* host : {"", "recovery.example.net"}) {
        // The empty host runs first and writes no file, so the default is tested with no ini
        // present.
        if (*host) std::ofstream(ini) << "[USER]\n4=" << host << "\n";
        TQnModuleContainer* c = NewContainer();
        ASSERT_TRUE(c->LoadModule(0));
        // A null form stays null through the cast, so the check below still catches it.
        auto* form = static_cast<diskmere::TfmCmnMain*>(ModuleForm(c));
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->GetConnection()->GetHost(), *host ? host : DefaultServerHost);
        EXPECT_EQ(form->GetConnection()->GetPort(), 443);
        delete c;
    }
    std::filesystem::remove(ini);
}

// The launcher's connect command with the launcher's own connection window:
// it shows the module's steps and closes as connected once the module is
// registered; a connection the server ends before the authentication turns
// it into the error view, whose Cancel ends the attempt.
TEST_F(DiskmereModule, ConnectingThroughTheLaunchersConnectionWindow) {
    if (!qntest::HavePythonCodec()) GTEST_SKIP() << "needs python3-pycryptodome";
    const std::string ini = GetProgramFileName() + ".ini";
    std::filesystem::remove(ini);
    for (bool endEarly : {false, true}) {
        SCOPED_TRACE(endEarly);
        // The first piece leaves the JSON object open; the second closes it, with or without the
        // extra field.
        qntest::TServer server(std::string(R"({"user": "alice", "email": "alice@example.org", "password": "s3cret")") +
                               (endEarly ? R"(, "end_before_auth": true})" : "}"));
        std::vector<std::string> log;
        TQnModuleContainer* c = NewContainer(&log);
        // This must come before the assignments below: two handlers are then replaced, and two are
        // wrapped around the launcher's own.
        kestrune::SetHostDialogEvents(*c);
        c->OnPluginGetLastConnectionProperties = [&](TConnectionProperties& P) {
            P.Host = "127.0.0.1";
            P.Port = server.Port();
            P.UserName = "alice";
            P.UserEmail = "alice@example.org";
            P.UserPassword = "s3cret";
            P.UseCompression = true;
            P.PROXYVersion = HTTP_PROXY;
            P.BranchId = 1;
            P.SavePassword = true;
            return true;
        };
        c->OnPluginSuccessfullyConnected = [&](TConnectionProperties& P) {
            log.push_back("notify " + P.UserName + (P.SavePassword ? " save" : " nosave"));
            return true;
        };
        // The wrapper calls this copy; calling the member from inside would call the wrapper
        // itself without end.
        auto showMsg = c->OnPluginShowConnectionMsg;
        c->OnPluginShowConnectionMsg = [&, showMsg](const std::string& Text) {
            showMsg(Text);
            kestrune::TfmConnection* window = kestrune::ConnectionWindow();
            ASSERT_NE(window, nullptr);
            ASSERT_NE(window->Progress(), nullptr);
            EXPECT_EQ(window->Progress()->lblStatus->GetCaption(), "Connecting to session ...");
            if (const char* dir = std::getenv("QN_UI_GRABS"))
                GrabControlToPNG(window, std::string(dir) + "/module-connecting.png");
            const TGrabbedImage picture = GrabControl(window);
            const uint32_t argb = picture.Pixel(4, window->GetClientHeight() - 4);
            EXPECT_EQ(argb & 0xFFFFFF, 0xE9EEF6u);
            // Logged last, because a failed ASSERT leaves just this lambda; the entry is then
            // missing and the comparison after ConnectNow fails too.
            log.push_back("msg " + Text);
        };
        auto showError = c->OnPluginConnectionError;
        c->OnPluginConnectionError = [&, showError](int32_t Code, const std::string& Text) {
            log.push_back("error " + std::to_string(Code));
            const bool shown = showError(Code, Text);
            // The checks and the click are handed on so that this handler can return the
            // launcher's answer. The lambda captures nothing and asks for the window again, as the
            // locals here may be gone when it runs.
            dialogstest::Later([] {
                kestrune::TfmConnection* window = kestrune::ConnectionWindow();
                ASSERT_NE(window, nullptr);
                ASSERT_NE(window->Error(), nullptr);
                EXPECT_EQ(window->Error()->lblStatus->GetCaption(), "Connection lost (40035)");
                if (const char* dir = std::getenv("QN_UI_GRABS"))
                    GrabControlToPNG(window, std::string(dir) + "/module-connection-error.png");
                ClickControl(window->Error()->btnCancel, 10, 10);
            });
            return shown;
        };
        ASSERT_TRUE(c->LoadModule(0));
        ASSERT_TRUE(WaitFor([&] { return log.size() >= 2; }));
        // Drops the two start-up entries, so the log holds only what the connection attempt adds.
        log.clear();
        c->ConnectNow();
        // The window must already be gone when ConnectNow returns, so the results are checked
        // without waiting.
        EXPECT_EQ(kestrune::ConnectionWindow(), nullptr);
        auto* form = static_cast<diskmere::TfmCmnMain*>(ModuleForm(c));
        ASSERT_NE(form, nullptr);
        if (endEarly) {
            // No message and no notification come before the error, and the module then reports
            // that it can connect again.
            EXPECT_EQ(log, (std::vector<std::string>{"error 40035", "canconnect 1"}));
            EXPECT_FALSE(form->GetConnection()->GetActive());
            // The log of the attempt is in the launcher's ini file.
            EXPECT_FALSE(TMemIniFile(ini).ReadString("CLOG", "1", "").empty());
        } else {
            EXPECT_EQ(log, (std::vector<std::string>{"notify alice save", "msg Connecting to session ..."}));
            EXPECT_TRUE(c->Running);
            EXPECT_TRUE(form->GetConnection()->GetClientConnected());
        }
        // After a successful run the form still holds its connection, so the container goes before
        // the server is asked whether it ended.
        delete c;
        EXPECT_TRUE(server.Ended());
    }
    std::filesystem::remove(ini);
}

}  // namespace
