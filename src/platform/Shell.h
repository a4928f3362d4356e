// The user's own programs: web pages and folders open in them, sounds play
// through them. Neither is waited for.
#pragma once

#include <functional>
#include <string>

using TShellOpenHandler = std::function<bool(const std::string& Target)>;

// Opens a URL or a folder with the desktop's opener (xdg-open), as one
// argument that nothing reads as an option or a command. Answers whether it
// was handed on; an empty target, or one that begins with "-", is not.
bool ShellOpen(const std::string& Target);
// Puts Handler in the real opener's place (tests record the targets) and
// answers the one before; an empty handler brings the real one back.
TShellOpenHandler SetShellOpenHandler(TShellOpenHandler Handler);

// Plays a sound file through aplay when it is there; otherwise nothing.
void PlaySoundFile(const std::string& File);
