// The launcher's base of the frames of its module panel: the module index,
// the start and close-query operations the frames override, the release by
// a posted message and a start deferred to a posted message.
#pragma once

#include <cstdint>
#include <string>

#include "ui/Forms.h"

namespace kestrune {

// Opens a web address with the desktop's opener. When none takes it, a box
// shows the address so that the user can copy it; answers whether it opened.
bool OpenLink(const std::string& Url);

// The message that runs a deferred start.
constexpr uint32_t WM_DEFERRED_START = WM_USER + 100;

class TfrBaseFrame : public TFrame {
public:
    explicit TfrBaseFrame(TComponent* AOwner);
    uint8_t ModuleIndex = 0;
    // The base records Index and answers true.
    virtual bool StartModule(int32_t Index);
    // The base has no close query: false.
    virtual bool QueryCloseModule(TComponent* Sender, bool& CanClose);
    // Clears a pending start and frees the frame from a posted message, once
    // the running handler has returned.
    virtual void ReleaseFrame();
    // Posts the deferred start once; a second call while it waits does nothing.
    void PostDeferredStart();
    bool GetStartPending() const { return FStartPending; }
    void Dispatch(TMessage& Message) override;

protected:
    // Runs once, from the posted message; empty in the base.
    virtual void DeferredStart() {}
    // A start still pending when the window is re-created is posted again:
    // the old window's message is dropped with it.
    void CreateWnd() override;

private:
    bool FStartPending = false;
};

}  // namespace kestrune
