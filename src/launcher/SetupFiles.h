// What the self-update and the module downloads share: where a downloaded
// set-up may come from, the private folder it is written into, the address
// made unique against caches, the remaining-time estimate, the digest check
// and running a set-up while the windows go on painting.
#pragma once

#include <cstdint>
#include <string>

namespace kestrune {

// Test-only switch, off unless a test sets it: set-ups may then also come
// over plain HTTP from 127.0.0.1. The launcher never sets it.
extern bool AllowLoopbackHttpSetups;

// The folder of File with its trailing "/"; empty for a bare name.
std::string FolderWithSlash(const std::string& File);

// A set-up is a program that will run, so it is fetched over HTTPS only
// (certificate and host checked). False with the reason in ErrorText.
bool SetupAddressAllowed(const std::string& Url, std::string& ErrorText);

// Url + "?unique=" + 8 upper-case hex digits of a fresh random number
// 0..2147483646 (a generator seeded anew for every call).
std::string UniqueAddress(const std::string& Url);

// A new folder of this user only (mode 0700) under the temporary folder,
// made exclusively; its path with a trailing "/", or empty with the
// failure's text in ErrorText.
std::string MakePrivateSetupFolder(std::string& ErrorText);

// Makes the empty set-up file Name in a new private folder; its path, or
// empty with the failure's text.
std::string CreateSetupFile(const std::string& Name, std::string& ErrorText);

// Deletes the set-up file and the private folder that holds it, and clears
// SetupFile. Nothing for an empty name.
void RemoveSetupFile(std::string& SetupFile);

// Whole minutes left: (Total - Received) x ElapsedMs / (Received x 60000),
// truncated. Received must be positive.
int64_t RemainingMinutes(int64_t ElapsedMs, int64_t Received, int64_t Total);
// "less than a minute remaining..." for 0 or less, else "%d min. remaining...".
std::string RemainingText(int64_t Minutes, const std::string& LessThanAMinute);

// What the user is told when a downloaded set-up fails the digest check.
extern const char* const SetupDigestMismatchText;  // "The downloaded setup file does not match the update list."

// The file's SHA-256 equals HexDigest (hex digits in either case, blanks
// around it ignored). An empty digest always matches: lists need not carry it.
bool SetupDigestMatches(const std::string& FileName, const std::string& HexDigest);

// Runs the command line and waits for it to end. Meanwhile painting, timers
// and posted calls go on, while the launcher's windows take no user input.
// Answers the exit code, or -1 when it could not be started.
int32_t RunSetupAndWait(const std::string& CommandLine);

}  // namespace kestrune
