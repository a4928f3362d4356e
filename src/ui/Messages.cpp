/*
 * Provides window handles, posted and sent messages, window properties and atoms on top of Qt.
 * Posted messages and calls from other threads share GQueue, which the user-interface thread
 * empties through RunOneQueued, the pump or, for calls only, WaitWhileProcessing. StartLoop makes
 * its caller that thread and installs the dispatcher; StopLoop takes both down and releases the
 * threads still waiting. Handles and properties are under GRegistryLock, the queue under
 * GQueueLock and atoms under GAtomLock; handlers run with none of them held.
 */
#include "ui/Messages.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cctype>
#include <map>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/Dispatcher.h"
#include "ui/Forms.h"
#include "ui/UIClock.h"
#include "ui/UIInternal.h"

namespace qnui {
namespace {

// ---- handle registry --------------------------------------------------------

struct TWindowEntry {
    TWinControl* Control = nullptr;
    // Shared, so that the copy made by Lookup keeps the function alive even if it frees its own
    // window while running.
    std::shared_ptr<std::function<void(TMessage&)>> Method;  // message-only windows
};

std::mutex GRegistryLock;
std::unordered_map<uintptr_t, TWindowEntry> GWindows;
// Handles count up and are never handed out again within a run.
uintptr_t GNextHandle = 0x10000;

HWND NewHandle(TWindowEntry Entry) {
    std::lock_guard<std::mutex> lock(GRegistryLock);
    // The first handle is 0x10010, the next 0x10020.
    GNextHandle += 0x10;
    GWindows.emplace(GNextHandle, std::move(Entry));
    return reinterpret_cast<HWND>(GNextHandle);
}

bool Lookup(HWND Wnd, TWindowEntry& Entry) {
    std::lock_guard<std::mutex> lock(GRegistryLock);
    const auto it = GWindows.find(reinterpret_cast<uintptr_t>(Wnd));
    if (it == GWindows.end()) return false;
    // Copied out, so the lock is free while the handler runs; the handler may create or free
    // windows itself.
    Entry = it->second;
    return true;
}

// ---- queue of the user-interface thread -------------------------------------

struct TSentCall {
    // Shared by the waiting thread and the queued item. Done ends the wait; Ran tells whether the
    // call was run or dropped by StopLoop.
    std::mutex Lock;
    std::condition_variable Cond;
    bool Done = false;
    bool Ran = false;
    std::exception_ptr Error;

    void Finish(bool ran, std::exception_ptr error) {
        std::lock_guard<std::mutex> lock(Lock);
        Done = true;
        Ran = ran;
        Error = std::move(error);
        Cond.notify_all();
    }
};

struct TQueued {
    // A message uses Msg, anything else uses Call. Sent is set only when a thread is waiting for
    // the call.
    bool IsMessage = false;
    TMsg Msg;
    std::function<void()> Call;
    std::shared_ptr<TSentCall> Sent;
};

std::mutex GQueueLock;
std::deque<TQueued> GQueue;
bool GRunning = false;
std::thread::id GUIThread;
// True while a wake-up is on its way to the pump, so that many posts cost one Qt event.
std::atomic<bool> GWakePosted{false};
TEvent GPending{false, false};  // wakes WaitWhileProcessing
// Above 0 while a TLayerStep lives on this thread.
thread_local int GLayerSteps = 0;
thread_local int GInSend = 0;
thread_local TApplication* GCurrent = nullptr;

// The Qt object the queue's wake-ups are posted to. Inside a loop of Qt's
// own (a real message box) it runs the queue itself.
class TPump : public QObject {
public:
    static constexpr QEvent::Type WakeType = static_cast<QEvent::Type>(QEvent::User + 1);
    QTimer ClockTimer;

    TPump() {
        ClockTimer.setSingleShot(true);
        QObject::connect(&ClockTimer, &QTimer::timeout, [] { WakeLoop(); });
    }

    bool event(QEvent* Event) override {
        if (Event->type() != WakeType) return QObject::event(Event);
        // Cleared before the queue is emptied: an item added meanwhile then posts a new wake-up
        // instead of being left behind.
        GWakePosted = false;
        // During a layer step the queue is left to the code that is stepping.
        if (GLayerSteps == 0) {
            while (RunOneQueued(TApplication::MainFacade())) {
            }
            UIClock().FireDue();
        }
        return true;
    }
};

TPump* GPump = nullptr;

bool Enqueue(TQueued Item) {
    {
        std::lock_guard<std::mutex> lock(GQueueLock);
        // A waited-for call is refused when no loop runs, as its sender would wait forever. Plain
        // posts are still queued.
        if (!GRunning && Item.Sent) return false;
        GQueue.push_back(std::move(Item));
    }
    // Outside the block above, because WakeLoop takes the same lock and a std::mutex cannot be
    // locked twice by one thread.
    GPending.SetEvent();
    WakeLoop();
    return true;
}

// Takes the first queued item (the first call with CallsOnly).
bool TakeNext(TQueued& Item, bool CallsOnly) {
    std::lock_guard<std::mutex> lock(GQueueLock);
    for (auto it = GQueue.begin(); it != GQueue.end(); ++it) {
        // Skipped messages keep their places: from message, call, message the call is taken and
        // both messages stay in order.
        if (CallsOnly && it->IsMessage) continue;
        Item = std::move(*it);
        GQueue.erase(it);
        return true;
    }
    return false;
}

void Deliver(HWND Wnd, TMessage& Message) {
    TWindowEntry entry;
    if (!Lookup(Wnd, entry)) return;  // freed: dropped, Result stays 0
    if (entry.Control) {
        TWinControl* control = entry.Control;
        Guarded(control, [&] { control->WindowProc(Message); });
    } else if (entry.Method) {
        Guarded(nullptr, [&] { (*entry.Method)(Message); });
    }
}

void RunItem(TQueued& Item, TApplication* Stepping) {
    if (Item.IsMessage) {
        TApplication* facade = Stepping ? Stepping : TApplication::MainFacade();
        bool handled = false;
        // OnMessage sees posted messages before their window does and can keep them from it. Sent
        // messages go straight to Deliver and do not pass here.
        if (facade && facade->OnMessage) Guarded(facade, [&] { facade->OnMessage(Item.Msg, handled); });
        if (handled) return;
        TMessage message{Item.Msg.Message, Item.Msg.WParam, Item.Msg.LParam, 0};
        Deliver(Item.Msg.Wnd, message);
        return;
    }
    if (!Item.Sent) {
        // Nobody waits for a posted call, so its exception goes to the application.
        Guarded(nullptr, Item.Call);
        return;
    }
    // The exception of a sent call is carried back to the waiting thread, and Finish is reached
    // either way; without it the sender would never wake.
    std::exception_ptr error;
    try {
        Item.Call();
    } catch (...) {
        error = std::current_exception();
    }
    Item.Sent->Finish(true, std::move(error));
}

// The dispatcher of the platform, delivering through the queue above.
class TQtDispatcher : public TDispatcher {
public:
    void Post(std::function<void()> Call) override { Enqueue({false, {}, std::move(Call), nullptr}); }

    bool Send(std::function<void()> Call) override {
        // Queueing from the user-interface thread would make it wait for itself, so the call runs
        // at once.
        if (IsUIThread()) {
            Call();
            return true;
        }
        auto sent = std::make_shared<TSentCall>();
        if (!Enqueue({false, {}, std::move(Call), sent})) return false;
        std::unique_lock<std::mutex> lock(sent->Lock);
        // Testing Done covers both a Finish that came before the wait and a wake-up without cause.
        sent->Cond.wait(lock, [&] { return sent->Done; });
        if (sent->Error) std::rethrow_exception(sent->Error);
        return sent->Ran;
    }

    bool IsUIThread() const override { return qnui::IsUIThread(); }

    // Only calls run here: posted messages wait for the loop, as they would
    // while a thread is being waited for.
    void WaitWhileProcessing(TEvent& Done) override {
        TEvent* events[] = {&Done, &GPending};
        for (;;) {
            TQueued item;
            while (TakeNext(item, true)) RunItem(item, nullptr);
            int32_t index = -1;
            const TWaitResult result = WaitForMultipleEvents(events, INFINITE, &index);
            if (result == wrSignaled && index == 0) return;
            if (result != wrSignaled) {
                // If the joint wait fails, Done is polled every 10 ms, with the calls run in
                // between.
                while (Done.WaitFor(10) != wrSignaled)
                    while (TakeNext(item, true)) RunItem(item, nullptr);
                return;
            }
        }
    }
};

}  // namespace

namespace {
std::unordered_map<uintptr_t, std::map<uint16_t, intptr_t>> GProps;  // under GRegistryLock
}  // namespace

HWND RegisterWindow(TWinControl* Control) { return NewHandle({Control, nullptr}); }

void UnregisterWindow(HWND Wnd) {
    std::lock_guard<std::mutex> lock(GRegistryLock);
    GWindows.erase(reinterpret_cast<uintptr_t>(Wnd));
    // Properties go with their window, so GProps keeps none for a freed handle.
    GProps.erase(reinterpret_cast<uintptr_t>(Wnd));
}


bool RunOneQueued(TApplication* Stepping) {
    TQueued item;
    if (!TakeNext(item, false)) return false;
    RunItem(item, Stepping);
    return true;
}

bool AnyQueued() {
    std::lock_guard<std::mutex> lock(GQueueLock);
    return !GQueue.empty();
}

void ProcessQtEvents(bool Wait) {
    if (!QCoreApplication::instance()) return;
    // Delivers what is already posted first; with Wait, the next call then sleeps until an event
    // arrives, such as the one WakeLoop posts.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(Wait ? QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents);
}

void ProcessQtEventsWithoutInput() {
    if (!QCoreApplication::instance()) return;
    QCoreApplication::sendPostedEvents();
    // Mouse and key events wait in Qt's queue until a later step takes them.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// A count and not a flag, because steps can nest.
TLayerStep::TLayerStep() { ++GLayerSteps; }
TLayerStep::~TLayerStep() { --GLayerSteps; }

void StartLoop() {
    {
        std::lock_guard<std::mutex> lock(GQueueLock);
        GRunning = true;
        GUIThread = std::this_thread::get_id();
    }
    auto* pump = new TPump;
    {
        std::lock_guard<std::mutex> lock(GQueueLock);
        GPump = pump;
    }
    // Installed last, when the queue accepts waited-for calls and the pump exists.
    SetDispatcher(std::make_shared<TQtDispatcher>());
}

void StopLoop() {
    SetDispatcher(nullptr);
    std::deque<TQueued> dropped;
    {
        std::lock_guard<std::mutex> lock(GQueueLock);
        // Cleared under the same lock that empties the queue: a sent call is either among the
        // dropped ones or refused by Enqueue, so no sender is left waiting.
        GRunning = false;
        dropped.swap(GQueue);
    }
    // Senders are released with Ran false and their Send returns false; plain posts are discarded
    // without running.
    for (auto& item : dropped)
        if (item.Sent) item.Sent->Finish(false, nullptr);
    TPump* pump;
    {
        std::lock_guard<std::mutex> lock(GQueueLock);
        pump = GPump;
        // Cleared under the lock before the deletion, so that WakeLoop on another thread cannot
        // post to a deleted pump.
        GPump = nullptr;
    }
    delete pump;
    GWakePosted = false;
}

bool LoopRunning() {
    std::lock_guard<std::mutex> lock(GQueueLock);
    return GRunning;
}

bool IsUIThread() {
    std::lock_guard<std::mutex> lock(GQueueLock);
    // Before the application starts, whoever calls is the user-interface thread.
    return !GRunning || std::this_thread::get_id() == GUIThread;
}

void WakeLoop() {
    // Under the queue's lock: the loop may be stopping on its own thread.
    std::lock_guard<std::mutex> lock(GQueueLock);
    // No pump means no loop to wake; a flag that was already set means a wake-up is still pending.
    if (!GPump || GWakePosted.exchange(true)) return;
    QCoreApplication::postEvent(GPump, new QEvent(TPump::WakeType));
}

void ArmClockTimer(uint64_t DelayMs) {
    if (!GPump || !IsUIThread()) return;
    // Qt takes the delay as an int, so longer ones are cut to 0x7FFFFFFF ms. Starting a running
    // timer replaces its former delay.
    GPump->ClockTimer.start(static_cast<int>(std::min<uint64_t>(DelayMs, 0x7FFFFFFF)));
}

// The former facade is put back on destruction, so nested handlers each see their own.
TCurrentFacade::TCurrentFacade(TApplication* Facade) : Previous(GCurrent) { GCurrent = Facade; }
TCurrentFacade::~TCurrentFacade() { GCurrent = Previous; }

TApplication* CurrentFacade() { return GCurrent; }

void Guarded(const TComponent* Source, const std::function<void()>& Handler) {
    // Found before the handler runs, since the handler may free Source. Without a facade of its
    // own, the current one is used, then the main one.
    TApplication* facade = Source ? Source->GetApplication() : nullptr;
    if (!facade) facade = GCurrent ? GCurrent : TApplication::MainFacade();
    TCurrentFacade current(facade);
    try {
        Handler();
    } catch (...) {
        // The source may be gone by now: only the facade is used.
        if (facade)
            facade->HandleException(nullptr);
    }
}

}  // namespace qnui

using namespace qnui;

bool PostMessage(HWND Wnd, uint32_t Msg, WPARAM WParam, LPARAM LParam) {
    // Tells only that the window exists now; if it is freed before its turn, Deliver drops the
    // message.
    if (!IsWindow(Wnd)) return false;
    TQueued item;
    item.IsMessage = true;
    item.Msg = {Wnd, Msg, WParam, LParam};
    return Enqueue(std::move(item));
}

LRESULT SendMessage(HWND Wnd, uint32_t Msg, WPARAM WParam, LPARAM LParam) {
    TMessage message{Msg, WParam, LParam, 0};
    if (IsUIThread()) {
        Deliver(Wnd, message);
        return message.Result;
    }
    const auto dispatcher = GetDispatcher();
    if (!dispatcher) return 0;
    try {
        dispatcher->Send([&] {
            // Counted on the user-interface thread, where this runs. InSendMessage is therefore
            // true only for messages sent from another thread, not for those delivered directly
            // above.
            ++GInSend;
            Deliver(Wnd, message);
            --GInSend;
        });
    } catch (...) {
        return 0;
    }
    return message.Result;
}

bool InSendMessage() { return GInSend > 0; }

bool IsWindow(HWND Wnd) {
    std::lock_guard<std::mutex> lock(GRegistryLock);
    return GWindows.count(reinterpret_cast<uintptr_t>(Wnd)) != 0;
}

bool SetProp(HWND Wnd, uint16_t Atom, intptr_t Data) {
    std::lock_guard<std::mutex> lock(qnui::GRegistryLock);
    const auto key = reinterpret_cast<uintptr_t>(Wnd);
    // Unknown handles are refused, so no properties gather for windows that are gone.
    if (!qnui::GWindows.count(key)) return false;
    qnui::GProps[key][Atom] = Data;
    return true;
}

intptr_t GetProp(HWND Wnd, uint16_t Atom) {
    std::lock_guard<std::mutex> lock(qnui::GRegistryLock);
    auto it = qnui::GProps.find(reinterpret_cast<uintptr_t>(Wnd));
    // A missing property and a stored 0 both read as 0.
    if (it == qnui::GProps.end()) return 0;
    auto prop = it->second.find(Atom);
    return prop == it->second.end() ? 0 : prop->second;
}

std::string ControlsAtomName(const void* AddressInLibrary) {
    Dl_info info{};
    uintptr_t instance = 0;
    if (dladdr(AddressInLibrary, &info)) instance = reinterpret_cast<uintptr_t>(info.dli_fbase);
    char name[64];
    // Both numbers are written in hex with at least 8 digits: a library at 0x400000 and thread
    // 4660 give "ControlOfs0040000000001234". If the address is in no library, the first number is
    // 0.
    std::snprintf(name, sizeof name, "ControlOfs%.8" PRIXPTR "%.8X", instance, static_cast<unsigned>(gettid()));
    return name;
}

namespace {
struct TAtomEntry {
    std::string Name;
    uint32_t Uses = 0;
};
std::mutex GAtomLock;
std::map<uint16_t, TAtomEntry> GAtoms;  // atoms from 0xC000, as string atoms are

std::string AtomKey(const std::string& Name) {
    std::string key = Name;
    // Upper case makes names match whatever their case. The cast to unsigned char is needed
    // because toupper is undefined for negative values.
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

// The caller must hold GAtomLock. Atoms start at 0xC000, so 0 can stand for not found.
uint16_t FindAtomLocked(const std::string& Key) {
    for (const auto& [atom, entry] : GAtoms)
        if (entry.Name == Key) return atom;
    return 0;
}
}  // namespace

uint16_t GlobalAddAtom(const std::string& Name) {
    if (Name.empty()) return 0;
    std::lock_guard<std::mutex> lock(GAtomLock);
    const std::string key = AtomKey(Name);
    if (uint16_t atom = FindAtomLocked(key)) {
        // Each add needs its own GlobalDeleteAtom: "Abc" and then "ABC" give the same atom with
        // Uses 2.
        ++GAtoms[atom].Uses;
        return atom;
    }
    // The counter is wider than an atom, because a uint16_t could never exceed 0xFFFF and the loop
    // would not end. When all 16384 atoms are taken, the answer is 0.
    for (uint32_t atom = 0xC000; atom <= 0xFFFF; ++atom)
        if (!GAtoms.count(uint16_t(atom))) {
            GAtoms[uint16_t(atom)] = {key, 1};
            return uint16_t(atom);
        }
    return 0;
}

uint16_t GlobalFindAtom(const std::string& Name) {
    std::lock_guard<std::mutex> lock(GAtomLock);
    return FindAtomLocked(AtomKey(Name));
}

void GlobalDeleteAtom(uint16_t Atom) {
    std::lock_guard<std::mutex> lock(GAtomLock);
    auto it = GAtoms.find(Atom);
    // The atom goes with its last use, and its number may then be given to another name.
    if (it != GAtoms.end() && --it->second.Uses == 0) GAtoms.erase(it);
}

HWND AllocateHWnd(std::function<void(TMessage&)> Method) {
    return NewHandle({nullptr, std::make_shared<std::function<void(TMessage&)>>(std::move(Method))});
}

void DeallocateHWnd(HWND Wnd) { UnregisterWindow(Wnd); }

TWinControl* FindControl(HWND Wnd) {
    TWindowEntry entry;
    if (!Lookup(Wnd, entry)) return nullptr;
    // Null for a window from AllocateHWnd too, as it has a method and no control.
    return entry.Control;
}
