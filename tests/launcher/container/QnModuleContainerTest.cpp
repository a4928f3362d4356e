/*
 * Runs the launcher's module container against a real test library loaded from disk. The fixture
 * points row 0 of the global module table at that library, and LoadModule(0) then loads it and
 * builds its form inside the container's window. Tests look into the module through functions it
 * exports, and check the order of its life through a log file whose path it gets from the
 * environment. A second fixture also shows the host and loads the module, for tests of focus,
 * keys, hints and idle work. Application hooks and window procedures that a test replaces are
 * global or outlive its locals, so each test puts them back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include <unistd.h>

#include "launcher/LauncherModules.h"
#include "launcher/QnModuleContainer.h"
#include "launcher/UfrModuleContainer.h"
#include "modulecommon/QnModulesCommon.h"
#include "platform/Modules.h"
#include "ui/Forms.h"
#include "ui/ActnList.h"
#include "ui/Grab.h"
#include "ui/Input.h"
#include "ui/StdCtrls.h"

namespace {

// Returns the whole log, or an empty string when the file cannot be opened.
std::string ReadLog(const std::string& Name) {
    std::ifstream f(Name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A host form with a launcher edit before and after a container.
class ModuleContainer : public ::testing::Test {
protected:
    void SetUp() override {
        Saved = ModulesTable[0];
        // LoadModule(0) takes the library's path from this row, so a test can swap the library by
        // changing FileName.
        ModulesTable[0].FileName = QN_TESTMODULE;
        Host->SetBounds(0, 0, 900, 700);
        Host->HandleNeeded();
        // The order of creation matters: the container lies between the two edits in Tab order, so
        // Tab leaving the module forwards reaches After and backwards reaches Before.
        Before = Add<TEdit>(0, 0, 100, 24);
        Container = Add<TQnModuleContainer>(0, 30, 800, 600);
        After = Add<TEdit>(0, 640, 100, 24);
        // The process id keeps test processes that run side by side out of each other's log.
        LogName = ::testing::TempDir() + "testmodule-" + std::to_string(getpid()) + ".log";
        // Tests in one process share the name, so lines from an earlier test have to go before
        // this one starts.
        std::remove(LogName.c_str());
        // Has to be set before a test loads the module, which finds its log through this variable.
        setenv("QN_TESTMODULE_LOG", LogName.c_str(), 1);
    }
    void TearDown() override {
        // The host owns the container, so a module still loaded is unloaded here, while the table
        // row and the log variable are still in place.
        Host.reset();
        ModulesTable[0] = Saved;
        unsetenv("QN_TESTMODULE_LOG");
    }
    template <class T>
    T* Add(int32_t L, int32_t T_, int32_t W, int32_t H) {
        // The host owns the new control and frees it; tests delete one themselves only when they
        // need it gone early.
        auto* c = new T(Host.get());
        c->SetParent(Host.get());
        c->SetBounds(L, T_, W, H);
        c->TabStop = true;
        return c;
    }
    template <typename F>
    F Export(const char* Name) {
        // Works only while Container has a module loaded. The cast checks nothing, so F must match
        // the exported function's signature exactly.
        return reinterpret_cast<F>(GetProcAddress(Container->GetLibraryHandle(), Name));
    }
    // The module finds its form by the container's window, so the answer depends on which
    // container asks.
    TForm* ModuleForm() { return Export<TForm* (*)(HWND)>("TestForm")(Container->GetContainerHandle()); }

    TModuleInfo Saved;
    std::string LogName;
    std::unique_ptr<TForm> Host = std::make_unique<TForm>(nullptr);
    TEdit* Before = nullptr;
    TQnModuleContainer* Container = nullptr;
    TEdit* After = nullptr;
};

TEST_F(ModuleContainer, LoadsOnceAndUnloads) {
    ASSERT_TRUE(Container->LoadModule(0));
    HMODULE library = Container->GetLibraryHandle();
    TForm* form = ModuleForm();
    ASSERT_NE(form, nullptr);
    // The form reaches one pixel past the container on the right and at the bottom: 800 by 600
    // gives 801 by 601.
    EXPECT_EQ(form->GetBoundsRect(), (TRect{0, 0, 801, 601}));
    // A second load into a filled container is refused and leaves the loaded library and its form
    // alone.
    EXPECT_FALSE(Container->LoadModule(0));
    EXPECT_EQ(Container->GetLibraryHandle(), library);
    EXPECT_EQ(ModuleForm(), form);
    Container->UnloadModule();
    EXPECT_FALSE(Container->IsModuleLoaded());
    // The form is finalized before the library is unloaded; the reverse order would call into code
    // that is gone.
    EXPECT_EQ(ReadLog(LogName), "initialize\nfinalize\nunload\n");
}

TEST_F(ModuleContainer, RefusedOrIncompleteLibrariesAreNotKept) {
    // Scripting survives from load to load only while the library stays; a
    // second container keeps it loaded.
    auto* keeper = Add<TQnModuleContainer>(0, 0, 10, 10);
    ASSERT_TRUE(keeper->LoadModule(0));
    // Fetched through the keeper, because Container has no library yet. Both containers share one
    // copy of the library, so the switch set here also affects Container's load.
    auto refuse = reinterpret_cast<void (*)(bool)>(GetProcAddress(keeper->GetLibraryHandle(), "TestRefuseInit"));
    refuse(true);
    EXPECT_FALSE(Container->LoadModule(0));
    EXPECT_EQ(Container->GetLibraryHandle(), nullptr);
    refuse(false);
    delete keeper;
    // The refused load is initialized and then finalized as well, which gives the second and third
    // lines. The last finalize and the unload come from deleting the keeper.
    EXPECT_EQ(ReadLog(LogName), "initialize\ninitialize\nfinalize\nfinalize\nunload\n");

    ModulesTable[0].FileName = QN_TESTMODULE_NOFINALIZE;
    EXPECT_FALSE(Container->LoadModule(0));
    EXPECT_EQ(Container->GetLibraryHandle(), nullptr);
    // An empty name, a bare file name and an absolute path to nothing are all refused; the bare
    // name must not be looked up elsewhere.
    for (const char* name : {"", "testmodule.so", "/nonexistent/testmodule.so"}) {
        ModulesTable[0].FileName = name;
        EXPECT_FALSE(Container->LoadModule(0)) << name;
    }
    // One index below the table and one just past its end.
    EXPECT_FALSE(Container->LoadModule(-1));
    EXPECT_FALSE(Container->LoadModule(int32_t(ModulesTable.size())));
    EXPECT_TRUE(QnModuleContainer::PluginAtoms().empty());
}

TEST_F(ModuleContainer, OperationsWithoutAModuleAreNeutral) {
    bool canClose = true;
    // False here means no module answered, and canClose keeps the caller's value.
    EXPECT_FALSE(Container->CloseQuery(canClose));
    EXPECT_TRUE(canClose);
    TWMKey key;
    EXPECT_FALSE(Container->IsShortCut(key));
    // These calls return nothing to check; the test is that they do no harm without a module.
    Container->ApplicationIdle();
    Container->ConnectNow();
    Container->ChangeMainWindow(nullptr);
    Container->UnloadModule();
    // In Win32 terms 7 is 1 + 2 + 4: the container asks for arrow keys, Tab and all other keys
    // even when empty.
    EXPECT_EQ(Container->Perform(WM_GETDLGCODE, 0, 0), 7);
}

TEST_F(ModuleContainer, ManyRoundsLeaveNothingBehind) {
    for (int round = 0; round < 50; ++round) {
        ASSERT_TRUE(Container->LoadModule(0)) << round;
        auto control = Export<TWinControl* (*)(HWND, int)>("TestControl");
        // The key stays queued while the module is unloaded, so ProcessMessages below meets a
        // message for a window that no longer exists. Each of the 50 rounds repeats this.
        PostMessage(control(Container->GetContainerHandle(), 0)->GetHandle(), WM_KEYDOWN, 'A', 0);
        Container->UnloadModule();
        Application()->ProcessMessages();
    }
    EXPECT_TRUE(QnModuleContainer::PluginAtoms().empty());
}

TEST_F(ModuleContainer, MessagesPostedToAModuleControlAreDroppedWithTheModule) {
    // The launcher's key routing runs on every queued message, as in the launcher.
    Application()->OnMessage = QnModuleContainer::RoutePluginKeyMessage;
    // Looks the control up on every call, since its window belongs to the module currently loaded.
    auto post = [&] {
        auto control = Export<TWinControl* (*)(HWND, int)>("TestControl");
        HWND edit = control(Container->GetContainerHandle(), 0)->GetHandle();
        EXPECT_TRUE(PostMessage(edit, WM_USER + 7, 0, 0));
        EXPECT_TRUE(PostMessage(edit, WM_KEYDOWN, 'A', 0));
    };
    ASSERT_TRUE(Container->LoadModule(0));
    post();
    Application()->ProcessMessages();
    // The first round proves that both messages do arrive, so their absence after the unload below
    // means they were dropped.
    EXPECT_EQ(ReadLog(LogName), "initialize\nposted\nkey\n");

    post();
    Container->UnloadModule();
    Application()->ProcessMessages();
    // The hook belongs to the global application and would stay active in later tests.
    Application()->OnMessage = nullptr;
    EXPECT_EQ(ReadLog(LogName), "initialize\nposted\nkey\nfinalize\nunload\n");
}

TEST_F(ModuleContainer, TwoContainersOfOneLibraryEachReachOnlyTheirOwnForm) {
    auto* second = Add<TQnModuleContainer>(100, 30, 300, 200);
    ASSERT_TRUE(Container->LoadModule(0));
    ASSERT_TRUE(second->LoadModule(0));
    EXPECT_EQ(second->GetLibraryHandle(), Container->GetLibraryHandle());
    auto formOf = [&](TQnModuleContainer* C) {
        // The function comes from Container's library whichever container is asked about. That
        // works because both hold the same library, and only while Container's module is loaded.
        return Export<TForm* (*)(HWND)>("TestForm")(C->GetContainerHandle());
    };
    TForm* first = formOf(Container);
    TForm* other = formOf(second);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_NE(first, other);
    EXPECT_EQ(other->GetParentWindow(), second->GetContainerHandle());
    EXPECT_EQ(other->GetBoundsRect(), (TRect{0, 0, 301, 201}));

    Container->SetBounds(0, 30, 400, 300);
    // Each resize is checked on both forms: the one whose container changed follows, the other
    // must keep its size.
    EXPECT_EQ(first->GetBoundsRect(), (TRect{0, 0, 401, 301}));
    EXPECT_EQ(other->GetBoundsRect(), (TRect{0, 0, 301, 201}));
    second->SetBounds(100, 30, 250, 150);
    EXPECT_EQ(other->GetBoundsRect(), (TRect{0, 0, 251, 151}));
    EXPECT_EQ(first->GetBoundsRect(), (TRect{0, 0, 401, 301}));

    // Re-creating one container moves only its own form to the new window.
    second->RecreateWnd();
    EXPECT_EQ(other->GetParentWindow(), second->GetContainerHandle());
    EXPECT_EQ(first->GetParentWindow(), Container->GetContainerHandle());
    EXPECT_TRUE(first->GetVisible());

    // Unloading one finalizes its own form; the library stays for the other.
    second->UnloadModule();
    // The exported function can still be called after the other container let go, which shows the
    // library is still loaded.
    EXPECT_EQ(formOf(Container), first);
    Container->SetBounds(0, 30, 500, 200);
    EXPECT_EQ(first->GetBoundsRect(), (TRect{0, 0, 501, 201}));
    // There is no unload line yet: it appears only after the last container has finalized its
    // form.
    EXPECT_EQ(ReadLog(LogName), "initialize\ninitialize\nfinalize\n");
    Container->UnloadModule();
    EXPECT_EQ(ReadLog(LogName), "initialize\ninitialize\nfinalize\nfinalize\nunload\n");
}

TEST_F(ModuleContainer, CallbacksAnswerDefaultsOrReachTheEvents) {
    ASSERT_TRUE(Container->LoadModule(0));
    // Makes the module call the launcher back and note the answers in results: progress first,
    // then two yes-or-no answers, the save-error action and whether the proxy login was cancelled.
    auto call = Export<void (*)(HWND, int32_t*, char16_t*, size_t, TConnectionProperties*)>("TestCallLauncher");
    TConnectionProperties props;
    int32_t results[5] = {};
    char16_t name[PluginFileNameCapacity] = u"old.txt";
    call(Container->GetContainerHandle(), results, name, PluginFileNameCapacity, &props);
    // With no handlers set, the container answers for itself: 2 for progress, 0 for both yes-or-no
    // answers, abort for the save error and 1 for a cancelled login. The file name must stay
    // unchanged.
    EXPECT_EQ(results[0], 2);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(results[2], 0);
    EXPECT_EQ(results[3], eaAbort);
    EXPECT_EQ(results[4], 1);
    EXPECT_EQ(std::u16string(name), u"old.txt");
    // These fields follow the module's calls even when no handler is listening.
    EXPECT_FALSE(Container->Running);
    EXPECT_FALSE(Container->Connected);  // authenticated, then disconnected
    EXPECT_TRUE(Container->CanConnect);
    EXPECT_TRUE(Container->EncryptedConnection);

    std::vector<std::string> seen;
    Container->OnPluginRunningStart = [&] { seen.push_back("start"); };
    Container->OnPluginConnection = [&](TqnConnectEvent E) { seen.push_back("connection " + std::to_string(E)); };
    // Leaves no entry in seen; its return value shows up as results[0], which changes from 2 to 1.
    Container->OnPluginShowConnectionProgress = [&] { return 1; };
    Container->OnPluginShowConnectionMsg = [&](const std::string& T) { seen.push_back("msg " + T); };
    Container->OnPluginConnectionError = [&](int32_t C, const std::string& M) {
        seen.push_back("error " + std::to_string(C) + " " + M);
        return true;
    };
    Container->OnPluginGetLastConnectionProperties = [&](TConnectionProperties& P) {
        P.Host = "last.example";
        return true;
    };
    Container->OnPluginSaveError = [&](const std::string& Caption, const std::string&, const std::string&,
                                       std::u16string& FileName, bool, bool ShowSizes, int64_t Source, int64_t Dest,
                                       TOnErrorActions Actions) {
        seen.push_back("save " + Caption + " " + std::to_string(Source) + " " + std::to_string(Dest) + " " +
                       std::to_string(Actions) + " " + std::to_string(ShowSizes));
        // The handler edits a string, and the new name must come back in the module's own
        // character buffer.
        FileName = u"new-" + FileName;
        return eaSkip;
    };
    Container->OnPluginProxyLoginDlg = [&](const std::string& H, const std::string& R, std::string& U, std::string& P,
                                           bool&, bool& Cancel) {
        seen.push_back("proxy " + H + " " + R + " " + U + " " + P);
        // Turns results[4] from 1 to 0; a login counts as cancelled unless a handler says
        // otherwise.
        Cancel = false;
    };
    Container->OnPluginSwitchModule = [&](int32_t I) { seen.push_back("switch " + std::to_string(I)); };
    // The name buffer still holds old.txt from the first call, so the handler's prefix makes it
    // new-old.txt.
    call(Container->GetContainerHandle(), results, name, PluginFileNameCapacity, &props);
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 1);
    EXPECT_EQ(results[2], 1);
    EXPECT_EQ(props.Host, "last.example");
    EXPECT_EQ(results[3], eaSkip);
    EXPECT_EQ(results[4], 0);
    EXPECT_EQ(std::u16string(name), u"new-old.txt");
    // Proves the order of the events and that arguments arrive in their places: sizes 10 and 20,
    // actions 33, and 1 for ShowSizes.
    EXPECT_EQ(seen, (std::vector<std::string>{"start", "connection 10", "msg status", "error -3 refused",
                                              "save caption 10 20 33 1", "proxy host realm u p", "switch 4"}));
}

TEST_F(ModuleContainer, ResizeAndRecreationFollowTheContainer) {
    ASSERT_TRUE(Container->LoadModule(0));
    TForm* form = ModuleForm();
    Container->SetBounds(0, 30, 400, 300);
    EXPECT_EQ(form->GetBoundsRect(), (TRect{0, 0, 401, 301}));
    HWND old = Container->GetContainerHandle();
    Container->RecreateWnd();
    HWND now = Container->GetContainerHandle();
    // If the window were the same, the checks below would prove nothing about moving the form.
    ASSERT_NE(now, old);
    // The lookup uses the new window and must still find the same form: it was moved over, not
    // built again.
    EXPECT_EQ(ModuleForm(), form);
    EXPECT_EQ(form->GetParentWindow(), now);
    EXPECT_TRUE(form->GetVisible());
    Container->SetBounds(0, 30, 500, 200);
    EXPECT_EQ(form->GetBoundsRect(), (TRect{0, 0, 501, 201}));
}

}  // namespace

namespace {

// Adds what focus tests need: a visible host and a loaded module whose controls are at hand. The
// pointers in Module belong to the module and are valid only until it is unloaded.
class ModuleContainerFocus : public ModuleContainer {
protected:
    void SetUp() override {
        ModuleContainer::SetUp();
        Host->Show();
        // A fatal failure here makes the test framework skip the test body, so tests can use
        // Module without checking it.
        ASSERT_TRUE(Container->LoadModule(0));
        auto control = Export<TWinControl* (*)(HWND, int)>("TestControl");
        for (int i = 0; i < 4; ++i) Module[i] = control(Container->GetContainerHandle(), i);
    }
    TWinControl* Module[4] = {};  // edit, edit, memo, button
};

TEST_F(ModuleContainerFocus, TabLeavesTheModuleBothWays) {
    // Where the focus is when the container is asked to move it on.
    struct TStop {
        TWinControl* Focused;
        WPARAM Direction;
        bool operator==(const TStop&) const = default;
    };
    std::vector<TStop> stops;
    auto inner = Container->WindowProc;
    // Notes the focus before passing the message on, because handling it moves the focus.
    Container->WindowProc = [&, inner](TMessage& M) {
        if (M.Msg == WM_NEXTDLGCTL) stops.push_back({Screen()->ActiveControl(), M.WParam});
        inner(M);
    };
    TWinControl* form = ModuleForm();

    Module[3]->SetFocus();
    EXPECT_EQ(Screen()->ActiveControl(), Module[3]);
    PressKey(Module[3], VK_TAB);
    EXPECT_EQ(Screen()->ActiveControl(), After);
    // By the time the container is asked, focus has gone from the button to the module's form.
    // Direction 0 is forwards; with Shift it is 1.
    EXPECT_EQ(stops, (std::vector<TStop>{{form, 0}}));

    stops.clear();
    Module[0]->SetFocus();
    PressKey(Module[0], VK_TAB, ssShift);
    EXPECT_EQ(Screen()->ActiveControl(), Before);
    EXPECT_EQ(stops, (std::vector<TStop>{{form, 1}}));

    // Inside the module's Tab order the container is not asked.
    stops.clear();
    Module[0]->SetFocus();
    PressKey(Module[0], VK_TAB);
    EXPECT_EQ(Screen()->ActiveControl(), Module[1]);
    EXPECT_TRUE(stops.empty());
    // The wrapper refers to the local stops, so the old procedure has to return before the test
    // ends.
    Container->WindowProc = inner;
}

TEST_F(ModuleContainerFocus, MemoKeepsTabAndArrowsMoveAmongTheFormsChildren) {
    Module[2]->SetFocus();
    // The memo uses Tab itself, so focus stays; on the button, the Up arrow moves to the control
    // before it, the memo.
    PressKey(Module[2], VK_TAB);
    EXPECT_EQ(Screen()->ActiveControl(), Module[2]);
    Module[3]->SetFocus();
    PressKey(Module[3], VK_UP);
    EXPECT_EQ(Screen()->ActiveControl(), Module[2]);
}

TEST_F(ModuleContainerFocus, ActivationMakesTheContainerTheHostsActiveControl) {
    Before->SetFocus();
    Module[1]->SetFocus();
    // There are two views of focus: the host's active control is the container, while the screen's
    // is the edit inside the module.
    EXPECT_EQ(Host->GetActiveControl(), Container);
    EXPECT_EQ(Screen()->ActiveControl(), Module[1]);
    Host->SetActiveControl(Before);
    Module[1]->SetFocus();
    // Sends the container this message directly, after the host was pointed at Before. The
    // container must become active again without taking focus away from the module's edit.
    SendMessage(Container->GetHandle(), WM_USER + 100, 1, 0);
    EXPECT_EQ(Host->GetActiveControl(), Container);
    EXPECT_EQ(Screen()->ActiveControl(), Module[1]);
}

TEST_F(ModuleContainerFocus, HintsReachTheHostOnOneLine) {
    std::vector<std::string> hints;
    Application()->OnActionExecute = [&](TBasicAction* A, bool& Handled) {
        // Other actions may pass through the same hook, so only hint actions are collected.
        if (auto* h = dynamic_cast<THintAction*>(A)) hints.push_back(h->GetHint());
        Handled = true;
    };
    Export<void (*)(HWND)>("TestRestOnButton")(Container->GetContainerHandle());
    Application()->OnActionExecute = nullptr;
    // Exactly one hint arrives, with its parts joined by a space.
    EXPECT_EQ(hints, (std::vector<std::string>{"a b"}));
}

TEST_F(ModuleContainerFocus, IdleStepOnlyWhenNothingWaits) {
    auto calls = Export<int (*)()>("TestIdleCalls");
    // Empties the queue first, so that the message posted below is the only one waiting.
    Application()->ProcessMessages();
    const int before = calls();
    // The message does nothing, but while it waits in the queue the module's idle step must be
    // skipped.
    PostMessage(Before->GetHandle(), WM_NULL, 0, 0);
    Container->ApplicationIdle();
    EXPECT_EQ(calls(), before);
    Application()->ProcessMessages();
    // The queue is empty now, so only the minimized state can hold the idle step back.
    Application()->Minimize();
    Container->ApplicationIdle();
    EXPECT_EQ(calls(), before);
    Application()->Restore();
    // Clears whatever restoring has queued; otherwise the idle step would be skipped again.
    Application()->ProcessMessages();
    Container->ApplicationIdle();
    EXPECT_EQ(calls(), before + 1);
}

}  // namespace

namespace {

TEST_F(ModuleContainerFocus, ShortCutOnAHostControlRunsTheModulesAction) {
    auto runs = Export<int (*)()>("TestActionRuns");
    const int before = runs();
    // Offers each shortcut to the module, although the key is pressed in a control of the host.
    Application()->OnShortCut = [&](TWMKey& Msg, bool& Handled) { Handled = Container->IsShortCut(Msg); };
    Before->SetFocus();
    SetKeyState(VK_CONTROL, true);
    PressKey(Before, 'R', ssCtrl);
    SetKeyState(VK_CONTROL, false);
    PressKey(Before, 'Q', ssCtrl);
    Application()->OnShortCut = nullptr;
    // Ctrl+R runs the action once. Ctrl+Q adds nothing, so keys without an action in the module
    // are not taken for it.
    EXPECT_EQ(runs(), before + 1);
}

}  // namespace

namespace {

TEST_F(ModuleContainerFocus, KeysTypedIntoTheModuleReachItOnceThroughTheRouting) {
    // A loaded module has a nonzero atom under its table index; after unloading, the list is empty
    // again.
    EXPECT_NE(QnModuleContainer::PluginAtoms().at(0), 0);
    std::vector<HWND> routedTo;
    Application()->OnMessage = [&](TMsg& Msg, bool& Handled) {
        if (Msg.Message == WM_KEYDOWN) routedTo.push_back(Msg.Wnd);
        // The recorder must pass the message on, since it has taken the place of the routing hook.
        QnModuleContainer::RoutePluginKeyMessage(Msg, Handled);
    };
    int downs = 0;
    Module[0]->OnKeyDown = [&](TComponent*, uint16_t&, uint32_t) { ++downs; };
    Module[0]->SetFocus();
    PressKey(Module[0], 'A');
    Application()->OnMessage = nullptr;
    // Text and count together show the key was delivered once: a second delivery would give "aa"
    // or a count of 2.
    EXPECT_EQ(static_cast<TEdit*>(Module[0])->GetText(), "a");
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(routedTo, (std::vector<HWND>{Module[0]->GetHandle()}));

    // A key message routed by hand reaches the module's window, or the
    // launcher control that holds a window of no module.
    int hostDowns = 0;
    Before->OnKeyDown = [&](TComponent*, uint16_t&, uint32_t) { ++hostDowns; };
    for (HWND wnd : {Module[0]->GetHandle(), Before->GetHandle()}) {
        TMsg msg{wnd, WM_KEYDOWN, 'B', 0};
        bool handled = false;
        QnModuleContainer::RoutePluginKeyMessage(msg, handled);
    }
    // One press came from typing and one from the hand-routed message; the host's edit got only
    // its own.
    EXPECT_EQ(downs, 2);
    EXPECT_EQ(hostDowns, 1);
}

}  // namespace

namespace {

// Only key messages are routed, none while the mouse is held on a control,
// and none for the main form's client window.
TEST_F(ModuleContainerFocus, RoutingTakesOnlyKeyMessagesOfWindows) {
    std::vector<uint32_t> reached;
    auto inner = Module[0]->WindowProc;
    Module[0]->WindowProc = [&, inner](TMessage& M) {
        // Routed keys reach a control shifted up by CN_BASE; subtracting it gives back the
        // original message number.
        if (M.Msg >= CN_BASE) reached.push_back(M.Msg - CN_BASE);
        inner(M);
    };
    auto route = [&](HWND Wnd, uint32_t Message) {
        TMsg msg{Wnd, Message, VK_SHIFT, 0};
        bool handled = false;
        QnModuleContainer::RoutePluginKeyMessage(msg, handled);
        return handled;
    };
    HWND edit = Module[0]->GetHandle();
    // The first two lie just outside the key range, one below and one above, and must not be
    // routed.
    for (uint32_t message : {WM_KEYFIRST - 1, WM_KEYLAST + 1, WM_USER}) route(edit, message);
    EXPECT_TRUE(reached.empty());
    // Both ends of the range are included.
    for (uint32_t message : {WM_KEYDOWN, WM_KEYUP, WM_KEYLAST}) route(edit, message);
    EXPECT_EQ(reached, (std::vector<uint32_t>{WM_KEYDOWN, WM_KEYUP, WM_KEYLAST}));

    reached.clear();
    Mouse()->MoveTo(Before, 5, 5);
    Mouse()->Down();
    ASSERT_EQ(GetCaptureControl(), Before);
    // While Before holds the mouse, a key for the module is neither delivered nor reported as
    // handled.
    EXPECT_FALSE(route(edit, WM_KEYDOWN));
    Mouse()->Up();
    EXPECT_TRUE(reached.empty());

    // The main form's client window is no window in this layer: a key
    // message for it is left to the loop.
    int hostDowns = 0;
    Host->OnKeyDown = [&](TComponent*, uint16_t&, uint32_t) { ++hostDowns; };
    Application()->SetMainForm(Host.get());
    TMsg msg{Host->GetClientHandle(), WM_KEYDOWN, 'C', 0};
    // Starts as true, so a routing call that wrote to it would be noticed.
    bool handled = true;
    QnModuleContainer::RoutePluginKeyMessage(msg, handled);
    EXPECT_TRUE(handled);
    route(Host->GetHandle(), WM_KEYDOWN);
    Application()->SetMainForm(nullptr);
    // The single key down comes from the host's own window; the message for its client window was
    // not delivered.
    EXPECT_EQ(hostDowns, 1);
    EXPECT_TRUE(reached.empty());
    // The wrapper writes to the local reached, so it must be removed before the test returns.
    Module[0]->WindowProc = inner;
}

TEST_F(ModuleContainer, FrameMakesItsContainerOnlyForAStartedModule) {
    auto* frame = new kestrune::TfrModuleContainer(Host.get());
    frame->SetParent(Host.get());
    frame->SetBounds(0, 0, 300, 200);
    bool canClose = true;
    // Without a module the frame gives the same neutral answer as an empty container.
    EXPECT_FALSE(frame->QueryCloseModule(frame, canClose));
    EXPECT_FALSE(frame->IsModuleRunning());
    ModulesTable[0].FileName = QN_TESTMODULE_NOFINALIZE;
    EXPECT_FALSE(frame->StartModule(0));
    // A failed start leaves no empty container behind in the frame.
    EXPECT_EQ(frame->GetContainer(), nullptr);

    ModulesTable[0].FileName = QN_TESTMODULE;
    ASSERT_TRUE(frame->StartModule(0));
    TQnModuleContainer* c = frame->GetContainer();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetBoundsRect(), (TRect{0, 0, 300, 200}));
    std::vector<int32_t> switches;
    TQnModuleContainerEvents events;
    events.OnPluginSwitchModule = [&](int32_t I) { switches.push_back(I); };
    // Handlers given to the frame after the module has started must still reach the container, as
    // the recorded switch to 4 shows.
    frame->SetEvents(events);
    auto call = reinterpret_cast<void (*)(HWND, int32_t*, char16_t*, size_t, TConnectionProperties*)>(
        GetProcAddress(c->GetLibraryHandle(), "TestCallLauncher"));
    int32_t results[5] = {};
    char16_t name[8] = u"x";
    call(c->GetContainerHandle(), results, name, 8, nullptr);
    EXPECT_EQ(switches, (std::vector<int32_t>{4}));
    EXPECT_TRUE(frame->QueryCloseModule(frame, canClose));
    delete frame;  // unloads the module
}

}  // namespace

namespace {

TEST_F(ModuleContainer, AFormThatCannotBeBuiltIsRefused) {
    auto* keeper = Add<TQnModuleContainer>(0, 0, 10, 10);
    ASSERT_TRUE(keeper->LoadModule(0));
    // The switch lives in the shared library, so it is set through the keeper before Container
    // tries to load.
    auto fail = reinterpret_cast<void (*)(bool)>(GetProcAddress(keeper->GetLibraryHandle(), "TestFailBuild"));
    auto count = reinterpret_cast<int (*)()>(GetProcAddress(keeper->GetLibraryHandle(), "TestFormCount"));
    fail(true);
    EXPECT_FALSE(Container->LoadModule(0));
    fail(false);
    // Only the keeper's form remains: the failed build must not leave a half-made one counted.
    EXPECT_EQ(count(), 1);
    EXPECT_FALSE(Container->IsModuleLoaded());
}

TEST_F(ModuleContainer, SystemCommandsGoOnToTheOwnerWindow) {
    ASSERT_TRUE(Container->LoadModule(0));
    std::vector<TMessage> seen;
    HWND owner = AllocateHWnd([&](TMessage& M) {
        seen.push_back(M);
        // This result has to travel back through the module to the sender, which expects 1 below.
        M.Result = 1;
    });
    Container->ChangeMainWindow(owner);
    TMessage command{0x0112, 0xF020, 7, 0};
    // Passes the address of a local message, which is fine because SendMessage returns only after
    // it has been handled.
    EXPECT_EQ(SendMessage(ModuleForm()->GetHandle(), CM_APPSYSCOMMAND, 0, reinterpret_cast<LPARAM>(&command)), 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Msg, 0x0112u);
    EXPECT_EQ(seen[0].WParam, 0xF020u);
    EXPECT_EQ(seen[0].LParam, 7);
    // The module goes first, so that it never holds an owner window that has already been freed.
    Container->UnloadModule();
    DeallocateHWnd(owner);
}

}  // namespace

namespace {

TEST_F(ModuleContainer, ModuleThreadsSynchroniseOntoTheHostsThread) {
    ASSERT_TRUE(Container->LoadModule(0));
    // The check runs inside the module, which reports whether work handed over by one of its
    // threads ran on the thread making this call.
    EXPECT_TRUE(Export<bool (*)()>("TestSynchronizeRunsHere")());
}

}  // namespace
