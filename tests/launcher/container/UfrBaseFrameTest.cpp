/*
 * Checks that a frame puts its deferred start and its own deletion on the message queue instead of
 * acting at once. A subclass counts starts in itself but counts its destruction in the fixture,
 * where the number can still be read after the frame is gone. Each queue test posts work, checks
 * that nothing has run yet, then calls ProcessMessages and looks again.
 */
#include <gtest/gtest.h>

#include <memory>

#include "launcher/UfrBaseFrame.h"

namespace {

class TCountingFrame : public kestrune::TfrBaseFrame {
public:
    explicit TCountingFrame(TComponent* AOwner, int* Gone) : TfrBaseFrame(AOwner), FGone(Gone) {}
    ~TCountingFrame() override { ++*FGone; }
    int Starts = 0;

protected:
    void DeferredStart() override { ++Starts; }

private:
    int* FGone;
};

class LauncherFrameBase : public ::testing::Test {
protected:
    void SetUp() override {
        Host->SetBounds(0, 0, 300, 200);
        Frame = new TCountingFrame(Host.get(), &Gone);
        Frame->SetParent(Host.get());
    }
    std::unique_ptr<TForm> Host = std::make_unique<TForm>(nullptr);
    TCountingFrame* Frame = nullptr;
    int Gone = 0;
};

TEST_F(LauncherFrameBase, StartRecordsTheIndexAndThereIsNoCloseQuery) {
    EXPECT_TRUE(Frame->StartModule(5));
    EXPECT_EQ(Frame->ModuleIndex, 5);
    bool canClose = false;
    EXPECT_FALSE(Frame->QueryCloseModule(Frame, canClose));
    EXPECT_FALSE(canClose);
}

TEST_F(LauncherFrameBase, DeferredStartRunsOnceFromTheQueue) {
    Frame->PostDeferredStart();
    // A second post while one is pending must not add a second start, so Starts ends at 1 and not
    // 2.
    Frame->PostDeferredStart();
    EXPECT_EQ(Frame->Starts, 0);
    EXPECT_TRUE(Frame->GetStartPending());
    Application()->ProcessMessages();
    EXPECT_EQ(Frame->Starts, 1);
    EXPECT_FALSE(Frame->GetStartPending());
    // A stray message with no start pending runs nothing.
    PostMessage(Frame->GetHandle(), kestrune::WM_DEFERRED_START, 0, 0);
    Application()->ProcessMessages();
    EXPECT_EQ(Frame->Starts, 1);
}

TEST_F(LauncherFrameBase, PendingStartFollowsARecreatedWindow) {
    Frame->PostDeferredStart();
    Frame->RecreateWnd();  // the first post went with the old window
    Application()->ProcessMessages();
    EXPECT_EQ(Frame->Starts, 1);
}

TEST_F(LauncherFrameBase, ReleaseFreesTheFrameLaterAndDropsAPendingStart) {
    Frame->PostDeferredStart();
    Frame->ReleaseFrame();
    EXPECT_EQ(Gone, 0);
    // ReleaseFrame clears the pending flag immediately, while the deletion itself waits for the
    // queue.
    EXPECT_FALSE(Frame->GetStartPending());
    Application()->ProcessMessages();
    EXPECT_EQ(Gone, 1);
    EXPECT_EQ(Host->GetControlCount(), 0);
}

}  // namespace
