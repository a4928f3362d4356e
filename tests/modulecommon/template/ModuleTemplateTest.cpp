/*
 * Loads a real module library and drives it through its exports as a host program would. The
 * fixture builds a host form with two container panels, and Start passes the module the host's
 * window, one container, a rectangle and an entries table for it to fill. From then on the
 * container's handle selects the form an entry acts on. TearDown finalizes both containers and
 * expects no form to remain, so a test may finalize early but must not leave a form behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "modulecommon/QnModulesCommonPlugin.h"
#include "platform/Modules.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"

namespace {

// The test module loaded as the launcher would, with its scripting exports.
struct TTestModule {
    // Has to stay the first member: the initialisers below run in declaration order and look their
    // exports up in this library.
    HMODULE Library = LoadLibrary(QN_TESTMODULE);
    TPluginInitializeExport Initialize = Get<TPluginInitializeExport>(PluginInitializeName);
    TPluginFinalizeExport Finalize = Get<TPluginFinalizeExport>(PluginFinalizeName);
    int (*FormCount)() = Get<int (*)()>("TestFormCount");
    TForm* (*Form)(HWND) = Get<TForm* (*)(HWND)>("TestForm");
    const char* (*Title)() = Get<const char* (*)()>("TestApplicationTitle");

    ~TTestModule() { FreeLibrary(Library); }
    template <typename T>
    T Get(const char* Name) {
        // The cast is unchecked, so T must match the export's real signature.
        return reinterpret_cast<T>(GetProcAddress(Library, Name));
    }
};

class ModuleTemplate : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(M.Library, nullptr) << GetLoaderErrorText();
        Host->SetBounds(0, 0, 1000, 800);
        // The window must exist before Start hands its handle to the module.
        Host->HandleNeeded();
        C1.SetBounds(0, 0, 500, 400);
        C2.SetBounds(0, 400, 500, 400);
    }
    void TearDown() override {
        // Runs for containers without a form too, or already finalized by the test, so finalizing
        // such a handle has to be harmless. It also has to come before the library is unloaded, as
        // the forms run the library's code.
        for (TPanel* p : {&C1, &C2}) M.Finalize(p->GetHandle());
        EXPECT_EQ(M.FormCount(), 0);
    }
    TPluginEntriesTable Fresh() {
        TPluginEntriesTable t;
        t.EntriesVersion = ENTRIES_VERSION;
        t.ApplicationTitle = Title;
        return t;
    }
    // R is taken by value, so the pointer given to the module is good only during the call.
    bool Start(TPanel& C, TPluginEntriesTable& T, TRect R = {0, 0, 800, 600}) {
        return M.Initialize(0, Host->GetHandle(), C.GetHandle(), &R, &T);
    }
    char Title[16] = "Host title";
    TTestModule M;
    // Declared after M and before the panels: the panels are created inside it, and on destruction
    // the host goes first and the library last.
    std::unique_ptr<TForm> Host = std::make_unique<TForm>(nullptr);
    TPanel& C1 = NewContainer();
    TPanel& C2 = NewContainer();
    TPanel& NewContainer() {
        auto* p = new TPanel(Host.get());
        p->SetParent(Host.get());
        return *p;
    }
};

TEST_F(ModuleTemplate, WrongVersionChangesNothing) {
    for (int32_t version : {105, 107}) {
        TPluginEntriesTable t = Fresh();
        t.EntriesVersion = version;
        // A byte image of the whole table catches a change to any entry, not just to the ones a
        // test would think of naming.
        unsigned char before[sizeof t];
        std::memcpy(before, &t, sizeof t);
        EXPECT_FALSE(Start(C1, t)) << version;
        EXPECT_EQ(std::memcmp(before, &t, sizeof t), 0) << version;
        EXPECT_STREQ(Title, "Host title");
        EXPECT_EQ(M.FormCount(), 0);
    }
}

TEST_F(ModuleTemplate, InitializeFillsTheModuleEntriesAndPlacesTheForm) {
    TPluginEntriesTable t = Fresh();
    ASSERT_TRUE(Start(C1, t));
    EXPECT_STREQ(M.Title(), "Host title");
    for (void* entry : {(void*)t.PluginApplicationIdle, (void*)t.PluginSetBounds, (void*)t.PluginOnCloseQuery,
                        (void*)t.PluginIsShortCut, (void*)t.PluginChangeParentWindow, (void*)t.PluginChangeMainWindow,
                        (void*)t.PluginDeactivateWnd, (void*)t.PluginActivateWnd, (void*)t.PluginConnected,
                        (void*)t.PluginConnectNow})
        EXPECT_NE(entry, nullptr);
    // The module fills in its own entries only; the launcher's callbacks stay as the host left
    // them.
    EXPECT_FALSE(t.OnPluginRunningStart.Assigned());
    TForm* f = M.Form(C1.GetHandle());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetParentWindow(), C1.GetHandle());
    EXPECT_EQ(f->Tag, reinterpret_cast<intptr_t>(C1.GetHandle()));
    // The given right and bottom edges count as inside the rectangle, so 800 and 600 become 801
    // and 601.
    EXPECT_EQ(f->GetBoundsRect(), (TRect{0, 0, 801, 601}));
}

TEST_F(ModuleTemplate, EntriesActOnlyOnTheirOwnContainersForm) {
    TPluginEntriesTable t1 = Fresh(), t2 = Fresh();
    ASSERT_TRUE(Start(C1, t1));
    ASSERT_TRUE(Start(C2, t2));
    EXPECT_EQ(M.FormCount(), 2);
    TForm* f1 = M.Form(C1.GetHandle());
    TForm* f2 = M.Form(C2.GetHandle());
    ASSERT_NE(f1, f2);
    TRect r{10, 20, 109, 219};
    t2.PluginSetBounds(C2.GetHandle(), &r);
    EXPECT_EQ(f2->GetBoundsRect(), (TRect{10, 20, 110, 220}));
    EXPECT_EQ(f1->GetBoundsRect(), (TRect{0, 0, 801, 601}));

    // An unknown handle: nothing happens, Boolean entries answer false.
    HWND unknown = NewContainer().GetHandle();
    t1.PluginSetBounds(unknown, &r);
    EXPECT_EQ(f1->GetBoundsRect(), (TRect{0, 0, 801, 601}));
    bool canClose = true;
    EXPECT_FALSE(t1.PluginOnCloseQuery(unknown, &canClose));
    // With no form found, the output parameter keeps the caller's value.
    EXPECT_TRUE(canClose);
    TWMKey key;
    key.CharCode = 'R';
    EXPECT_FALSE(t1.PluginIsShortCut(unknown, &key));
    t1.PluginChangeParentWindow(unknown, nullptr);
    EXPECT_EQ(f1->GetParentWindow(), C1.GetHandle());

    // The close query is the form's own.
    EXPECT_TRUE(t1.PluginOnCloseQuery(C1.GetHandle(), &canClose));
    auto refuse = M.Get<void (*)(bool)>("TestRefuseClose");
    refuse(true);
    // The return value says that a form was asked, while its answer is in canClose; a refusal
    // therefore still returns true.
    EXPECT_TRUE(t1.PluginOnCloseQuery(C1.GetHandle(), &canClose));
    EXPECT_FALSE(canClose);
    // The flag is a global of the module, not part of one form, so it is put back.
    refuse(false);

    M.Finalize(C1.GetHandle());
    EXPECT_EQ(M.FormCount(), 1);
    EXPECT_EQ(M.Form(C2.GetHandle()), f2);
}

TEST_F(ModuleTemplate, ChangeParentWindowHidesOrReparents) {
    TPluginEntriesTable t = Fresh();
    ASSERT_TRUE(Start(C1, t));
    TForm* f = M.Form(C1.GetHandle());
    HWND old = C1.GetHandle();
    t.PluginChangeParentWindow(old, nullptr);
    EXPECT_FALSE(f->GetVisible());
    EXPECT_EQ(f->GetParentWindow(), nullptr);
    t.PluginChangeParentWindow(nullptr, C2.GetHandle());  // nothing has handle 0
    EXPECT_FALSE(f->GetVisible());
    // The hidden form has no parent window but is still found under its old container's handle.
    // Only this move gives it a new one, in Tag as well as in the parent.
    t.PluginChangeParentWindow(old, C2.GetHandle());
    EXPECT_TRUE(f->GetVisible());
    EXPECT_EQ(f->GetParentWindow(), C2.GetHandle());
    EXPECT_EQ(f->Tag, reinterpret_cast<intptr_t>(C2.GetHandle()));
    EXPECT_EQ(M.Form(C2.GetHandle()), f);
    // The form now goes by the second container's handle, so that is the one to finalize.
    M.Finalize(C2.GetHandle());
}

TEST_F(ModuleTemplate, LauncherCallbacksAnswerTheirDefaults) {
    TPluginEntriesTable t = Fresh();
    ASSERT_TRUE(Start(C1, t));
    auto call = M.Get<void (*)(HWND, int32_t*, char16_t*, size_t, TConnectionProperties*)>("TestCallLauncher");
    // -1 is none of the expected answers, so a result that was never written shows up. Fresh
    // assigns no launcher callback, and each wrapper must then answer by itself: the error is not
    // handled, saving aborts, the proxy login is cancelled.
    int32_t results[5] = {-1, -1, -1, -1, -1};
    char16_t name[PluginFileNameCapacity] = u"file.txt";
    call(C1.GetHandle(), results, name, PluginFileNameCapacity, nullptr);
    EXPECT_EQ(results[0], 2);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(results[2], 0);
    EXPECT_EQ(results[3], eaAbort);
    EXPECT_EQ(results[4], 1);
    EXPECT_EQ(std::u16string(name), u"file.txt");
}

TEST_F(ModuleTemplate, OwnerWindowIsTheHostsAndClearedWhileTheFormGoes) {
    TPluginEntriesTable t = Fresh();
    ASSERT_TRUE(Start(C1, t));
    auto owner = M.Get<HWND (*)()>("TestOwnerWindow");
    EXPECT_EQ(owner(), Host->GetHandle());
    t.PluginChangeMainWindow(C1.GetHandle(), C2.GetHandle());
    EXPECT_EQ(owner(), C2.GetHandle());
    M.Finalize(C1.GetHandle());
    // Read once the form has gone: the owner window is the last one set, neither null nor the
    // host's first.
    EXPECT_EQ(owner(), C2.GetHandle());
}

}  // namespace
