/*
 * Drives forms through their modal loop, closing, deferred release, window parenting and
 * placement. Work that must happen while ShowModal blocks is posted beforehand with Later, and the
 * modal loop then runs it from the dispatcher queue. Outside a modal loop,
 * Application()->HandleMessage() makes the single step that a pending release waits for. Window
 * handles are read before a form or frame goes, because FindControl on the old handle is how a
 * test sees that it has gone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UITestSupport.h"
#include "platform/Dispatcher.h"
#include "ui/Grab.h"

namespace {

class FormsTest : public ::testing::Test {
protected:
    void SetUp() override { qntest::Settle(); }
    void TearDown() override { qntest::Settle(); }
};

// Posts Call to run from the loop that ShowModal steps.
void Later(std::function<void()> Call) { GetDispatcher()->Post(std::move(Call)); }

// The form has no owner, so the returned pointer alone keeps it alive. A test that lets the form
// free itself must release the pointer first.
std::unique_ptr<TForm> MakeForm(int32_t Width = 200, int32_t Height = 100) {
    auto form = std::make_unique<TForm>(nullptr);
    form->SetBounds(10, 10, Width, Height);
    return form;
}

TEST_F(FormsTest, ShowModalAnswersTheResultAPostedCallSets) {
    for (TModalResult result : {mrOk, mrCancel, mrAbort, mrRetry, mrIgnore, mrYes, mrNo}) {
        auto dialog = MakeForm();
        // Posted before ShowModal, which does not return until a result is set. Capturing by
        // reference holds because the call runs inside this iteration's ShowModal.
        Later([&] { dialog->ModalResult = result; });
        EXPECT_EQ(dialog->ShowModal(), result);
        EXPECT_FALSE(dialog->GetVisible());
    }
}

TEST_F(FormsTest, DialogOpenedInADialogReturnsFirst) {
    auto outer = MakeForm();
    auto inner = MakeForm();
    std::vector<std::string> order;
    Later([&] {
        // Queued before the inner ShowModal blocks, so the inner loop has something to end it. The
        // outer result is set only after that loop returns, hence "inner 6" (mrYes) before "outer
        // 1" (mrOk).
        Later([&] { inner->ModalResult = mrYes; });
        order.push_back("inner " + std::to_string(inner->ShowModal()));
        outer->ModalResult = mrOk;
    });
    order.push_back("outer " + std::to_string(outer->ShowModal()));
    EXPECT_EQ(order, (std::vector<std::string>{"inner 6", "outer 1"}));
}

TEST_F(FormsTest, ModalResultSetFromOutsideEndsTheLoopAtTheNextMessage) {
    auto dialog = MakeForm();
    // The window ignores its messages; it exists only so that there is a target to post to.
    HWND wnd = AllocateHWnd([](TMessage&) {});
    Later([&] {
        // Set without a step of its own; the posted message after it wakes the loop.
        dialog->ModalResult = mrRetry;
        PostMessage(wnd, WM_USER, 0, 0);
    });
    EXPECT_EQ(dialog->ShowModal(), mrRetry);
    DeallocateHWnd(wnd);
}

TEST_F(FormsTest, ClickOnTheMainFormDuringAModalDialogReachesNothing) {
    auto main = MakeForm();
    int clicks = 0;
    main->OnClick = [&](TComponent*) { ++clicks; };
    main->Show();
    // A first click with no dialog open proves that the point hits the form, so the unchanged
    // count during the dialog means something.
    ClickControl(main.get(), 20, 20);
    ASSERT_EQ(clicks, 1);

    auto dialog = MakeForm();
    Later([&] {
        EXPECT_FALSE(main->GetEnabled());
        ClickControl(main.get(), 20, 20);
        dialog->ModalResult = mrOk;
    });
    dialog->ShowModal();
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(main->GetEnabled());
    ClickControl(main.get(), 20, 20);
    EXPECT_EQ(clicks, 2);
}

TEST_F(FormsTest, CloseQueryCanKeepAModalFormOpen) {
    auto dialog = MakeForm();
    int asked = 0;
    // The first question is refused (asked becomes 1) and the second allowed (asked becomes 2).
    dialog->OnCloseQuery = [&](TComponent*, bool& canClose) { canClose = ++asked > 1; };
    Later([&] {
        dialog->ModalResult = mrOk;  // refused
        // Queued from inside the first call, so it runs only after the loop has had mrOk refused.
        // Without it the dialog would stay open for good.
        Later([&] { dialog->ModalResult = mrCancel; });
    });
    EXPECT_EQ(dialog->ShowModal(), mrCancel);
    EXPECT_EQ(asked, 2);
}

TEST_F(FormsTest, CloseRunsOnCloseQueryThenOnClose) {
    auto form = MakeForm();
    form->Show();
    // Both handlers read these locals by reference, so changing allow and chosen between the Close
    // calls steers the next one: refused by the query, then allowed but kept by caNone, then
    // hidden.
    bool allow = false;
    form->OnCloseQuery = [&](TComponent*, bool& canClose) { canClose = allow; };
    TCloseAction chosen = caHide;
    form->OnClose = [&](TComponent*, TCloseAction& action) { action = chosen; };
    form->Close();
    EXPECT_TRUE(form->GetVisible());
    allow = true;
    chosen = caNone;
    form->Close();
    EXPECT_TRUE(form->GetVisible());
    chosen = caHide;
    form->Close();
    EXPECT_FALSE(form->GetVisible());

    // caFree releases: the form goes at the next loop step.
    TForm* freed = form.release();
    // The unique_ptr has given up ownership, as caFree deletes the form itself. The handle is
    // saved because freed must not be touched after HandleMessage.
    const HWND wnd = freed->GetHandle();
    chosen = caFree;
    freed->Close();
    EXPECT_EQ(FindControl(wnd), freed);
    Application()->HandleMessage();
    EXPECT_EQ(FindControl(wnd), nullptr);
}

TEST_F(FormsTest, FrameReleasedInItsOwnClickHandlerLivesToTheEndOfIt) {
    auto form = MakeForm(300, 200);
    form->Show();
    auto* frame = new TFrame(form.get());
    EXPECT_EQ(frame->GetName(), "");
    frame->SetParent(form.get());
    frame->SetBounds(0, 0, 100, 100);
    bool endReached = false;
    frame->OnClick = [&](TComponent* sender) {
        static_cast<TFrame*>(sender)->Release();
        // Still whole here: the free waits for the loop.
        sender->Tag = 7;
        endReached = sender->GetOwner() == form.get();
    };
    // The frame pointer dangles after the loop step below, so the later check goes by this handle.
    const HWND wnd = frame->GetHandle();
    ClickControl(frame, 5, 5);
    EXPECT_TRUE(endReached);
    EXPECT_EQ(FindControl(wnd), frame);
    Application()->HandleMessage();
    EXPECT_EQ(FindControl(wnd), nullptr);
    EXPECT_EQ(form->GetComponentCount(), 0);
    EXPECT_EQ(form->GetControlCount(), 0);
}

TEST_F(FormsTest, FormInAForeignWindowIsAFormOfItsOwn) {
    auto host = MakeForm(400, 300);
    host->Show();
    auto* edit = new TWinControl(host.get());
    edit->SetParent(host.get());
    host->SetActiveControl(edit);

    // As a module does with the container's handle it was given.
    auto guest = std::make_unique<TForm>(nullptr);
    // Parented by window handle, not by SetParent, so the host gets a window inside its own but no
    // new control: its control count stays 1 and each form keeps its own active control.
    guest->SetParentWindow(host->GetHandle());
    guest->SetBounds(0, 0, 401, 301);
    guest->Show();
    auto* inner = new TWinControl(guest.get());
    inner->SetParent(guest.get());
    guest->SetActiveControl(inner);

    EXPECT_EQ(host->GetControlCount(), 1);
    EXPECT_FALSE(host->ContainsControl(guest.get()));
    EXPECT_EQ(guest->GetParent(), nullptr);
    EXPECT_EQ(GetParentForm(inner), guest.get());
    EXPECT_EQ(host->GetActiveControl(), edit);
    EXPECT_EQ(guest->GetActiveControl(), inner);
    // It sits inside the host's window: the host's picture shows the guest's colour.
    host->SetColor(clWhite);
    guest->SetColor(clRed);
    // Shrunk to 50 x 40 so that (10, 10) falls on the guest and (100, 100) on the host. Grabbed
    // pixels read as ARGB, so red is 0xFFFF0000 although clRed keeps red in its low byte.
    guest->SetBounds(0, 0, 50, 40);
    const TGrabbedImage picture = GrabControl(host.get());
    EXPECT_EQ(picture.Pixel(10, 10), 0xFFFF0000u);
    EXPECT_EQ(picture.Pixel(100, 100), 0xFFFFFFFFu);

    // A freed active control leaves its form.
    delete inner;
    EXPECT_EQ(guest->GetActiveControl(), nullptr);

    // The host window going first takes the guest's window with it, not the guest.
    const HWND guestWnd = guest->GetHandle();
    host.reset();
    EXPECT_FALSE(guest->HandleAllocated());
    EXPECT_EQ(FindControl(guestWnd), nullptr);
}

TEST_F(FormsTest, OwnerWindowOwnsTheFacadesForms) {
    auto launcher = MakeForm(400, 300);
    launcher->Show();
    TApplication module;
    // Set before the dialog's handle is first asked for, since the window gets its owner when it
    // is created.
    module.OwnerWindow = launcher->GetHandle();
    auto* dialog = new TForm(&module);
    dialog->SetBounds(0, 0, 100, 50);
    const HWND wnd = dialog->GetHandle();
    // An owned window goes with its owner's; the form itself stays.
    launcher.reset();
    EXPECT_FALSE(dialog->HandleAllocated());
    EXPECT_EQ(FindControl(wnd), nullptr);
    // Asking again creates a new window, so the form is still usable after its old one was
    // destroyed.
    EXPECT_NE(dialog->GetHandle(), wnd);
}

TEST_F(FormsTest, RedrawSuspensionByMessage) {
    auto form = MakeForm();
    form->Show();
    SendMessage(form->GetHandle(), WM_SETREDRAW, 0, 0);
    EXPECT_TRUE(form->GetRedrawSuspended());
    SendMessage(form->GetHandle(), WM_SETREDRAW, 1, 0);
    EXPECT_FALSE(form->GetRedrawSuspended());
    form->RedrawWindow();
}

TEST_F(FormsTest, PositionCentresOnScreenOrMainForm) {
    TApplication facade;
    auto* main = new TForm(&facade);
    main->SetBounds(100, 100, 400, 200);
    facade.SetMainForm(main);
    auto* dialog = new TForm(&facade);
    dialog->SetBounds(0, 0, 100, 50);
    dialog->Position = poMainFormCenter;
    dialog->Show();
    // Centred over the main form: left is 100 + (400 - 100) / 2 = 250 and top is 100 + (200 - 50)
    // / 2 = 175.
    EXPECT_EQ(dialog->GetBoundsRect(), (TRect{250, 175, 350, 225}));
    // Hidden first so that the next Show is a fresh one and places the form by the new Position.
    dialog->Hide();
    dialog->Position = poScreenCenter;
    dialog->Show();
    EXPECT_EQ(dialog->GetLeft(), Screen()->GetWidth() / 2 - 50);
    EXPECT_EQ(dialog->GetTop(), Screen()->GetHeight() / 2 - 25);
}

}  // namespace
