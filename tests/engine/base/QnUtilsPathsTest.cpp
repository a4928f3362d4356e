/*
 * Covers the path helpers, which work on strings alone, and the file helpers, which are run
 * against a temporary folder. Names are passed as wide strings and converted to UTF-8 where a test
 * looks at the same file through the system or the byte-based helpers. The tables fix how names
 * are split, cleaned and collapsed; the file tests check both the answer of a call and what is on
 * disk afterwards. Failures are reported in two ways, by return value from the query functions and
 * by exception from the stream constructors.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "engine/base/QnUtils.h"
#include "platform/CodePages.h"
#include "platform/Files.h"
#include "support/TestSupport.h"

namespace {

WideString W(const std::string& s) { return Utf8ToUtf16(s); }

TEST(QnUtilsPaths, NameParts) {
    // The extension starts at the last dot after the last slash. In "/dir.d/file" the only dot
    // belongs to the folder, so there is no extension and ChangeFileExtW appends; in
    // "/dir/.hidden" the whole name counts as extension and is replaced.
    const struct {
        const char* Path;
        const char* Ext;
        const char* Dir;
        const char* Changed;  // ChangeFileExtW(Path, ".new")
    } cases[] = {
        {"/home/user/report.txt", ".txt", "/home/user/", "/home/user/report.new"},
        {"archive.tar.gz", ".gz", "", "archive.tar.new"},
        {"/dir.d/file", "", "/dir.d/", "/dir.d/file.new"},
        {"/dir/.hidden", ".hidden", "/dir/", "/dir/.new"},
        {"name.", ".", "", "name.new"},
        {"/dir/", "", "/dir/", "/dir/.new"},
        {"a:b.txt", ".txt", "", "a:b.new"},     // a colon is part of the name here
        {"x.y:stream", ".y:stream", "", "x.new"},
        {"", "", "", ".new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(Utf16ToUtf8(ExtractFileExtW(W(c.Path))), c.Ext);
        EXPECT_EQ(Utf16ToUtf8(ExtractFilePathW(W(c.Path))), c.Dir);
        EXPECT_EQ(Utf16ToUtf8(ChangeFileExtW(W(c.Path), u".new")), c.Changed);
    }

    // Despite the function names the separator is "/". Excluding it leaves "/", "./", "../" and
    // "a:/" alone, since without the slash they would no longer name the same place.
    const struct {
        const char* In;
        const char* Included;
        const char* Excluded;
    } slashes[] = {
        {"", "", ""},        {"/", "/", "/"},          {"./", "./", "./"},      {"../", "../", "../"},
        {"/dir/", "/dir/", "/dir"}, {"/dir", "/dir/", "/dir"}, {"a:/", "a:/", "a:/"},
    };
    for (const auto& s : slashes) {
        EXPECT_EQ(Utf16ToUtf8(IncludeTrailingBackslashW(W(s.In))), s.Included) << s.In;
        EXPECT_EQ(Utf16ToUtf8(ExcludeTrailingBackslashW(W(s.In))), s.Excluded) << s.In;
    }

    const WideChar text[] = u"abcabc";
    EXPECT_EQ(StrScanW(text, u'c'), text + 2);
    // A search for NUL finds the terminator, at index 6 for six characters.
    EXPECT_EQ(StrScanW(text, u'\0'), text + 6);
    EXPECT_EQ(StrScanW(text, u'z'), nullptr);
    EXPECT_EQ(StrScanW(nullptr, u'a'), nullptr);
    // The result counts from 1, which leaves 0 free to mean that no delimiter was found: the last
    // slash of "a/b.c/d" is the sixth character.
    EXPECT_EQ(LastDelimiterW(u"/.", u"a/b.c/d"), 6);
    EXPECT_EQ(LastDelimiterW(u"xyz", u"abc"), 0);
    // A NUL in the delimiter set does not match, even where the text contains one.
    EXPECT_EQ(LastDelimiterW(WideString(u"\0", 1), WideString(u"a\0b", 3)), 0);
}

TEST(QnUtilsPaths, ValidateFileName) {
    // A trailing dot or space is replaced before reserved names are looked for: "lpt9." becomes
    // "lpt9_", which is no longer reserved and gets no second underscore. The reserved check takes
    // the name up to its last dot, so "Com1.tar" is not a device name while "CON" is.
    const struct {
        WideString In, Out;
    } cases[] = {
        {u"a\"b*c/d<e>f?g\\h|i", u"a_b_c_d_e_f_g_h_i"},
        {u"time 12:30.txt", u"time 12:30.txt"},
        {u"trailing ", u"trailing_"},
        {u"trailing.", u"trailing_"},
        {u"CON.txt", u"CON_.txt"},
        {u"nul", u"nul_"},
        {u"Com1.tar.gz", u"Com1.tar.gz"},
        {u"lpt9.", u"lpt9_"},
        {u"clock$.log", u"clock$_.log"},
        {u"CONSOLE.txt", u"CONSOLE.txt"},
        {u".", u"_"},
        {u"..", u"._"},
        {u"../../etc/passwd", u".._.._etc_passwd"},
        {WideString(u"a\0b", 3), u"a_b"},
        {u"", u""},
    };
    for (const auto& c : cases) {
        WideString s = c.In;
        ValidateFileNameW(s);
        EXPECT_EQ(Utf16ToUtf8(s), Utf16ToUtf8(c.Out)) << Utf16ToUtf8(c.In);
    }
}

TEST(QnUtilsPaths, CollapseDoubles) {
    // The first character of a pair is removed, again and again until no pair is left: "aab"
    // becomes "ab" and then "b". An empty pair changes nothing.
    const struct {
        WideString Pair, In, Out;
    } cases[] = {
        {u"**", u"a***b**", u"a*b*"}, {u"::", u"::a:::b", u":a:b"}, {u"ab", u"aab", u"b"},
        {u"**", u"none", u"none"},     {u"", u"abc", u"abc"},
    };
    for (const auto& c : cases) {
        WideString s = c.In;
        CollapseDoublesW(c.Pair, s);
        EXPECT_EQ(s, c.Out);
    }
}

TEST(QnUtilsFiles, SizeTimeExistenceAndFolders) {
    qntest::TempDir dir;
    const WideString name = W(dir.File("d\xC3\xA4ta \xD1\x84.bin"));  // non-ASCII on purpose
    {
        // The inner scope closes the file before its size and time are read back.
        TFileStreamW f(name, fmCreate);
        const auto data = qntest::RandomBytes(1234, 5);
        f.WriteBuffer(data.data(), int32_t(data.size()));
    }
    struct stat st {};
    ASSERT_EQ(::stat(Utf16ToUtf8(name).c_str(), &st), 0);
    // A value that no file size can have, so a call that reports success without filling it in is
    // noticed.
    int64_t size = -1;
    FILETIME lastWrite{};
    ASSERT_TRUE(GetFileSizeAndTimeW(name, size, lastWrite));
    EXPECT_EQ(size, 1234);
    // A FILETIME counts steps of 100 ns from 1601, and 11644473600 seconds lie between that and
    // the Unix epoch. A time of 1 s and 500 ns therefore becomes 11644473601 * 10000000 + 5.
    const uint64_t expected = (uint64_t(st.st_mtim.tv_sec) + 11644473600ULL) * 10000000 + uint64_t(st.st_mtim.tv_nsec) / 100;
    EXPECT_EQ(FileTimeToUInt64(lastWrite), expected);
    size = -1;
    EXPECT_TRUE(GetFileSizeW(name, size));
    EXPECT_EQ(size, 1234);
    EXPECT_TRUE(FileExistsW(name));

    const WideString missing = W(dir.File("missing"));
    EXPECT_FALSE(FileExistsW(missing));
    EXPECT_FALSE(GetFileSizeAndTimeW(missing, size, lastWrite));
    EXPECT_FALSE(FileExistsW(W(dir.Path())));  // a folder is not a file
    EXPECT_FALSE(DirectoryExistsW(name));

    const WideString sub = W(dir.File("sub"));
    EXPECT_FALSE(DirectoryExistsW(sub));
    EXPECT_TRUE(CreateDirW(sub));
    // An existing folder makes the call fail, so a caller cannot read false as "the folder is
    // absent".
    EXPECT_FALSE(CreateDirW(sub));
    EXPECT_TRUE(DirectoryExistsW(sub));
    // Only the last part of a path is created; missing parents are not made on the way.
    EXPECT_FALSE(CreateDirW(W(dir.File("no/such/parent"))));

    char saved[4096];
    // The current folder belongs to the whole process. It is saved here and restored below, so
    // later tests do not run inside a temporary folder.
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    EXPECT_TRUE(SetCurrentDirW(sub));
    // The relative name resolves only if the current folder has really become sub.
    EXPECT_TRUE(FileExistsW(u"../" + W("d\xC3\xA4ta \xD1\x84.bin")));
    EXPECT_FALSE(SetCurrentDirW(W(dir.File("missing"))));
    ASSERT_EQ(chdir(saved), 0);

    EXPECT_GT(GetDiskFreeBytes(dir.Path()), 0);
    EXPECT_GT(GetDiskFreeBytes(dir.Path() + "/"), 0);
    EXPECT_EQ(GetDiskFreeBytes(dir.File("missing")), -1);
}

// Everything after a NUL would be dropped on the way to the system: such a
// name names no file, and creating through it makes or truncates nothing.
TEST(QnUtilsFiles, NamesWithANulReachNoFile) {
    qntest::TempDir dir;
    const WideString existing = W(dir.File("existing"));
    qntest::WriteFileBytes(dir.File("existing"), {1, 2, 3});
    WideString hidden = existing;
    // Cut at the NUL, this name would be that of the existing file, so any helper that passes it
    // on unchecked would find, or with fmCreate empty, that file.
    hidden.push_back(u'\0');
    hidden += u"does-not-exist";
    EXPECT_FALSE(FileExistsW(hidden));
    int64_t size = -1;
    EXPECT_FALSE(GetFileSizeW(hidden, size));
    EXPECT_THROW(TFileStreamW(hidden, fmCreate), Exception);
    EXPECT_EQ(qntest::ReadFileBytes(dir.File("existing")), (std::vector<uint8_t>{1, 2, 3}));

    WideString folder = W(dir.Path());
    folder.push_back(u'\0');
    EXPECT_FALSE(DirectoryExistsW(folder));
    EXPECT_FALSE(SetCurrentDirW(folder));
    EXPECT_FALSE(CreateDirW(W(dir.File("sub")) + u'\0' + u"x"));
    // The refused call must not have created the folder named before the NUL either.
    EXPECT_FALSE(DirectoryExistsW(W(dir.File("sub"))));
}

TEST(QnUtilsFiles, FileStreamWOpenModesAndErrors) {
    qntest::TempDir dir;
    const std::string path = dir.File("file.txt");
    const WideString name = W(path);
    qntest::WriteFileBytes(path, {'o', 'l', 'd', ' ', 'd', 'a', 't', 'a'});
    {
        TFileStreamW f(name, fmOpenReadWrite | fmShareDenyNone);
        EXPECT_EQ(f.GetSize(), 8);
        // Writing from position 4 replaces the second word in place, which also shows that opening
        // for reading and writing keeps the old contents.
        f.SetPosition(4);
        f.WriteBuffer("DATA", 4);
    }
    EXPECT_EQ(qntest::ReadFileBytes(path), (std::vector<uint8_t>{'o', 'l', 'd', ' ', 'D', 'A', 'T', 'A'}));
    {
        TFileStreamW f(name, fmCreate);  // truncates
        EXPECT_EQ(f.GetSize(), 0);
    }
    EXPECT_EQ(FileSizeByName(path), 0);

    try {
        TFileStreamW f(W(dir.File("missing.txt")), fmOpenRead);
        ADD_FAILURE() << "opened a missing file";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file " + dir.File("missing.txt"));
    }
    try {
        TFileStreamW f(W(dir.File("no/such/dir.txt")), fmCreate);
        ADD_FAILURE() << "created a file in a missing folder";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Cannot create file " + dir.File("no/such/dir.txt"));
    }

    // A bad mode raises an exception, whereas a missing file makes FileOpenW return
    // INVALID_HANDLE_VALUE, so callers have to handle both.
    EXPECT_THROW(FileOpenW(name, 3), ERangeError);
    EXPECT_THROW(FileOpenW(name, 0x50), ERangeError);
    // FileOpenW returns a bare handle that the caller has to close.
    const THandle h = FileOpenW(name, fmOpenRead | fmShareDenyWrite);
    EXPECT_GE(h, 0);
    FileClose(h);
    EXPECT_EQ(FileOpenW(W(dir.File("missing.txt")), fmOpenRead), INVALID_HANDLE_VALUE);
}

}  // namespace
