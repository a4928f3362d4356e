/*
 * Checks that a four-part version is read from a note section in ELF files, and that damaged input
 * gives no version instead of a wrong one. It goes from real stamped binaries through shortened
 * copies to small images built in memory, in which one property at a time is wrong. Results are
 * compared as text, with "none" for a refused read.
 */
#include "platform/VersionNotes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/Processes.h"
#include "support/TestSupport.h"

namespace {

std::string Text(const TFileVersion& v) {
    return std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Release) + "." +
           std::to_string(v.Build);
}

// The version read from a file, or "none".
std::string VersionOf(const std::string& file) {
    TFileVersion v;
    return ReadFileVersionNote(file, v) ? Text(v) : "none";
}

TEST(VersionNotes, StampedFilesReadBackAlsoWhenStripped) {
    qntest::TempDir dir;
    EXPECT_EQ(VersionOf(QN_STAMPED_MODULE), "1.2.3.4");
    EXPECT_EQ(VersionOf(QN_PLATFORM_HELPER), "1.2.3.4");
    // Stripping removes symbols and rewrites the file, so the version must be found without the
    // symbol table.
    const std::string stripped = dir.File("stripped.so");
    qntest::RunOrFail("strip -o " + qntest::ShellQuote(stripped) + " " + qntest::ShellQuote(QN_STAMPED_MODULE));
    EXPECT_EQ(VersionOf(stripped), "1.2.3.4");
    // Unstamped, foreign and missing files.
    EXPECT_EQ(VersionOf("/bin/sh"), "none");
    EXPECT_EQ(VersionOf(dir.File("missing")), "none");
    EXPECT_EQ(VersionOf(dir.Path()), "none");
    const std::string text = dir.File("text.so");
    qntest::WriteFileBytes(text, std::vector<uint8_t>(200, 'a'));
    EXPECT_EQ(VersionOf(text), "none");
}

TEST(VersionNotes, TruncatedFilesAnswerNoVersion) {
    qntest::TempDir dir;
    const auto whole = qntest::ReadFileBytes(QN_STAMPED_MODULE);
    // Makes sure that the fixed sizes below, up to 1000, really cut the file, and that half of it
    // is still a sizeable piece.
    ASSERT_GT(whole.size(), 4096u);
    const std::string cut = dir.File("cut.so");
    // The section table sits at the end: every cut loses it.
    for (size_t size : {size_t(0), size_t(4), size_t(63), size_t(64), size_t(1000), whole.size() / 2, whole.size() - 1}) {
        // An ELF64 header takes 64 bytes: 63 cuts the header itself, while 64 keeps it whole but
        // leaves its section table offset pointing past the end.
        qntest::WriteFileBytes(cut, std::vector<uint8_t>(whole.begin(), whole.begin() + size));
        EXPECT_EQ(VersionOf(cut), "none") << size;
    }
}

TEST(VersionNotes, MalformedNotesAreRefused) {
    // A minimal ELF64 file: header, one note section, the section table.
    auto build = [](uint32_t nameSize, uint32_t descSize, std::vector<uint32_t> numbers, uint64_t sectionSize = 0) {
        std::vector<uint8_t> f(64, 0);
        std::memcpy(f.data(), "\x7f" "ELF\x02\x01\x01", 7);
        // Bytes are written lowest first, as the header's little-endian mark promises, whatever
        // the byte order of the host.
        auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> 8 * i); };
        auto put64 = [&](size_t at, uint64_t v) { for (int i = 0; i < 8; ++i) f[at + i] = uint8_t(v >> 8 * i); };
        const size_t notes = f.size();
        // The note has a 12-byte header, then the name, 10 letters and a zero padded from 11 to 12
        // bytes, and then 4 bytes per number. The numbers therefore start at 24.
        f.resize(notes + 12 + 12 + 4 * numbers.size(), 0);
        put32(notes, nameSize);
        put32(notes + 4, descSize);
        put32(notes + 8, 1);
        std::memcpy(&f[notes + 12], "Quillonade", 11);
        for (size_t i = 0; i < numbers.size(); ++i) put32(notes + 24 + 4 * i, numbers[i]);
        const size_t notesSize = f.size() - notes;
        const size_t table = f.size();
        // Two section headers of 64 bytes: the first stays zero, as ELF requires, and the second
        // describes the note with type 7, its file offset, size and alignment.
        f.resize(table + 2 * 64, 0);
        put32(table + 64 + 4, 7);
        put64(table + 64 + 0x18, notes);
        put64(table + 64 + 0x20, sectionSize ? sectionSize : notesSize);
        put64(table + 64 + 0x30, 4);
        // The ELF header must point to the table: its offset at 0x28, the entry size at 0x3A and
        // the number of entries at 0x3C.
        put64(0x28, table);
        f[0x3A] = 64;
        f[0x3C] = 2;
        return f;
    };
    auto read = [](const std::vector<uint8_t>& f) {
        TFileVersion v;
        const bool ok = ReadVersionNote(
            [&](uint64_t offset, void* buffer, size_t count) {
                // Subtracting instead of adding offset and count keeps a huge value from wrapping
                // round and passing the check.
                if (offset > f.size() || count > f.size() - offset) return false;
                std::memcpy(buffer, f.data() + offset, count);
                return true;
            },
            f.size(), v);
        return ok ? Text(v) : "none";
    };
    // The intact image must be accepted, otherwise the refusals below would prove nothing. It also
    // shows that 65535, the largest 16-bit part, is still allowed.
    EXPECT_EQ(read(build(11, 16, {7, 8, 9, 65535})), "7.8.9.65535");
    EXPECT_EQ(read(build(11, 16, {7, 8, 9, 65536})), "none");   // no Windows version number
    EXPECT_EQ(read(build(11, 12, {7, 8, 9})), "none");          // three numbers
    EXPECT_EQ(read(build(11, 0xFFFFFFF0, {7, 8, 9, 10})), "none");  // size past the section
    EXPECT_EQ(read(build(0xFFFFFFFF, 16, {7, 8, 9, 10})), "none");
    EXPECT_EQ(read(build(11, 16, {7, 8, 9, 10}, uint64_t(1) << 40)), "none");  // section past the file
}

TEST(VersionNotes, GetAppVersionOfAProgramItselfAndOfAModule) {
    qntest::TempDir dir;
    const std::string out = dir.File("out");
    // The shell gets the helper as $0, the module as $1 and the output file as $2, so the
    // redirection is done by the shell.
    ASSERT_EQ(RunAndWait("sh -c \"\\\"$0\\\" version \\\"$1\\\" > \\\"$2\\\"\" " QN_PLATFORM_HELPER " " QN_STAMPED_MODULE
                         " " + out, 1),
              0);
    const auto bytes = qntest::ReadFileBytes(out);
    // The first line is the helper's own version and the second the module's. Both carry the same
    // stamp, so the two lines are equal.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "1.2.3.4\n1.2.3.4\n");
}

}  // namespace
