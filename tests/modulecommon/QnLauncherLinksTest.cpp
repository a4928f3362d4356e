/*
 * Checks how the launcher's links are built from a settings file laid over built-in defaults.
 * Small files are written to a temporary directory and read in two ways: ReadLauncherLinksFrom
 * returns a separate object, while ReadLauncherLinks fills the shared one behind LauncherLinks().
 */
#include "modulecommon/QnLauncherLinks.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/TestSupport.h"

namespace {

// The defaults without a file, and each key of section "SETTINGS" taking
// its field; an empty value or another section keeps the default.
TEST(LauncherLinks, DefaultsAndTheKeysOfSectionSettings) {
    qntest::TempDir dir;
    const TLauncherLinks defaults = ReadLauncherLinksFrom(dir.File("missing.ini"));
    EXPECT_EQ(defaults.SupportURL, "https://www.quillonade.example/support/");
    EXPECT_EQ(defaults.RemoteStorageURL, "https://www.quillonade.example/remotestorage/");
    EXPECT_EQ(defaults.ServerHost, DefaultServerHost);
    EXPECT_EQ(defaults.UpdateListURL(), "https://www.quillonade.example/downloads/autoupdate.txt");

    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read.
    std::ofstream(dir.File("k.ini")) << "[USER]\nSupportURL=https://wrong.example/\n"
                                        "[SETTINGS]\nUpdateServer=https://upd.example//\nServerHost=srv.example\n"
                                        "AccountURL=a\nSupportURL=https://help.example/\nLiveChatURL=c\n"
                                        "SupportMail=m@example\nRemoteStorageURL=https://store.example/\n"
                                        "Unknown=x\n";
    const TLauncherLinks set = ReadLauncherLinksFrom(dir.File("k.ini"));
    EXPECT_EQ(set.UpdateListURL(), "https://upd.example/downloads/autoupdate.txt");
    EXPECT_EQ(set.ServerHost, "srv.example");
    EXPECT_EQ(set.AccountURL, "a");
    EXPECT_EQ(set.SupportURL, "https://help.example/");
    EXPECT_EQ(set.LiveChatURL, "c");
    EXPECT_EQ(set.SupportMail, "m@example");
    EXPECT_EQ(set.RemoteStorageURL, "https://store.example/");

    std::ofstream(dir.File("e.ini")) << "[SETTINGS]\nSupportURL=\nRemoteStorageURL=\n";
    const TLauncherLinks empty = ReadLauncherLinksFrom(dir.File("e.ini"));
    EXPECT_EQ(empty.SupportURL, defaults.SupportURL);
    EXPECT_EQ(empty.RemoteStorageURL, defaults.RemoteStorageURL);

    // The launcher's copy is read anew each time, from the defaults on.
    ReadLauncherLinks(dir.File("k.ini"));
    EXPECT_EQ(LauncherLinks().SupportURL, "https://help.example/");
    // The second file gives an empty SupportURL, so a value left over from the first would show
    // here.
    ReadLauncherLinks(dir.File("e.ini"));
    EXPECT_EQ(LauncherLinks().SupportURL, defaults.SupportURL);
    // Puts the shared object back for other tests in the same process.
    LauncherLinks() = TLauncherLinks();
}

}  // namespace
