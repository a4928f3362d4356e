/*
 * Tests the disk image writer and its readers end to end, mostly on byte arrays served from
 * memory. A copy produces a main file, an INI listing slice files that each start with a header;
 * the tests then check the headers, the list and the sectors read back through them. Failure tests
 * bring on full volumes, file size limits, cancellation and names that cannot be created, and
 * check both the result code and what stays on disk. Others patch a finished slice and expect an
 * exact error text, so rewording a message in the engine breaks them.
 */
#include "engine/images/QnDiskImages.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "ImagesTestSupport.h"
#include "engine/images/QnRawDiskImages.h"
#include "platform/IniFiles.h"
#include "support/TestSupport.h"

using namespace imagestest;

namespace {

// Outcome of one copy: the result code and the slice files the writer reports afterwards, without
// the main file. The out-of-space and size-limit tests expect Files to be empty after cdrFailed,
// even though an unfinished slice is still on disk.
struct Copied {
    TCopyDiskResult Result;
    std::vector<std::string> Files;
};

// Runs CopySectors with the given writer, or with a throwaway one when Writer is null. Pass a
// writer when handlers or a compression level matter. CopySectors may change the name it is given,
// and here that change lands in a local string and is lost, so a test that needs the final main
// file name has to call CopySectors itself.
Copied Copy(const std::string& MainFile, bool Compressed, const TDiskImageSource& Source, uint32_t Start,
            uint32_t Count, int64_t MaxFileSize, TDiskImageWriter* Writer = nullptr) {
    TDiskImageWriter own;
    TDiskImageWriter& w = Writer ? *Writer : own;
    std::string name = MainFile;
    const TCopyDiskResult r = w.CopySectors(name, Compressed, Source, Start, Count, MaxFileSize);
    return {r, w.LastImageFiles()};
}

// ---- copy and read back ----

class ImageRoundTrip : public ::testing::TestWithParam<bool> {};

// Runs once plain and once compressed. The 400 KiB limit forces at least three slices, so the
// checks cover a first, a middle and a last slice. Reading back compares the whole volume byte for
// byte, which a wrong slice order or a lost sector would break.
TEST_P(ImageRoundTrip, SlicedImageOfAVolumeReadsBackAsTheSource) {
    QN_REQUIRE_TOOL("mkfs.fat");
    QN_REQUIRE_TOOL("mcopy");
    const bool compressed = GetParam();
    qntest::TempDir dir;
    const std::vector<uint8_t> volume = MakeFatVolume(dir.Path(), 3072);
    const uint32_t sectors = static_cast<uint32_t>(volume.size() / 512);
    const std::string main = dir.File("disk.qni");
    const Copied c = Copy(main, compressed, MemorySource(volume, "FAT Disk"), 0, sectors, 400 * 1024);
    ASSERT_EQ(c.Result, cdrOk);
    ASSERT_GE(c.Files.size(), 3u);

    // Every slice knows the final count, is finished and stays in the limit;
    // the slices cover the run without gaps.
    int64_t next = 0;
    // File names count slices from 1 while VolumeNumber in the header counts from 0, so
    // disk.part1.qnv carries number 0. next adds up the sector counts so far and must equal each
    // StartSector. In the plain form the 409,600-byte limit holds the 512-byte header and at most
    // 799 sectors, which bounds how far next moves per slice.
    for (size_t k = 0; k < c.Files.size(); ++k) {
        EXPECT_EQ(c.Files[k], dir.File("disk.part" + std::to_string(k + 1) + ".qnv"));
        const TFileHeader h = ReadSliceHeader(c.Files[k]);
        EXPECT_EQ(h.VolumeNumber, k);
        EXPECT_EQ(h.VolumesCount, c.Files.size());
        EXPECT_EQ(h.Multivolume, 1);
        EXPECT_EQ(h.Dirty, 0);
        EXPECT_EQ(h.CompressionLevel, compressed ? 1 : 0);
        EXPECT_EQ(h.StartSector, next);
        EXPECT_EQ(GetFriendlyName(h), "FAT Disk");
        next += h.SectorsCount;
        EXPECT_LE(std::filesystem::file_size(c.Files[k]), 400u * 1024);
    }
    EXPECT_EQ(next, sectors);
    TDiskImageVolumeInfo info;
    ASSERT_TRUE(TDiskImageReader::GetVolumeInfo(c.Files[1], info));
    EXPECT_EQ(info.VolumeNumber, 1);
    EXPECT_EQ(info.VolumesCount, static_cast<int32_t>(c.Files.size()));
    EXPECT_EQ(info.DiskSectorsCount, sectors);
    EXPECT_EQ(info.DiskFriendlyName, "FAT Disk");
    // The main file is an INI without a slice header, so asking it for volume information has to
    // fail instead of returning made-up values.
    EXPECT_FALSE(TDiskImageReader::GetVolumeInfo(main, info));
    TMemIniFile ini(main);
    EXPECT_EQ(ini.ReadInteger("FILESLIST", "COUNT", 0), static_cast<int32_t>(c.Files.size()));
    // A slice in the same folder as the main file is listed by its bare name, with no folder part.
    // Compare the out-of-space test, where a slice in another folder is listed with its full path.
    EXPECT_EQ(ini.ReadString("FILESLIST", "FILE2", ""), "disk.part2.qnv");

    EXPECT_EQ(ReadImageItem(main), volume);

    // The same volume dumped by dd opens through the raw reader.
    const std::string dump = dir.File("dump.bin");
    qntest::RunOrFail("dd if=" + qntest::ShellQuote(dir.File("fat.img")) + " of=" + qntest::ShellQuote(dump) +
                      " bs=512 status=none");
    // The prefix, the reader id "raw" and a backslash before the path pick the raw reader. Without
    // them the dump would go to the default image reader, which expects a main file.
    EXPECT_EQ(ReadImageItem(std::string(VirtualDiskImagesPrefix) + "raw\\" + dump), volume);
}

// A TEST_P body runs only through an instantiation. Bool() supplies false and then true, which the
// test takes as its compressed flag.
INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, ImageRoundTrip, ::testing::Bool());

// Each level packs harder than the one before it, and every image reads
// back as its source; level 0 writes the plain form even when asked to compress.
TEST(DiskImageWriter, CompressionLevels) {
    QN_REQUIRE_TOOL("mkfs.fat");
    QN_REQUIRE_TOOL("mcopy");
    qntest::TempDir dir;
    const std::vector<uint8_t> volume = MakeFatVolume(dir.Path(), 16384);
    const uint32_t sectors = static_cast<uint32_t>(volume.size() / 512);
    std::vector<uintmax_t> sizes;
    // Each level gets a fresh writer and its own main file. The size limit of 0 means no
    // splitting, so every image is a single slice and the file sizes can be compared directly.
    // Compressed is true throughout, which leaves the level alone to decide the form: at level 0
    // the header records 0 and the sectors are stored as they are.
    for (int32_t level = 0; level <= 3; ++level) {
        SCOPED_TRACE(level);
        TDiskImageWriter writer;
        writer.SetCompressionLevel(level);
        const std::string main = dir.File("level" + std::to_string(level) + ".qni");
        const Copied c = Copy(main, true, MemorySource(volume), 0, sectors, 0, &writer);
        ASSERT_EQ(c.Result, cdrOk);
        ASSERT_EQ(c.Files.size(), 1u);
        EXPECT_EQ(ReadSliceHeader(c.Files[0]).CompressionLevel, level);
        sizes.push_back(std::filesystem::file_size(c.Files[0]));
        EXPECT_EQ(ReadImageItem(main), volume);
    }
    EXPECT_GT(sizes[0], volume.size());  // the header and the sectors as they are
    EXPECT_LT(sizes[1], sizes[0] / 2);
    EXPECT_LE(sizes[2], sizes[1]);
    EXPECT_LE(sizes[3], sizes[2]);
    // Levels out of range are clamped; true keeps meaning the fastest.
    TDiskImageWriter writer;
    writer.SetCompressionLevel(7);
    EXPECT_EQ(writer.GetCompressionLevel(), 3);
    writer.SetCompressionLevel(-1);
    EXPECT_EQ(writer.GetCompressionLevel(), 0);
    EXPECT_EQ(TDiskImageWriter().GetCompressionLevel(), 1);
}

// An image of part of a disk is addressed by the disk's own sector numbers, not from zero. The run
// here starts at 700 and has 1000 sectors, so it answers for 700 to 1699 while the disk size still
// reads 2000.
TEST(DiskImageReader, PartialRunKeepsSourceNumbersAndGeometry) {
    qntest::TempDir dir;
    const std::vector<uint8_t> disk = qntest::RandomBytes(2000 * 512, 3);
    const std::string main = dir.File("part.qni");
    ASSERT_EQ(Copy(main, true, MemorySource(disk), 700, 1000, 0).Result, cdrOk);

    auto drives = NewStatic<TDrives>();
    TST_DiskImage* image = drives->AddDiskImage(main, false);
    uint8_t sector[512];
    // Reading before Open must fail with a message and the requested sector number, not touch a
    // reader that does not exist yet. Note the argument order: the image node takes sector, count,
    // buffer, while the readers take buffer, sector, count.
    EXPECT_FALSE(image->ReadSectors(5, 1, sector));
    EXPECT_EQ(image->LastReadError, "Disk Image is not opened for reading.");
    EXPECT_EQ(image->LastReadErrorSector, 5u);

    std::string error;
    ASSERT_TRUE(image->Open(error)) << error;
    EXPECT_EQ(image->FImageStartSector, 700u);
    EXPECT_EQ(image->FImageSectorsCount, 1000u);
    EXPECT_EQ(image->FDiskSectorsCount, 2000);
    // Integer division: 2000 sectors are less than one cylinder of 2048, so the expected count is
    // 0. The geometry describes the source disk, not the 1000 sectors copied.
    EXPECT_EQ(image->FDiskCylinders, 2000u / 2048u);
    std::vector<uint8_t> run(1000 * 512);
    ASSERT_TRUE(image->ReadSectors(700, 1000, run.data()));
    EXPECT_TRUE(std::equal(run.begin(), run.end(), disk.begin() + 700 * 512));
    // A count of zero inside the run succeeds without data to deliver.
    EXPECT_TRUE(image->ReadSectors(800, 0, run.data()));

    // Outside the run the image has nothing.
    struct { uint32_t Sector; uint32_t Count; } outside[] = {{699, 1}, {699, 2}, {1700, 1}, {2000, 1}};
    // The cases sit on the edges of the run. 699 is the last sector before it, and 700 + 1000 =
    // 1700 is the first one after it. The pair 699 and 2 reaches into the run, yet the whole read
    // fails; no partial result is reported as success. 2000 lies past the end of the disk itself.
    for (const auto& o : outside) {
        EXPECT_FALSE(image->ReadSectors(o.Sector, o.Count, run.data())) << o.Sector;
        EXPECT_EQ(image->LastReadError, "There no data for sector in the disk image.") << o.Sector;
    }
}

// Builds an image of three slices and then hands the readers wrong sets of them. The limit of 512
// + 512 * 512 bytes has room for the header and 512 sectors, so 1200 sectors split into 512, 512
// and 176.
TEST(DiskImageReader, SliceSetsThatDoNotMatch) {
    qntest::TempDir dir;
    const std::vector<uint8_t> disk = qntest::RandomBytes(1200 * 512, 5);
    const std::string main = dir.File("a.qni");
    const Copied c = Copy(main, false, MemorySource(disk), 0, 1200, 512 + 512 * 512);
    ASSERT_EQ(c.Result, cdrOk);
    ASSERT_EQ(c.Files.size(), 3u);

    // A missing slice: refused, or with integrity errors ignored, the gap has no data.
    ASSERT_TRUE(TDiskImageReader::ReplaceFilesList(main, {c.Files[0], c.Files[2]}));
    EXPECT_EQ(OpenError(main), "Incorrect number of disk image files (files count is 2 but number of slices in "
                               "the disk image is 3).");
    {
        // With integrity errors ignored the reader opens on the first and third slices. Sector 0
        // comes from the first. The missing slice would start at sector 512, and reading there has
        // to fail with a message, since returning zeros or data of a neighbour would pass a hole
        // off as disk contents.
        std::vector<std::string> files = {c.Files[0], c.Files[2]};
        TDiskImageReader reader(files, true);
        const TFileHeader second = ReadSliceHeader(c.Files[1]);
        std::vector<uint8_t> buf(512);
        EXPECT_TRUE(reader.ReadSectors(buf.data(), 0, 1));
        EXPECT_FALSE(reader.ReadSectors(buf.data(), static_cast<uint32_t>(second.StartSector), 1));
        EXPECT_EQ(reader.LastReadError, "There no data for sector in the disk image.");
    }

    // A duplicate: the count check fails; ignored, the copy is dropped.
    std::vector<std::string> dup = {c.Files[0], c.Files[1], c.Files[1], c.Files[2]};
    // Four names stand against a slice count of 3 in the headers, so the strict constructor
    // throws. The tolerant one ends up with 3 volumes, because the second mention of the same
    // slice is not counted again.
    EXPECT_THROW(TDiskImageReader(dup, false), EFOpenError);
    EXPECT_EQ(TDiskImageReader(dup, true).VolumesCount(), 3);

    // A slice of another image with the same shape.
    const std::string other = dir.File("b.qni");
    // Both images are made from the same sectors with the same limit, so slice 2 of either has
    // equal sector data and position. The reader must still tell them apart, so contents and
    // layout alone are not enough for it to accept a slice.
    const Copied d = Copy(other, false, MemorySource(disk), 0, 1200, 512 + 512 * 512);
    ASSERT_EQ(d.Result, cdrOk);
    ASSERT_TRUE(TDiskImageReader::ReplaceFilesList(main, {c.Files[0], d.Files[1], c.Files[2]}));
    EXPECT_EQ(OpenError(main), "File \"" + d.Files[1] + "\" contains data from another disk image.");

    EXPECT_EQ(OpenError(dir.File("none.qni")), "Cannot open file " + dir.File("none.qni"));
}

TEST(DiskImageReader, ReplacedFilesListStartsWithItsCount) {
    qntest::TempDir dir;
    const std::string main = dir.File("a.qni");
    const Copied c = Copy(main, false, MemorySource(qntest::RandomBytes(1200 * 512, 6)), 0, 1200, 512 + 512 * 512);
    ASSERT_EQ(c.Files.size(), 3u);
    // Empty entries are skipped and not numbered; slices beside the main file keep their bare names.
    ASSERT_TRUE(TDiskImageReader::ReplaceFilesList(main, {c.Files[0], "", c.Files[2]}));
    std::ifstream in(main, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Carriage returns are removed before the search, so the test checks the order and text of the
    // lines whichever line ending the INI writer uses. COUNT has to come straight after the
    // section name, and the third slice becomes FILE2 because the empty entry takes no number.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    const std::string name1 = std::filesystem::path(c.Files[0]).filename().string();
    const std::string name3 = std::filesystem::path(c.Files[2]).filename().string();
    EXPECT_NE(text.find("[FILESLIST]\nCOUNT=2\nFILE1=" + name1 + "\nFILE2=" + name3 + "\n"), std::string::npos) << text;
}

// The id between the prefix and the backslash must match a registered reader exactly: "raw" finds
// the raw reader, while "rawx" falls back to the default one, as does a plain path. Ids must be
// unique, so registering a second class with id "raw" throws, and the message names both classes.
TEST(DiskImageReaderRegistry, VirtualNamesSelectTheirReader) {
    EXPECT_EQ(&FindDiskImageReaderClass("virtual.disk.images.raw\\/dumps/sda.bin"), &TRawDiskImageReader::ClassRef());
    EXPECT_EQ(&FindDiskImageReaderClass("/images/disk.qni"), &TDiskImageReader::ClassRef());
    EXPECT_EQ(&FindDiskImageReaderClass("virtual.disk.images.rawx\\/d"), &TDiskImageReader::ClassRef());
    const TDiskImageReaderClass twin{"TTwinReader", [] { return std::string("raw"); }, nullptr, nullptr};
    try {
        RegisterDiskImageReaderClass(twin);
        ADD_FAILURE() << "registered twice";
    } catch (const EInvalidInsert& e) {
        EXPECT_STREQ(e.what(), "Cannot register class TTwinReader because registered class TRawDiskImageReader has "
                               "same disk image reader id.");
    }
}

// 1,000,000 bytes hold 1953 whole sectors (999,936 bytes) and 64 bytes more. The disk size rounds
// down, so sector 1952 is the last that can be read. Sector 1953 has just the 64 leftover bytes,
// and a read of it must fail and report that number instead of giving a partly filled buffer.
TEST(RawDiskImageReader, DumpOfOddSize) {
    qntest::TempDir dir;
    const std::string dump = dir.File("sda.bin");
    qntest::WriteFileBytes(dump, qntest::RandomBytes(1000000, 9));
    TRawDiskImageReader reader({dump}, false);
    EXPECT_EQ(reader.GetDiskSectorsCount(), 1953);
    EXPECT_EQ(reader.GetDiskFriendlyName(), "sda.bin");
    EXPECT_EQ(reader.GetDiskSectorsPerTrack(), 61u);
    std::vector<uint8_t> buf(512);
    EXPECT_TRUE(reader.ReadSectors(buf.data(), 1952, 1));
    EXPECT_FALSE(reader.ReadSectors(buf.data(), 1953, 1));
    EXPECT_EQ(reader.LastReadError, "File read error");
    EXPECT_EQ(reader.LastReadErrorSector, 1953u);
}

// ---- the writer when files cannot be made or space runs out ----

TEST(DiskImageWriter, FilesThatCannotBeCreated) {
    qntest::TempDir dir;
    const std::vector<uint8_t> disk = qntest::RandomBytes(600 * 512, 11);
    const TDiskImageSource source = MemorySource(disk);

    // No handler: the user cannot be asked, nothing is written.
    EXPECT_EQ(Copy(dir.File("no/such/folder.qni"), false, source, 0, 600, 0).Result, cdrCanceled);

    // The handler names another file for the main file, then for the first
    // slice (its default name is taken by a folder), then gives up.
    std::filesystem::create_directory(dir.File("ok.part1.qnv"));
    TDiskImageWriter w;
    std::vector<std::string> asked;
    // Action arrives as dceaAbort, so a handler that returns without touching it gives up. To go
    // on, it must write a new name into FileName and set dceaRetry. The EXPECT_EQ guards that
    // default, on which the last branch relies.
    w.OnFileCreateError = [&](std::string& FileName, TDiskCopyErrorAction& Action) {
        asked.push_back(FileName);
        EXPECT_EQ(Action, dceaAbort);
        if (FileName == dir.File("no/such/folder.qni")) FileName = dir.File("ok.qni");
        else if (FileName == dir.File("ok.part1.qnv")) FileName = dir.File("elsewhere.qnv");
        else return;
        Action = dceaRetry;
    };
    std::string name = dir.File("no/such/folder.qni");
    // The main file name is passed by reference and comes back as the one really used. The first
    // slice is then named after the replacement, which is why the second question is about
    // ok.part1.qnv and not a name derived from folder.qni.
    ASSERT_EQ(w.CopySectors(name, false, source, 0, 600, 0), cdrOk);
    EXPECT_EQ(name, dir.File("ok.qni"));
    EXPECT_EQ(asked, (std::vector<std::string>{dir.File("no/such/folder.qni"), dir.File("ok.part1.qnv")}));
    EXPECT_EQ(w.LastImageFiles(), std::vector<std::string>{dir.File("elsewhere.qnv")});
    EXPECT_EQ(ReadImageItem(name), disk);

    // A slice name that is a device or the source itself is never opened for writing.
    TDiskImageSource guarded = source;
    // Marks the default name of the first slice as belonging to the source. With no create-error
    // handler set there is nobody to offer another name, so the copy ends as cancelled.
    guarded.IsSourcePath = [&](const std::string& p) { return p == dir.File("src.part1.qnv"); };
    EXPECT_EQ(Copy(dir.File("src.qni"), false, guarded, 0, 600, 0).Result, cdrCanceled);
    std::string devName = "/dev/null";
    TDiskImageWriter dw;
    EXPECT_EQ(dw.CopySectors(devName, false, source, 0, 600, 0), cdrCanceled);
}

// A tmpfs of a few MiB mounted for the test, when mounting works here.
class SmallVolume {
public:
    // Mounting needs privileges the test process may not have. A failed mount is therefore not an
    // error here: FMounted stays false and the test asks Mounted() before it relies on the small
    // size.
    explicit SmallVolume(const std::string& Folder, int32_t MiB) : FFolder(Folder) {
        std::filesystem::create_directories(Folder);
        FMounted = ::mount("tmpfs", Folder.c_str(), "tmpfs", 0, ("size=" + std::to_string(MiB) + "m").c_str()) == 0;
    }
    ~SmallVolume() {
        // MNT_DETACH removes the mount from the tree at once even if a file on it is still open.
        // An object declared after the TempDir is destroyed before it, so the mount is gone by the
        // time the folder's own destructor runs.
        if (FMounted) ::umount2(FFolder.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return FMounted; }

private:
    std::string FFolder;
    bool FMounted = false;
};

// The sectors alone take 4096 * 512 bytes, exactly the 2 MiB of the volume. The slice header and
// the main file need room too, so the copy cannot fit, and random bytes keep compression from
// changing that. Three writers then meet the same shortage: one without a handler, one that aborts
// and one that moves on to another folder.
TEST(DiskImageWriter, VolumeRunsOutOfSpace) {
    qntest::TempDir dir;
    SmallVolume small(dir.File("small"), 2);
    if (!small.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::vector<uint8_t> disk = qntest::RandomBytes(4096 * 512, 13);  // 2 MiB, incompressible
    const TDiskImageSource source = MemorySource(disk);
    const std::string main = dir.File("small/disk.qni");

    // No handler: failed, the slice is left unfinished and holds exactly
    // what its header says.
    const Copied failed = Copy(main, false, source, 0, 4096, 0);
    EXPECT_EQ(failed.Result, cdrFailed);
    EXPECT_TRUE(failed.Files.empty());
    const TFileHeader h = ReadSliceHeader(dir.File("small/disk.part1.qnv"));
    EXPECT_EQ(h.Dirty, 1);
    EXPECT_GT(h.SectorsCount, 0);
    EXPECT_LT(h.SectorsCount, 4096);
    // The file must end exactly where its header says: 512 bytes of header plus 512 per sector. A
    // larger file would mean that the rest of a half-written step was left behind; a smaller one,
    // that the header claims sectors that are not there.
    EXPECT_EQ(std::filesystem::file_size(dir.File("small/disk.part1.qnv")), 512u + h.SectorsCount * 512u);

    // The user aborts.
    TDiskImageWriter abort;
    // An abort chosen by the handler gives cdrCanceled, while the same shortage without a handler
    // gives cdrFailed.
    abort.OnNotEnoughFreeSpace = [](std::string&, TDiskCopyErrorAction& Action) { Action = dceaAbort; };
    EXPECT_EQ(Copy(main, false, source, 0, 4096, 0, &abort).Result, cdrCanceled);

    // The user names a slice on another volume: the image goes on there.
    TDiskImageWriter more;
    std::string offered;
    // Here Action arrives as dceaRetry, the opposite of the create-error handler, so changing the
    // name is enough to go on. FileName arrives as the default name of the next slice, part2: the
    // full slice is kept and the copy continues after it, so the image ends up with two files.
    more.OnNotEnoughFreeSpace = [&](std::string& FileName, TDiskCopyErrorAction& Action) {
        offered = FileName;
        EXPECT_EQ(Action, dceaRetry);
        FileName = dir.File("more.qnv");
    };
    const Copied done = Copy(main, true, source, 0, 4096, 0, &more);
    ASSERT_EQ(done.Result, cdrOk);
    EXPECT_EQ(offered, dir.File("small/disk.part2.qnv"));
    ASSERT_EQ(done.Files.size(), 2u);
    EXPECT_EQ(TMemIniFile(main).ReadString("FILESLIST", "FILE2", ""), dir.File("more.qnv"));
    EXPECT_EQ(ReadImageItem(main), disk);
}

TEST(DiskImageWriter, WriteFailsWhenTheFileSizeLimitIsReached) {
    qntest::TempDir dir;
    const std::vector<uint8_t> disk = qntest::RandomBytes(1024 * 512, 17);
    const std::string main = dir.File("limited.qni");
    for (const bool compressed : {false, true}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The limit is set in a child process because it would otherwise hold for the rest of the
        // test run. Ignoring SIGXFSZ turns the signal, which would kill the child, into a failed
        // write the writer can handle. Leaving through _exit skips destructors, so the child does
        // not run the one of the folder the parent still has to inspect.
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{200 * 1024, 200 * 1024};
            setrlimit(RLIMIT_FSIZE, &limit);
            const Copied c = Copy(main, compressed, MemorySource(disk), 0, 1024, 0);
            _exit(c.Result == cdrFailed && c.Files.empty() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "compressed " << compressed;

        // What the unfinished slice claims is there and reads back right.
        const std::string slice = dir.File("limited.part1.qnv");
        // 200 KiB has room for the 512-byte header and at most 399 plain sectors, so the count
        // must lie between 0 and 1024, both excluded. Dirty stays 1 because the slice was never
        // finished.
        const TFileHeader h = ReadSliceHeader(slice);
        EXPECT_EQ(h.Dirty, 1);
        ASSERT_GT(h.SectorsCount, 0);
        ASSERT_LT(h.SectorsCount, 1024);
        // It opens as unfinished, and only when integrity errors are ignored.
        EXPECT_THROW(TDiskImageReader({slice}, false), EFOpenError);
        TDiskImageReader reader({slice}, true);
        std::vector<uint8_t> got(size_t(h.SectorsCount) * 512);
        ASSERT_TRUE(reader.ReadSectors(got.data(), 0, static_cast<uint32_t>(h.SectorsCount)));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), disk.begin()));
    }
}

// Covers copies that end early or have nothing to do: an empty run succeeds but leaves nothing
// that opens, and a cancelled one reports cdrCanceled yet leaves an image that passes the strict
// checks.
TEST(DiskImageWriter, EmptyRunAndCancel) {
    qntest::TempDir dir;
    const std::vector<uint8_t> disk = qntest::RandomBytes(2048 * 512, 19);
    const Copied empty = Copy(dir.File("e.qni"), false, MemorySource(disk), 0, 0, 0);
    EXPECT_EQ(empty.Result, cdrOk);
    EXPECT_EQ(empty.Files.size(), 1u);
    // Only the signature is written: there is no slice to open.
    EXPECT_EQ(OpenError(dir.File("e.qni")), "No files to open.");

    TDiskImageWriter w;
    int64_t lastPosition = -1;
    w.OnProgress = [&](int32_t Step, int64_t Max, int64_t Position, const std::string&, bool& Cancel) {
        EXPECT_EQ(Step, EP_DISK_CREATING_IMAGE);
        EXPECT_EQ(Max, 2048);
        lastPosition = Position;
        // Progress counts sectors already copied, so the copy stops at 512 of 2048. lastPosition
        // staying at 512 also shows that the handler is not called with a later position once it
        // has cancelled.
        if (Position >= 512) Cancel = true;
    };
    const Copied c = Copy(dir.File("c.qni"), true, MemorySource(disk), 0, 2048, 0, &w);
    EXPECT_EQ(c.Result, cdrCanceled);
    EXPECT_EQ(lastPosition, 512);

    // A size limit below one step's worth of sectors gets nowhere.
    EXPECT_EQ(Copy(dir.File("tiny.qni"), false, MemorySource(disk), 0, 2048, 512 + 255 * 512).Result, cdrFailed);
    // A cancelled image is finished as far as it got.
    std::vector<std::string> files;
    ASSERT_TRUE(TDiskImageReader::ReadFilesList(dir.File("c.qni"), files));
    // Opened with integrity errors not ignored, unlike the slices of a failed copy, which need the
    // tolerant mode. Sectors 0 to 511 are present and 512 is the first without data.
    TDiskImageReader reader(files, false);
    EXPECT_EQ(reader.GetSectorsCount(), 512u);
    std::vector<uint8_t> got(512 * 512);
    ASSERT_TRUE(reader.ReadSectors(got.data(), 0, 512));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), disk.begin()));
    EXPECT_FALSE(reader.ReadSectors(got.data(), 512, 1));
}

}  // namespace

// ---- slices whose headers lie ----

namespace {

// Rewrites a finished slice in place. Change gets the decoded header and the raw file bytes; the
// header is encoded over the first FILE_HEADER_SIZE bytes afterwards. Header edits must therefore
// go through the struct, since changes made to those bytes directly are overwritten. The byte
// vector must still hold a full header when Change returns.
void PatchSlice(const std::string& Slice, const std::function<void(TFileHeader&, std::vector<uint8_t>&)>& Change) {
    std::vector<uint8_t> bytes = qntest::ReadFileBytes(Slice);
    TFileHeader h = ReadSliceHeader(Slice);
    Change(h, bytes);
    uint8_t b[FILE_HEADER_SIZE];
    EncodeFileHeader(h, b);
    std::memcpy(bytes.data(), b, FILE_HEADER_SIZE);
    qntest::WriteFileBytes(Slice, bytes);
}

// Stores a 32-bit value with its low byte first, so 0xFFFFFF00 becomes the bytes 00 FF FF FF.
// Nothing checks the range, so the caller has to keep IndexOffset + 4 * Entry + 3 inside Bytes.
void PutIndexEntry(std::vector<uint8_t>& Bytes, int64_t IndexOffset, int32_t Entry, uint32_t Value) {
    for (int i = 0; i < 4; ++i) Bytes[IndexOffset + 4 * Entry + i] = static_cast<uint8_t>(Value >> (8 * i));
}

}  // namespace

// Each case spoils one thing in a good image of 1000 sectors. Blocks hold 256 sectors, so the last
// has 1000 - 768 = 232, which makes 200 a lie; the case with too many groups keeps the remainder
// 232, leaving the group count as what is wrong. A start of 0xFFFFFF00 leaves 256 sector numbers
// below 2^32, too few for 1000.
TEST(DiskImageReader, SliceHeadersThatLieAreRefused) {
    qntest::TempDir dir;
    std::vector<uint8_t> disk(1000 * 512);
    for (size_t i = 0; i < disk.size(); ++i) disk[i] = static_cast<uint8_t>((i / 512) * 7 + i % 13);
    struct Case {
        const char* Name;
        bool Compressed;
        std::function<void(TFileHeader&, std::vector<uint8_t>&)> Change;
        const char* Error;  // after the slice's name; nullptr: the version text
    };
    const char* kFormat = "\" has invalid file format";
    const std::vector<Case> cases = {
        {"more sectors than the file holds", false, [](TFileHeader& h, auto&) { h.SectorsCount = 1001; }, kFormat},
        {"negative count", false, [](TFileHeader& h, auto&) { h.SectorsCount = -1; }, kFormat},
        {"run past 2^32", false, [](TFileHeader& h, auto&) { h.StartSector = 0xFFFFFF00; }, kFormat},
        {"no sector size", false, [](TFileHeader& h, auto&) { h.BytesPerSector = 0; }, kFormat},
        {"signature", false, [](TFileHeader& h, auto&) { h.Signature[0] = 'X'; }, kFormat},
        {"newer version", false, [](TFileHeader& h, auto&) { h.Version = 4; }, nullptr},
        {"block past the file", true, [](TFileHeader&, auto& b) { PutIndexEntry(b, 512, 0, 0xFFFFFF00); }, kFormat},
        {"entries falling back", true, [](TFileHeader&, auto& b) { PutIndexEntry(b, 512, 1, 1); }, kFormat},
        {"block longer than raw", true,
         [](TFileHeader&, auto& b) { PutIndexEntry(b, 512, 0, 256 * 512 + 1); }, kFormat},
        {"last block count", true, [](TFileHeader& h, auto&) { h.LastChunkSectorsCount = 200; }, kFormat},
        {"huge blocks", true, [](TFileHeader& h, auto&) { h.SectorsPerBlockLog2 = 40; }, kFormat},
        {"streamed trailer outside", true,
         [](TFileHeader& h, auto&) {
             h.StreamedCompression = 1;
             h.LastIndexOffset = int64_t{1} << 40;
         },
         kFormat},
        {"more groups than the file holds", true, [](TFileHeader& h, auto&) { h.SectorsCount = 65536 * 300 + 232; },
         kFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string main = dir.File("lie.qni");
        // The image is made anew for each case under the same name, so a patch does not carry over
        // to the next one.
        const Copied made = Copy(main, c.Compressed, MemorySource(disk), 0, 1000, 0);
        ASSERT_EQ(made.Result, cdrOk);
        const std::string slice = made.Files[0];
        PatchSlice(slice, c.Change);
        const std::string expected = c.Error ? "File \"" + slice + c.Error
                                             : "Version of file \"" + slice + "\" is not supported";
        EXPECT_EQ(OpenError(main), expected);
    }

    // A header cut short, and a slice count that is not the file count.
    const std::string main = dir.File("short.qni");
    Copied made = Copy(main, false, MemorySource(disk), 0, 1000, 0);
    qntest::WriteFileBytes(made.Files[0], std::vector<uint8_t>(100, 0));
    EXPECT_EQ(OpenError(main), "Cannot read file \"" + made.Files[0] + "\"");
    made = Copy(main, false, MemorySource(disk), 0, 1000, 0);
    PatchSlice(made.Files[0], [](TFileHeader& h, auto&) { h.VolumesCount = 5; });
    EXPECT_EQ(OpenError(main), "Incorrect number of disk image files (files count is 1 but number of slices in the "
                               "disk image is 5).");

    // Block bytes that do not inflate: the image opens, the read fails.
    made = Copy(main, true, MemorySource(disk), 0, 1000, 0);
    // Byte 1536 lies past the header and the index that starts at 512, in the data of the first
    // block. Opening does not inflate blocks, so the damage shows only when a sector in it is
    // read. Sector 3 belongs to that block and fails; sector 256 starts the next block and must
    // still read correctly.
    PatchSlice(made.Files[0], [](TFileHeader&, std::vector<uint8_t>& b) { b[1536] ^= 0xFF; b[1537] ^= 0xFF; });
    auto drives = NewStatic<TDrives>();
    TST_DiskImage* image = drives->AddDiskImage(main, false);
    std::string error;
    ASSERT_TRUE(image->Open(error)) << error;
    std::vector<uint8_t> buf(512);
    EXPECT_FALSE(image->ReadSectors(3, 1, buf.data()));
    EXPECT_EQ(image->LastReadError, "Cannot read sector data from disk image file.");
    EXPECT_EQ(image->LastReadErrorSector, 3u);
    EXPECT_TRUE(image->ReadSectors(256, 1, buf.data()));
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), disk.begin() + 256 * 512));
}

TEST(DiskImageReader, SectorSizesAndOlderVersions) {
    qntest::TempDir dir;
    // 4096-byte sectors, and a 64-character name that fills its field.
    std::vector<uint8_t> disk(300 * 4096);
    for (size_t i = 0; i < disk.size(); ++i) disk[i] = static_cast<uint8_t>(i % 4096 < 100 ? i / 4096 : 0);
    TDiskImageSource source = MemorySource(disk, std::string(64, 'N') + "cut");
    source.BytesPerSector = 4096;
    source.DiskSectorsCount = 300;
    // Replaces the callback because offsets now step by 4096 bytes. It captures disk by reference,
    // so disk has to outlive the copy. With 300 sectors the run also crosses the 256-sector block
    // edge.
    source.ReadSectors = [&](uint32_t Sector, uint32_t Count, void* Buffer, bool*) {
        std::memcpy(Buffer, disk.data() + size_t{Sector} * 4096, size_t{Count} * 4096);
        return true;
    };
    const std::string main = dir.File("big.qni");
    ASSERT_EQ(Copy(main, true, source, 0, 300, 0).Result, cdrOk);
    auto drives = NewStatic<TDrives>();
    TST_DiskImage* image = drives->AddDiskImage(main, false);
    std::string error;
    ASSERT_TRUE(image->Open(error)) << error;
    EXPECT_EQ(image->FSectorSize, 4096u);
    // The name of 67 characters is cut to the 64 its field holds. No terminator fits then, so the
    // reader must stop at the end of the field.
    EXPECT_EQ(image->FDiskFriendlyName, std::string(64, 'N'));
    EXPECT_EQ(ReadImageItem(main), disk);

    // Before version 3 sectors are 512 bytes whatever the field holds.
    const std::vector<uint8_t> small = qntest::RandomBytes(40 * 512, 23);
    for (const bool compressed : {false, true}) {
        const std::string old = dir.File("old.qni");
        const Copied c = Copy(old, compressed, MemorySource(small), 0, 40, 0);
        ASSERT_EQ(c.Result, cdrOk);
        // Turns a current slice into a version 2 one whose sector size field says 4096. If the
        // reader believed the field, 40 sectors would mean 163,840 bytes instead of the 20,480
        // that were copied, and the comparison would fail.
        PatchSlice(c.Files[0], [](TFileHeader& h, auto&) {
            h.Version = 2;
            h.BytesPerSector = 4096;
        });
        EXPECT_EQ(ReadImageItem(old), small) << compressed;
    }
}
