/*
 * Checks how window messages travel: handles, posting, sending within and across threads, the busy
 * query and the dispatcher's calls. The tests stand on the user-interface thread and drive the
 * loop themselves, so posted work waits until ProcessMessages or HandleMessage is called, while a
 * send from this same thread runs inside the call. A logging window keeps the user messages that
 * reach it and gives its answer back to the sender. The queue and the OnMessage hook are shared
 * between tests, so the fixture clears the hook and settles before and after.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "UITestSupport.h"
#include "platform/Dispatcher.h"
#include "platform/Threads.h"
#include "ui/ExtCtrls.h"
#include "ui/Messages.h"

namespace {

// A window that logs every message it is given and answers a fixed result.
class TLogWindow : public TWinControl {
public:
    using TWinControl::TWinControl;
    std::vector<uint32_t> Seen;
    LRESULT Answer = 0;
    std::function<void(TMessage&)> OnAny;

    void Dispatch(TMessage& Message) override {
        // Only messages from WM_USER up to, but not including, CM_BASE are logged and end here.
        // The rest go to TWinControl, so the window's own housekeeping never shows in Seen.
        if (Message.Msg >= WM_USER && Message.Msg < CM_BASE) {
            Seen.push_back(Message.Msg);
            Message.Result = Answer;
            // Runs after Result is set, so a test's hook may still change the answer.
            if (OnAny) OnAny(Message);
            return;
        }
        TWinControl::Dispatch(Message);
    }
};

class MessagesTest : public ::testing::Test {
protected:
    void SetUp() override { qntest::Settle(); }
    void TearDown() override {
        // The hook may refer to locals of a test that has ended, so it is dropped before Settle
        // runs.
        Application()->OnMessage = nullptr;
        qntest::Settle();
    }
};

TEST_F(MessagesTest, FreedWindowsHandleResolvesToNothingAndItsMessagesAreDropped) {
    auto* window = new TLogWindow(nullptr);
    const HWND wnd = window->GetHandle();
    EXPECT_EQ(FindControl(wnd), window);
    EXPECT_TRUE(PostMessage(wnd, WM_USER + 1, 0, 0));
    // The message posted above is still queued here, as nothing has run the loop.
    delete window;

    EXPECT_EQ(FindControl(wnd), nullptr);
    EXPECT_FALSE(IsWindow(wnd));
    EXPECT_FALSE(PostMessage(wnd, WM_USER + 2, 0, 0));
    EXPECT_EQ(SendMessage(wnd, WM_USER + 3, 0, 0), 0);
    // The message queued before the free reaches nothing (ASan watches).
    Application()->ProcessMessages();
}

TEST_F(MessagesTest, HandlesAreNeverHandedOutTwice) {
    std::set<HWND> seen;
    for (int i = 0; i < 10000; ++i) {
        auto form = std::make_unique<TForm>(nullptr);
        // Each form dies at the end of its round, so a scheme that reused freed handles would
        // repeat one and make insert report false.
        ASSERT_TRUE(seen.insert(form->GetHandle()).second) << "handle repeated at form " << i;
    }
    HWND message = AllocateHWnd([](TMessage&) {});
    EXPECT_TRUE(seen.insert(message).second);
    DeallocateHWnd(message);
}

TEST_F(MessagesTest, RecreatingTheWindowGivesANewHandle) {
    TLogWindow window(nullptr);
    const HWND first = window.GetHandle();
    window.RecreateWnd();
    const HWND second = window.GetHandle();
    EXPECT_NE(first, second);
    EXPECT_EQ(FindControl(first), nullptr);
    EXPECT_EQ(FindControl(second), &window);
    // The window's Answer is 0 too, so this result alone cannot tell a dropped message from a
    // delivered one; the empty Seen does.
    EXPECT_EQ(SendMessage(first, WM_USER, 0, 0), 0);
    EXPECT_TRUE(window.Seen.empty());
}

TEST_F(MessagesTest, PostedMessagesRunAfterTheRunningHandlerInPostingOrder) {
    TLogWindow window(nullptr);
    const HWND wnd = window.GetHandle();
    std::vector<std::string> order;
    window.OnAny = [&](TMessage& m) {
        order.push_back("run " + std::to_string(m.Msg - WM_USER));
        if (m.Msg == WM_USER + 1) {
            PostMessage(wnd, WM_USER + 3, 0, 0);
            PostMessage(wnd, WM_USER + 4, 0, 0);
            // Sent on the user-interface thread: handled at once, inside this handler.
            SendMessage(wnd, WM_USER + 2, 0, 0);
            order.push_back("end 1");
        }
    };
    PostMessage(wnd, WM_USER + 1, 0, 0);
    Application()->ProcessMessages();
    // Message 1 posts 3 and 4 and sends 2. The send runs at once, before "end 1"; the posted two
    // wait, and the same ProcessMessages call still handles them.
    EXPECT_EQ(order, (std::vector<std::string>{"run 1", "run 2", "end 1", "run 3", "run 4"}));
}

TEST_F(MessagesTest, OnMessageSeesEachQueuedMessageOnceAndCanSwallowIt) {
    TLogWindow window(nullptr);
    const HWND wnd = window.GetHandle();
    std::vector<uint32_t> filtered;
    Application()->OnMessage = [&](TMsg& msg, bool& handled) {
        filtered.push_back(msg.Message);
        EXPECT_EQ(msg.Wnd, wnd);
        // Setting handled ends the message here: the hook sees all three, the window only the
        // first and third.
        handled = msg.Message == WM_USER + 2;
    };
    for (uint32_t m : {WM_USER + 1, WM_USER + 2, WM_USER + 3}) PostMessage(wnd, m, 0, 0);
    Application()->ProcessMessages();
    EXPECT_EQ(filtered, (std::vector<uint32_t>{WM_USER + 1, WM_USER + 2, WM_USER + 3}));
    EXPECT_EQ(window.Seen, (std::vector<uint32_t>{WM_USER + 1, WM_USER + 3}));
}

TEST_F(MessagesTest, MessageOnlyWindowGetsItsMessagesInOrder) {
    std::vector<uint32_t> seen;
    std::vector<WPARAM> params;
    HWND wnd = AllocateHWnd([&](TMessage& m) {
        seen.push_back(m.Msg);
        params.push_back(m.WParam);
    });
    PostMessage(wnd, 1025, 7, 0);
    PostMessage(wnd, 1026, 8, 0);
    Application()->ProcessMessages();
    EXPECT_EQ(seen, (std::vector<uint32_t>{1025, 1026}));
    EXPECT_EQ(params, (std::vector<WPARAM>{7, 8}));

    // Freed from inside its own handler: the running call ends safely.
    HWND self = nullptr;
    // The handler captures self by reference because the handle is known only once AllocateHWnd
    // has returned.
    self = AllocateHWnd([&](TMessage& m) {
        DeallocateHWnd(self);
        // Written after the handle is gone, the result must still reach the sender, so the handler
        // has to outlive its own release.
        m.Result = 5;
    });
    EXPECT_EQ(SendMessage(self, WM_USER, 0, 0), 5);
    EXPECT_EQ(SendMessage(self, WM_USER, 0, 0), 0);
    DeallocateHWnd(wnd);
}

// A worker that sends one message and keeps what came back.
class TSender : public TThread {
public:
    HWND Target = nullptr;
    // Starts at a value that is neither the handler's answer nor the 0 of a dead window, so a send
    // that never ended would show.
    LRESULT Result = -1;
    bool WasInSend = false;

protected:
    void Execute() override { Result = SendMessage(Target, WM_USER + 9, 0, 0); }
};

TEST_F(MessagesTest, SendFromAWorkerThreadWaitsForTheHandlersResult) {
    TLogWindow window(nullptr);
    window.Answer = 4242;
    bool inSend = false;
    const std::thread::id ui = std::this_thread::get_id();
    bool onUI = false;
    window.OnAny = [&](TMessage&) {
        inSend = InSendMessage();
        onUI = std::this_thread::get_id() == ui;
    };
    TSender sender;
    sender.Target = window.GetHandle();
    sender.Start();
    // The worker is blocked until this thread handles its message. A wait that did not answer
    // sends would leave both threads waiting for each other.
    sender.WaitFor();  // runs the send meanwhile
    EXPECT_EQ(sender.Result, 4242);
    EXPECT_TRUE(inSend);
    EXPECT_TRUE(onUI);
    EXPECT_FALSE(InSendMessage());
}

TEST_F(MessagesTest, SendFromAWorkerToAFreedWindowAnswersZeroSoTheSenderKeepsItsPayload) {
    auto* window = new TLogWindow(nullptr);
    const HWND wnd = window->GetHandle();
    delete window;

    struct TPayloadSender : TThread {
        HWND Target = nullptr;
        bool Freed = false;
        void Execute() override {
            auto* payload = new std::string("result text");
            // Zero means no window took the payload, so the sender still owns it and frees it. A
            // receiver that keeps it must answer something else.
            if (SendMessage(Target, WM_USER + 100, 0, reinterpret_cast<LPARAM>(payload)) == 0) {
                delete payload;  // nobody took it over
                Freed = true;
            }
        }
    } sender;
    sender.Target = wnd;
    sender.Start();
    sender.WaitFor();
    EXPECT_TRUE(sender.Freed);
}

TEST_F(MessagesTest, QueueQueryAnswersBusyForAWaitingMessageSendOrDueTimer) {
    EXPECT_FALSE(TApplication::MessageWaiting());

    TLogWindow window(nullptr);
    PostMessage(window.GetHandle(), WM_USER, 0, 0);
    EXPECT_TRUE(TApplication::MessageWaiting());
    Application()->ProcessMessages();
    EXPECT_FALSE(TApplication::MessageWaiting());

    // A send from another thread waits in the queue until the loop answers it.
    std::thread worker([&] { SendMessage(window.GetHandle(), WM_USER + 1, 0, 0); });
    while (!TApplication::MessageWaiting()) std::this_thread::yield();
    // Still only the first message: the worker's send is queued but not handled.
    EXPECT_TRUE(window.Seen.size() == 1);
    Application()->ProcessMessages();
    // Joining before the loop has run would hang, as join handles no messages and the worker waits
    // for its answer.
    worker.join();
    EXPECT_EQ(window.Seen.size(), 2u);
    EXPECT_FALSE(TApplication::MessageWaiting());

    TTimer timer(nullptr);
    timer.SetInterval(50);
    timer.SetOnTimer([](TComponent*) {});
    EXPECT_FALSE(TApplication::MessageWaiting());
    qntest::Clock().Sleep(50);  // due, not yet fired
    EXPECT_TRUE(TApplication::MessageWaiting());
    Application()->ProcessMessages();
    EXPECT_FALSE(TApplication::MessageWaiting());
}

TEST_F(MessagesTest, PostedCallsOfTheDispatcherRunOnTheLoop) {
    std::vector<int> ran;
    auto dispatcher = GetDispatcher();
    ASSERT_NE(dispatcher, nullptr);
    EXPECT_TRUE(dispatcher->IsUIThread());
    dispatcher->Post([&] { ran.push_back(1); });
    dispatcher->Post([&] { ran.push_back(2); });
    // Post does not run the call on the spot, even from the user-interface thread.
    EXPECT_TRUE(ran.empty());
    // HandleMessage takes one item from the queue; ProcessMessages below takes the rest.
    Application()->HandleMessage();
    EXPECT_EQ(ran, (std::vector<int>{1}));
    Application()->ProcessMessages();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

}  // namespace
