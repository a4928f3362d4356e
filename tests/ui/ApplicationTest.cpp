/*
 * Checks where an exception from an event handler ends up, how the message loop idles and stops,
 * and what components tell each other when an owner is freed. Several tests make a TApplication of
 * their own, so that its handlers and state stay apart from the shared Application(), which the
 * fixture resets. Exceptions arrive either through a control's or timer's event or by calling
 * HandleException inside a catch block. The outcome is read from recorded lists: messages seen by
 * handlers, boxes shown, or the order of calls.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "UITestSupport.h"
#include "platform/Dispatcher.h"
#include "platform/Exceptions.h"
#include "ui/ExtCtrls.h"
#include "ui/Grab.h"

namespace {

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override { qntest::Settle(); }
    void TearDown() override {
        // Application() outlives each test, and a handler left on it could refer to locals of a
        // test that has ended. They are cleared before Settle, so whatever that runs cannot reach
        // them.
        Application()->OnIdle = nullptr;
        Application()->OnException = nullptr;
        qntest::Settle();
    }
};

class TClickForm : public TForm {
public:
    explicit TClickForm(TComponent* AOwner) : TForm(AOwner) { SetBounds(0, 0, 120, 80); }
};

// The form belongs to b, so b's handler must see the exception and a's must not, although both
// facades exist at the time.
TEST_F(ApplicationTest, ExceptionOfAHandlerReachesTheFacadeThatMadeTheControl) {
    TApplication a, b;
    a.Title = "Launcher";
    b.Title = "Module";
    std::vector<std::string> seenByA, seenByB;
    a.OnException = [&](TComponent*, const std::exception_ptr& e) {
        // The handler receives only an exception_ptr; rethrowing it is the way to reach the
        // message.
        try { std::rethrow_exception(e); } catch (const std::exception& x) { seenByA.push_back(x.what()); }
    };
    b.OnException = [&](TComponent*, const std::exception_ptr& e) {
        try { std::rethrow_exception(e); } catch (const std::exception& x) { seenByB.push_back(x.what()); }
    };
    auto* form = new TClickForm(&b);
    form->OnClick = [](TComponent*) { throw Exception("broken handler"); };
    form->Show();
    ClickControl(form, 10, 10);
    EXPECT_EQ(seenByB, (std::vector<std::string>{"broken handler"}));
    EXPECT_TRUE(seenByA.empty());

    // The loop runs on after it.
    bool later = false;
    // Locals are destroyed in reverse order, so the timer goes before b, its owner.
    TTimer timer(&b);
    timer.SetInterval(10);
    timer.SetOnTimer([&](TComponent*) {
        later = true;
        throw std::runtime_error("from a timer");
    });
    // The test clock is moved by exactly the interval, so the timer falls due without real
    // waiting.
    qntest::Clock().Advance(10);
    EXPECT_TRUE(later);
    EXPECT_EQ(seenByB.back(), "from a timer");
    EXPECT_TRUE(seenByA.empty());
    timer.SetEnabled(false);
    delete form;
}

TEST_F(ApplicationTest, WithoutAHandlerTheReportShowsClassAndMessage) {
    TApplication module;
    module.Title = "Module";
    auto* form = new TClickForm(&module);
    form->OnClick = [](TComponent*) { throw EConvertError("'x' is not a valid number"); };
    form->Show();
    ClickControl(form, 5, 5);
    // ASSERT rather than EXPECT, because the next line indexes the first box.
    ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
    const TBoxRequest& box = qntest::Boxes().Shown[0];
    EXPECT_EQ(box.Kind, bkExceptionReport);
    EXPECT_EQ(box.Caption, "Module");
    EXPECT_NE(box.Text.find("EConvertError"), std::string::npos) << box.Text;
    EXPECT_NE(box.Text.find("'x' is not a valid number"), std::string::npos);
    EXPECT_NE(box.Text.find("Qt: "), std::string::npos);
    EXPECT_NE(box.Text.find("Kernel: "), std::string::npos);
    delete form;
}

TEST_F(ApplicationTest, SecondExceptionWhileTheReportIsOpenGivesAPlainBox) {
    TApplication module;
    // A service whose report raises again, as a handler running under an open report would.
    struct TReentrant : TMessageBoxService {
        TApplication* Facade = nullptr;
        std::vector<TBoxRequest> Shown;
        int32_t Show(const TBoxRequest& Box) override {
            Shown.push_back(Box);
            // Only the report raises again. The nested call must arrive here as a plain box, which
            // ends the recursion; a second report would raise once more.
            if (Box.Kind == bkExceptionReport) {
                try {
                    throw Exception("second");
                } catch (...) {
                    Facade->HandleException(nullptr);
                }
            }
            return IDOK;
        }
    };
    auto service = std::make_shared<TReentrant>();
    service->Facade = &module;
    SetMessageBoxService(service);
    try {
        throw Exception("first");
    } catch (...) {
        // HandleException is given just a sender, so it has to be called while the exception is
        // being handled.
        module.HandleException(nullptr);
    }
    // Restored before the first ASSERT, which could otherwise leave this service, with its pointer
    // to a local facade, installed for later tests.
    qntest::RestoreTestServices();
    ASSERT_EQ(service->Shown.size(), 2u);
    // The box is recorded before the nested exception is raised, so the report comes first.
    EXPECT_EQ(service->Shown[0].Kind, bkExceptionReport);
    EXPECT_EQ(service->Shown[1].Kind, bkMessageBox);
    EXPECT_EQ(service->Shown[1].Text, "second");
}

TEST_F(ApplicationTest, SilentExceptionShowsNothing) {
    try {
        throw EAbort("");
    } catch (...) {
        Application()->HandleException(nullptr);
    }
    EXPECT_TRUE(qntest::Boxes().Shown.empty());
}

TEST_F(ApplicationTest, OnIdleRunsOnceTheQueueDrainsAndNotWhileAMessageWaits) {
    std::vector<std::string> order;
    HWND wnd = AllocateHWnd([&](TMessage& m) { order.push_back("message " + std::to_string(m.Msg)); });
    Application()->OnIdle = [&](TComponent*, bool&) {
        order.push_back("idle");
        // Something to wake the wait that follows the idle call.
        GetDispatcher()->Post([&] { order.push_back("wake"); });
    };
    PostMessage(wnd, 1025, 0, 0);
    PostMessage(wnd, 1026, 0, 0);
    // Each call does one step: two for the posted messages, a third that finds the queue empty and
    // calls OnIdle, and a fourth that runs what OnIdle posted.
    Application()->HandleMessage();
    Application()->HandleMessage();
    EXPECT_EQ(order, (std::vector<std::string>{"message 1025", "message 1026"}));
    Application()->HandleMessage();
    EXPECT_EQ(order.back(), "idle");
    Application()->HandleMessage();
    EXPECT_EQ(order.back(), "wake");
    Application()->OnIdle = nullptr;
    DeallocateHWnd(wnd);
}

TEST_F(ApplicationTest, RunStepsUntilTerminate) {
    TApplication facade;
    int steps = 0;
    // Declared ahead of the assignment because the handler captures it by reference and posts to
    // it.
    HWND wnd = nullptr;
    wnd = AllocateHWnd([&](TMessage&) {
        // The first message comes from outside and the handler posts the next two; the third call
        // posts nothing and ends Run.
        if (++steps == 3) facade.Terminate();
        else PostMessage(wnd, WM_USER, 0, 0);
    });
    PostMessage(wnd, WM_USER, 0, 0);
    facade.Run();
    EXPECT_EQ(steps, 3);
    EXPECT_TRUE(facade.GetTerminated());
    EXPECT_FALSE(Application()->GetTerminated());
    DeallocateHWnd(wnd);
}

TEST_F(ApplicationTest, MinimiseAndRestoreTellTheirHandlers) {
    TApplication facade;
    std::vector<std::string> seen;
    facade.OnMinimize = [&](TComponent*) { seen.push_back("minimise"); };
    facade.OnRestore = [&](TComponent*) { seen.push_back("restore"); };
    facade.Minimize();
    // Minimising twice must call OnMinimize once, as the list at the end shows.
    facade.Minimize();
    EXPECT_TRUE(facade.IsMinimized());
    facade.Restore();
    EXPECT_FALSE(facade.IsMinimized());
    EXPECT_EQ(seen, (std::vector<std::string>{"minimise", "restore"}));
}

// Components: what an owner frees, and who hears of it.
class TWatcher : public TComponent {
public:
    using TComponent::TComponent;
    std::vector<TComponent*> Removed;
    int LoadedCalls = 0;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override {
        TComponent::Notification(AComponent, Operation);
        // The pointer is kept for comparison only; the component is on its way out.
        if (Operation == opRemove) Removed.push_back(AComponent);
    }
    void Loaded() override { ++LoadedCalls; }
};

TEST_F(ApplicationTest, OwnerFreesWhatItOwnsAndFreeNotificationTellsTheOthers) {
    TWatcher watcher(nullptr);
    auto* owner = new TComponent(nullptr);
    auto* child = new TWatcher(owner);
    child->SetName("child");
    EXPECT_EQ(owner->FindComponent("child"), child);
    // The watcher does not own the child and is not owned with it, so this request is what makes
    // it hear of the removal.
    child->FreeNotification(&watcher);
    child->BeginLoading();
    EXPECT_TRUE(child->IsLoading());
    child->EndLoading();
    EXPECT_EQ(child->LoadedCalls, 1);
    delete owner;
    // The child is already freed here, so its address is compared and not followed. The owner
    // itself is not in the list, as nobody asked about it.
    EXPECT_EQ(watcher.Removed, (std::vector<TComponent*>{child}));
}

}  // namespace
