/*
 * Hands targets to an installed handler or, without one, to xdg-open, and sounds to aplay; one
 * lock guards the handler.
 */
#include "platform/Shell.h"

#include <mutex>

#include "platform/Processes.h"

namespace {

std::mutex GHandlerLock;
TShellOpenHandler GHandler;

bool OpenWithDesktop(const std::string& Target) {
    if (Target.empty() || Target[0] == '-') return false;
    return StartProgram({"xdg-open", Target});
}

}  // namespace

bool ShellOpen(const std::string& Target) {
    // The handler is copied under the lock but called outside it, so a handler may itself call
    // SetShellOpenHandler without a deadlock.
    TShellOpenHandler handler;
    {
        std::lock_guard<std::mutex> lock(GHandlerLock);
        handler = GHandler;
    }
    return handler ? handler(Target) : OpenWithDesktop(Target);
}

TShellOpenHandler SetShellOpenHandler(TShellOpenHandler Handler) {
    std::lock_guard<std::mutex> lock(GHandlerLock);
    TShellOpenHandler previous = std::move(GHandler);
    GHandler = std::move(Handler);
    return previous;
}

void PlaySoundFile(const std::string& File) {
    if (File.empty()) return;
    StartProgram({"aplay", "-q", "--", File});
}
