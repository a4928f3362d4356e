// The device properties dialog over drive trees enumerated from device maps
// made here: a disk with an sfdisk table and two FAT volumes (checked against
// sfdisk and mmls), an own image of it in two slices, a dynamic-disk group,
// disk copies with and without their parent; the value tables, the pictures
// and descriptions, positions that name no item, and the modal dialog in a
// real window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>

#include "../ui/UITestSupport.h"
#include "diskmere/UfmDiskProperties.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/images/QnDiskCopy.h"
#include "engine/images/QnDiskImages.h"
#include "engine/startup/QnEngineStartup.h"
#include "platform/Exceptions.h"
#include "support/TestSupport.h"
#include "platform/Dispatcher.h"
#include "ui/Grab.h"

namespace {

using namespace diskprops;
using qntest::RunOrFail;

// 8192 sectors of 512 bytes are the 4,194,304 bytes in the expected dumps. The partition table in
// MakeFixtures and the sector counts of the copy and the images depend on this value, so they
// change together.
constexpr int64_t kDiskSectors = 8192;
constexpr TColor kLineColor = 15325904;

std::string Q(const std::string& S) { return qntest::ShellQuote(S); }
// Only queues Call. It runs when the dispatcher next handles its queue, which may be inside the
// modal loop of a dialog shown afterwards, so whatever Call captures by reference must live until
// then.
void Later(std::function<void()> Call) { GetDispatcher()->Post(std::move(Call)); }

// The device pictures of the tests: picture i is a square of ColourOf(i).
TColor ColourOf(int32_t I) { return RGB(static_cast<uint8_t>(7 * I), static_cast<uint8_t>(250 - 7 * I), 90); }
// The caller owns the list and must keep it while a dialog draws from it. The red byte 7 * i wraps
// from picture 37 on (259 becomes 3), but 7 is odd, so no two of the 40 pictures share a colour
// and a pixel identifies its picture.
std::unique_ptr<TImageList> DevicePictures() {
    auto list = std::make_unique<TImageList>(nullptr);
    list->SetSize(32, 32);
    for (int32_t i = 0; i < 40; ++i) {
        TBitmap square(32, 32);
        square.GetCanvas()->Brush.Color = ColourOf(i);
        square.GetCanvas()->FillRect(TRect{0, 0, 32, 32});
        list->Add(&square, nullptr);
    }
    return list;
}

TColor PixelOf(const TGrabbedImage& Picture, int32_t X, int32_t Y) {
    // Grabbed pixels hold blue in the low byte, a TColor holds red there, so the outer bytes
    // change places: 0x112233 becomes 0x332211. The masks also drop the top byte, which would
    // otherwise spoil comparisons with RGB values.
    const uint32_t p = Picture.Pixel(X, Y);
    return static_cast<TColor>(((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF));
}

// QN_DEVICE_MAP names a map of Lines while it lives.
class TMapScope {
public:
    TMapScope(const qntest::TempDir& Dir, const std::string& Lines) {
        // The map always has the same file name in Dir, so a later scope with the same Dir
        // overwrites the lines of an earlier one.
        qntest::WriteFileBytes(Dir.File("devices.map"), std::vector<uint8_t>(Lines.begin(), Lines.end()));
        setenv("QN_DEVICE_MAP", Dir.File("devices.map").c_str(), 1);
    }
    // Only the variable goes; the map file stays until its directory is removed.
    ~TMapScope() { unsetenv("QN_DEVICE_MAP"); }
    // A copy would unset the variable in its own destructor while the first scope still relies on
    // it.
    TMapScope(const TMapScope&) = delete;
    TMapScope& operator=(const TMapScope&) = delete;
};

// Writes Image into Disk at sector At.
void Place(const std::string& Image, const std::string& Disk, int64_t At) {
    // seek counts blocks of 512 bytes, so At is a plain sector number. Without conv=notrunc dd
    // would cut the disk off at that point before writing, and everything behind the placed image
    // would be lost.
    RunOrFail("dd if=" + Q(Image) + " of=" + Q(Disk) + " bs=512 seek=" + std::to_string(At) +
              " conv=notrunc status=none");
}

// disk.img: kDiskSectors with a DOS table by sfdisk and two FAT volumes by
// mkfs.fat. lost.img: no table, one FAT volume at the start of head 1.
// parent.img: the parent drive of a whole copy of disk.img.
void MakeFixtures(const qntest::TempDir& Dir) {
    const std::string disk = Dir.File("disk.img");
    // Creates a file of zeros at the full size, which sfdisk needs before it can check the
    // partitions against the end of the disk.
    RunOrFail("truncate -s " + std::to_string(kDiskSectors * 512) + " " + Q(disk));
    // The first partition covers sectors 2048 to 4095 and the second 4096 to 8191, the last one of
    // the disk. The second has type 6, a FAT16 type, yet the dumps expect FAT12 for it: the file
    // system shown is that of the volume, not of the table.
    RunOrFail("printf 'label: dos\\nlabel-id: 0x5eed1234\\nstart=2048, size=2048, type=1\\n"
              "start=4096, size=4096, type=6\\n' | sfdisk -q " + Q(disk));
    // The sizes are in KiB and fill the partitions exactly: 1024 KiB are 2048 sectors, 2048 KiB
    // are 4096. A larger volume would run into the next partition or past the end of the disk.
    const std::tuple<const char*, const char*, int64_t, int> volumes[] = {
        {"VOLONE", "1A2B3C4D", 2048, 1024}, {"VOLTWO", "5E6F7A8B", 4096, 2048}};
    for (const auto& [label, serial, start, kib] : volumes) {
        const std::string part = Dir.File(std::string(label) + ".img");
        // With -C mkfs.fat creates the file itself and refuses one that exists, so every label
        // needs its own file in a fresh directory.
        RunOrFail("mkfs.fat -C -i " + std::string(serial) + " -n " + label + " " + Q(part) + " " +
                  std::to_string(kib) + " >/dev/null");
        Place(part, disk, start);
    }

    const std::string lost = Dir.File("lost.img");
    RunOrFail("truncate -s " + std::to_string(kDiskSectors * 512) + " " + Q(lost));
    // With 63 sectors per track, head 1 starts at sector 63. The volume covers sectors 63 to 2110,
    // and as no table names it, PictureAndDescriptionOfEveryKind has to scan the disk to get it.
    Place(Dir.File("VOLONE.img"), lost, 63);

    const std::vector<uint8_t> source = qntest::ReadFileBytes(disk);
    TDiskCopyHeader h;
    std::memcpy(h.HeaderGUID, DiskCopyHeaderGUID, 16);
    // Bytes 0x10 to 0x1F are all different, so the printed id shows the byte order: the first
    // three groups come out reversed, as {13121110-1514-1716-...}, and the rest in order.
    for (int i = 0; i < 16; ++i) h.DiskCopyGUID[i] = static_cast<uint8_t>(0x10 + i);
    h.Version = DISK_COPY_VERSION;
    std::memcpy(h.DiskFriendlyName, "Copied Disk", 11);
    h.DiskSectorsCount = kDiskSectors;
    h.DiskHeads = 255;
    h.DiskSectorsPerTrack = 63;
    h.StartSector = 0;
    h.SectorsCount = kDiskSectors;
    h.CompressedSector = -1;
    // The file is one header sector followed by all of disk.img, so sector n of the disk lies at
    // sector n + 1 here, 8193 sectors in total.
    std::vector<uint8_t> parent(512);
    uint8_t header[DISK_COPY_SECTOR_SIZE];
    EncodeDiskCopyHeader(h, header);
    std::memcpy(parent.data(), header, 512);
    parent.insert(parent.end(), source.begin(), source.end());
    // Starts at 1 because sector 0 is the header, which EncodeDiskCopyHeader has already put in
    // its stored form; only the copied disk sectors are converted.
    for (size_t s = 1; s * 512 < parent.size(); ++s) UnmaskSector(parent.data() + s * 512);
    qntest::WriteFileBytes(Dir.File("parent.img"), parent);
}

// Every category opened, then the inspector's own dump.
std::string FullDump(TJvInspector* Inspector) {
    // A std::function, because the lambda calls itself by name and therefore captures its own
    // variable by reference.
    std::function<void(TJvCustomInspectorItem*)> open = [&](TJvCustomInspectorItem* Item) {
        // The root has no parent and is left as it is; only categories below it are expanded. The
        // items stay open afterwards, so a dump of the collapsed state has to be taken before
        // FullDump.
        if (Item->IsCategory() && Item->GetParent() != nullptr) Item->SetExpanded(true);
        for (int32_t i = 0; i < Item->GetCount(); ++i) open(Item->GetItems(i));
    };
    open(Inspector->Root());
    return Inspector->DumpText();
}

// The lines of Dump that start (after the indent) with Prefix.
std::vector<std::string> LinesStarting(const std::string& Dump, const std::string& Prefix) {
    std::vector<std::string> out;
    std::istringstream in(Dump);
    for (std::string line; std::getline(in, line);) {
        const size_t text = line.find_first_not_of(' ');
        // Lines are returned with their indent, so callers can also check the nesting depth. Blank
        // lines give npos and are skipped, and a line shorter than Prefix simply does not match.
        if (text != std::string::npos && line.compare(text, Prefix.size(), Prefix) == 0) out.push_back(line);
    }
    return out;
}

// Nth counts from 0 and goes down only on a matching kind, because && skips the second half
// otherwise. With copies at 5 and 9 and Nth = 1, index 5 lowers Nth to 0 and index 9 is returned.
// Too few matches give -1.
int32_t FindKind(const TDrives& Drives, int32_t Kind, int32_t Nth = 0) {
    for (int32_t i = 0; i < Drives.GetCount(); ++i)
        if (Drives.GetItemType(i) == Kind && Nth-- == 0) return i;
    return -1;
}

// The volume of the disk at DiskIndex that starts at Start.
int32_t VolumeAt(const TDrives& Drives, int32_t DiskIndex, int64_t Start) {
    // Start alone is not enough: a disk, its image and its copy each have a volume at sector 2048.
    // DiskIndex may therefore be the index of a drive, an image or a copy. Returns -1 when nothing
    // fits.
    for (int32_t i = 0; i < Drives.GetCount(); ++i) {
        const auto* v = dynamic_cast<const TSL_SimpleVolume*>(Drives.GetItem(i));
        if (v != nullptr && v->DiskAssigned && v->DiskIndex == DiskIndex && v->VolumeStart == Start) return i;
    }
    return -1;
}

// A copy as a stored tree may leave it: its parent disk is not assigned.
class TOrphanCopy : public TST_DiskCopy {
public:
    // Only this answer differs; the data loaded from the real copy stays complete. The missing
    // parent in the dump is thus due to the flag and not to absent fields.
    bool GetParentDiskAssigned() const override { return false; }
};

// A copy whose name cannot be read: filling the dialog fails half-way.
class TFailingCopy : public TST_DiskCopy {
public:
    std::string GetFriendlyName() const override { throw Exception("the name is gone"); }
};

// A copy of the enumerated node Copy, of class T, attached next to it.
template <class T>
T* CloneCopyNextTo(TAbstractDiskCopy& Copy) {
    // The copy is made by a round trip through the stored form: save, rewind, load into an object
    // of class T. Without the rewind the load would begin at the end of the stream.
    TMemoryStream stream;
    Copy.SaveToStream(stream);
    stream.SetPosition(0);
    auto clone = NewStatic<T>();
    clone->LoadFromStream(stream, [](const TStaticClass&) { return uint16_t{0}; });
    // Ownership passes to the owner of Copy, and the returned pointer only refers to the clone.
    // The callers run CreateIndex afterwards and then find the clone as the second item of its
    // kind.
    return AttachStatic(std::move(clone), *Copy.GetOwner());
}

// The items no enumeration here finds, as a stored tree holds them: an
// NT 4.0 stripe set with its two members on disk 0, and a user volume.
void AddStoredSets(TDrives& Drives) {
    // The nodes are built by hand from the outside in, each as a child of the one before, so the
    // tree owns them all.
    auto* sets = NewStaticChild<TST_NT4RegistryVolumes>(Drives);
    auto* set = NewStaticChild<TST_NT4FTVolume>(*sets);
    set->LogicalName = "E:";
    set->Name = "STRIPES";
    set->Sys = "NTFS";
    set->LetterAssigned = true;
    // The raw numbers appear as texts in the dump: type 1 as PART_TYPE_Stripe, state 3 as
    // VOL_STATE_FtRegenerating.
    set->VolumeType = 1;
    set->VolumeState = 3;
    set->StripeSz = 65536;
    set->Size = 2 * 1048576;
    set->Good = true;
    for (uint32_t m = 0; m < 2; ++m) {
        auto* member = NewStaticChild<TSL_NT4FTMember>(*set);
        member->MemberIndex = m;
        // Member 0 gets state 0 and reads as healthy, member 1 gets state 1 and reads as orphaned,
        // so one set covers two states.
        member->State = m;
        // The members lie end to end, at 1048576 and 2097152, and their sizes add up to the set's
        // 2 * 1048576.
        member->Partition.Start = 1048576 * (1 + m);
        member->Partition.Size = 1048576;
        member->Partition.DiskNo = 0;
        member->Partition.DiskSign = 0x5EED1234;
        // Only member 0 has its disk, so only its rows end with a Disk line. DiskNo is 0 for both,
        // which shows that the flag decides and not the number.
        member->Partition.DiskAssigned = m == 0;
    }
    auto* users = NewStaticChild<TST_UserGroups>(Drives);
    auto* group = NewStaticChild<TST_LDMGroup>(*users);
    group->GroupName = "Mine";
    // This is the same class as an enumerated dynamic volume, but below TST_UserGroups it is
    // listed as INDEX_USER and not as INDEX_LDM.
    NewStaticChild<TST_LDMVolume>(*group)->Data.Name = "Joined";
    // Has to come last: FindKind and FillProperties work by index, and the nodes added above are
    // looked up through the index rebuilt here.
    Drives.CreateIndex(false);
}

// The fixture files are made once and shared by all tests through Dir; the dialog is new for each
// test. A test usually calls Enumerate to get a tree, picks an index with FindKind or VolumeAt,
// and compares the text from Fill, or from FullDump when nested rows matter. Files that a test
// adds to Dir remain for the tests after it, so names must not clash.
class DiskPropertiesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Runs once for the suite, before any test builds a drive tree.
        InitializeEngineClasses();
        Dir = new qntest::TempDir;
        MakeFixtures(*Dir);
    }
    static void TearDownTestSuite() {
        delete Dir;
        Dir = nullptr;
    }
    void SetUp() override {
        // A skip here leaves Dialog null and the test body does not run, but TearDown still does;
        // resetting a null pointer does nothing.
        for (const char* tool : {"sfdisk", "mkfs.fat", "mmls"})
            if (!qntest::HaveTool(tool)) GTEST_SKIP() << "needs " << tool;
        qntest::Settle();
        Dialog = std::make_unique<TfmDiskProperties>(nullptr);
    }
    void TearDown() override {
        // The dialog goes first and Settle follows, so the dialog no longer exists when the queue
        // is handled for the last time.
        Dialog.reset();
        qntest::Settle();
    }
    // The tree of a map with disk.img as drive 0 and the given further drives.
    std::unique_ptr<TDrives> Enumerate(const std::string& MoreDrives = "") {
        // Held in a member and not a local, because tests that add an image call EnumDrives again
        // and the variable must still name the map then. disk.img comes first, which makes it
        // index 0 in the tests.
        Map = std::make_unique<TMapScope>(*Dir, "drive 0 disk.img model=\"Test Disk\" serial=S1\n" +
                                                    MoreDrives);
        auto drives = NewStatic<TDrives>();
        drives->EnumDrives();
        return drives;
    }
    std::string Fill(const TDrives& Drives, int32_t Index) {
        // Fills the one dialog anew on each call, so the result shows only Index. Categories below
        // the top are still collapsed in this text; FullDump opens them.
        Dialog->FillProperties(Drives, Index);
        return Dialog->JvInspector->DumpText();
    }

    static qntest::TempDir* Dir;
    std::unique_ptr<TMapScope> Map;
    std::unique_ptr<TfmDiskProperties> Dialog;
};

qntest::TempDir* DiskPropertiesTest::Dir = nullptr;

TEST_F(DiskPropertiesTest, PhysicalDriveAgreesWithSfdiskAndMmls) {
    auto drives = Enumerate();
    ASSERT_EQ(drives->GetItemType(0), INDEX_PHYSICAL);

    std::string diskId = RunOrFail("sfdisk --disk-id " + Q(Dir->File("disk.img")));
    // sfdisk prints 0x5eed1234 and a line end; the prefix and the trailing white space go here and
    // the next line raises the letters, which gives 5EED1234 as the dialog prints it.
    diskId = std::regex_replace(diskId, std::regex("^0x|\\s+$"), "");
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : diskId) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_EQ(diskId.size(), 8u);

    // Open at the top, the volumes collapsed below it.
    EXPECT_EQ(Fill(*drives, 0),
              "[-] Disk Test Disk\n"
              "  Name = Test Disk (ro)\n"
              "  Size = 4,194,304 (ro)\n"
              "  Bytes per sector = 512 (ro)\n"
              "  Hardware bytes per sector = 512 (ro)\n"
              "  Sectors = 8192 (ro)\n"
              "  Cylinders = 0 (ro)\n"
              "  Heads = 255 (ro)\n"
              "  Sectors per track = 63 (ro)\n"
              "  Serial number = S1 (ro)\n"
              "  MBR is valid = Yes (ro)\n"
              "  MBR signature = " + diskId + " (ro)\n"
              "  Dynamic disk = No (ro)\n"
              "  Adapter Max transfer length = 131072 (ro)\n"
              "  Adapter bus type = Unknown (11) (ro)\n"
              "  Removable = No (ro)\n"
              "  [+] Volume VOLONE (Not mounted, FAT12)\n"
              "  [+] Volume VOLTWO (Not mounted, FAT12)\n");

    // The nested volumes lie where mmls finds the partitions, and do not
    // nest their disk again.
    const std::string full = FullDump(Dialog->JvInspector);
    // -a limits mmls to allocated entries, so the table itself and the gap before sector 2048 do
    // not appear as rows.
    const std::string mmls = RunOrFail("mmls -a " + Q(Dir->File("disk.img")));
    // A row has a number with a colon, a slot, then start, end and length. The groups take start
    // and length and pass over the end; heading lines do not begin with a number and colon and are
    // skipped.
    const std::regex row(R"(^\d+:\s+\S+\s+(\d+)\s+\d+\s+(\d+))");
    std::vector<std::string> expected;
    std::istringstream lines(mmls);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, row)) continue;
        // stoll removes the leading zeros mmls prints, so 0000002048 becomes 2048. The four blanks
        // are the indent of a row inside a nested volume.
        expected.push_back("    Start sector = " + std::to_string(std::stoll(m[1])) + " (ro)");
        expected.push_back("    Sectors count = " + std::to_string(std::stoll(m[2])) + " (ro)");
    }
    ASSERT_EQ(expected.size(), 4u) << mmls;
    std::vector<std::string> got = LinesStarting(full, "Start sector");
    const std::vector<std::string> counts = LinesStarting(full, "Sectors count");
    ASSERT_EQ(got.size(), 2u) << full;
    ASSERT_EQ(counts.size(), 2u) << full;
    // Starts and counts were collected apart and are paired again here, in the order start, count,
    // start, count that the mmls loop produced.
    EXPECT_EQ((std::vector<std::string>{got[0], counts[0], got[1], counts[1]}), expected);
    // One line means that only the top item is a disk; a volume nesting its disk again would add
    // more.
    EXPECT_EQ(LinesStarting(full, "[-] Disk ").size(), 1u) << full;
    EXPECT_NE(full.find("  [-] Volume VOLTWO (Not mounted, FAT12)\n"
                        "    Name =  (ro)\n"
                        "    File system = FAT12 (ro)\n"
                        "    Volume label = VOLTWO (ro)\n"
                        "    Size = 2,097,152 (ro)\n"
                        "    Bytes per sector = 512 (ro)\n"
                        "    Start sector = 4096 (ro)\n"
                        "    Sectors count = 4096 (ro)\n"
                        "    Mounted = No (ro)\n"
                        "    Serial number = 5E6F7A8B (ro)\n"),
              std::string::npos)
        << full;
}

TEST_F(DiskPropertiesTest, VolumeNestsItsDiskOnlyAtTheTop) {
    auto drives = Enumerate();
    const int32_t volume = VolumeAt(*drives, 0, 2048);
    ASSERT_GE(volume, 0);
    const std::string top = Fill(*drives, volume);
    EXPECT_EQ(top.substr(0, top.find('\n')), "[-] Volume VOLONE (Not mounted, FAT12)");
    EXPECT_NE(top.find("  Serial number = 1A2B3C4D (ro)\n  [+] Disk Test Disk\n"), std::string::npos) << top;
    // Assigned to a disk: the disk speaks for the adapter.
    EXPECT_EQ(top.find("adapter"), std::string::npos) << top;
    const std::string full = FullDump(Dialog->JvInspector);
    // Only the disk nested under the top volume may appear. A second one would mean that the
    // volumes listed below that disk nest it again.
    EXPECT_EQ(LinesStarting(full, "[-] Disk ").size(), 1u) << full;
    // The disk lists both its volumes, which stop there.
    EXPECT_EQ(LinesStarting(full, "[-] Volume VOLONE").size(), 2u) << full;
    EXPECT_EQ(LinesStarting(full, "[-] Volume VOLTWO").size(), 1u) << full;
}

TEST_F(DiskPropertiesTest, CountsOfAStoredTreeDoNotWrapTheSize) {
    auto drives = Enumerate();
    auto* volume = dynamic_cast<TSL_SimpleVolume*>(drives->GetItem(VolumeAt(*drives, 0, 2048)));
    ASSERT_NE(volume, nullptr);
    // (2^62 - 1) sectors of 4096 bytes are just under 2^74 bytes. In 64 bits the product would
    // wrap to -4096. The expected text is the true value rounded to 15 significant digits, while
    // the sector count below stays exact.
    volume->VolumeSize = INT64_MAX / 2;
    volume->SectorSize = 4096;
    const std::string dump = Fill(*drives, volume->InternalIndex);
    EXPECT_NE(dump.find("  Size = 18,889,465,931,478,600,000,000 (ro)\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("  Sectors count = 4611686018427387903 (ro)\n"), std::string::npos) << dump;
}

TEST_F(DiskPropertiesTest, OwnImageInTwoSlices) {
    auto drives = Enumerate();
    TDiskImageWriter writer;
    std::string main = Dir->File("two.qni");
    // The last argument, 2,560,000 bytes, splits the image: the 4,194,304 bytes of the disk need
    // more than one such slice but fewer than two full ones. A different disk size or limit can
    // change the two files expected below.
    ASSERT_EQ(writer.CopyDisk(main, false, *drives, drives->GetItemIdByIndex(0), 0, kDiskSectors, 2500 * 1024),
              cdrOk);
    const std::vector<std::string> slices = writer.LastImageFiles();
    ASSERT_EQ(slices.size(), 2u);
    drives->AddDiskImage(main, false);
    // The image only gets its nodes from a new enumeration, so its index is looked up after this
    // call.
    drives->EnumDrives();
    const int32_t image = FindKind(*drives, INDEX_DISK_IMAGE);
    ASSERT_GE(image, 0);

    const std::string top = Fill(*drives, image);
    // Cut before the disk rows, so this check covers just the rows of the image itself. The list
    // of files is still collapsed here and is checked in the full dump.
    EXPECT_EQ(top.substr(0, top.find("  Disk name")),
              "[-] Disk Image\n"
              "  File name = " + main + " (ro)\n"
              "  Serial number = " + drives->GetSerialNumber(image) + " (ro)\n"
              "  [+] Files list\n"
              "  Ignore integrity errors = No (ro)\n");
    const std::string full = FullDump(Dialog->JvInspector);
    EXPECT_NE(full.find("  [-] Files list\n"
                        "    File 1 = " + slices[0] + " (ro)\n"
                        "    File 2 = " + slices[1] + " (ro)\n"),
              std::string::npos)
        << full;
    EXPECT_NE(full.find("  Disk size = 4,194,304 (ro)\n"
                        "  Disk sectors = 8192 (ro)\n"),
              std::string::npos)
        << full;
    EXPECT_NE(full.find("  Bytes per sector = 512 (ro)\n"
                        "  Disk bytes per sector = 512 (ro)\n"
                        "  Image start sector = 0 (ro)\n"
                        "  Image sectors count = 8192 (ro)\n"),
              std::string::npos)
        << full;
    // The signature is matched by its form only, eight upper-case hex digits. The pattern also
    // demands that the first volume follows directly after the dynamic disk row.
    EXPECT_TRUE(std::regex_search(full, std::regex("\n  MBR signature = [0-9A-F]{8} \\(ro\\)\n"
                                                   "  Dynamic disk = No \\(ro\\)\n  \\[-\\] Volume ")))
        << full;
    EXPECT_EQ(LinesStarting(full, "[-] Volume VOLONE").size(), 1u) << full;
    EXPECT_EQ(LinesStarting(full, "[-] Volume VOLTWO").size(), 1u) << full;

    // A volume of the image nests the image once, and the image stops there.
    const int32_t volume = VolumeAt(*drives, image, 4096);
    ASSERT_GE(volume, 0);
    const std::string fromVolume = Fill(*drives, volume);
    EXPECT_NE(fromVolume.find("  [+] Disk Image\n"), std::string::npos) << fromVolume;
    const std::string nested = FullDump(Dialog->JvInspector);
    EXPECT_EQ(LinesStarting(nested, "[-] Disk Image").size(), 1u) << nested;
    // VOLTWO appears twice, once as the top item and once in the list of the nested image; the
    // image appears once because that inner volume does not open it again.
    EXPECT_EQ(LinesStarting(nested, "[-] Volume VOLTWO").size(), 2u) << nested;
}

TEST_F(DiskPropertiesTest, DynamicRaid5VolumeWithGroupComponentAndPartitions) {
    QN_REQUIRE_TOOL("python3");
    const std::string ldm = Dir->File("ldm");
    RunOrFail("python3 " + Q(std::string(QN_SOURCE_DIR) + "/tests/fixtures/drives/make_ldm_disks.py") + " " + Q(ldm));
    // What the builder wrote of the RAID-5 volume: its component type, then
    // each partition's object id, disk and start, in the component's order.
    const std::string written = RunOrFail(
        "python3 -c \"import json,sys; m=json.load(open(sys.argv[1])); "
        "c=[v for v in m['volumes'] if v['name']=='RAID5'][0]['components'][0]; print(c['type']); "
        "[print(p['oid'], p['disk'], p['start']) for p in c['partitions']]\" " + Q(ldm + "/ldm.json"));
    std::istringstream in(written);
    uint32_t type = 0;
    in >> type;
    struct TPart {
        int64_t Oid, Disk, Start;
    };
    std::vector<TPart> parts;
    // Reads until a full triple can no longer be extracted, which is the end of the output. A
    // broken line would also stop it, and the count checked next would be too small.
    for (TPart p{}; in >> p.Oid >> p.Disk >> p.Start;) parts.push_back(p);
    ASSERT_EQ(parts.size(), 3u) << written;

    std::string lines;
    // The builder's files are numbered from 1 and become drives 1 to 3, because Enumerate already
    // uses drive 0 for disk.img. The model names Dyn1 to Dyn3 let the dump tell which disk a
    // partition is on.
    for (int i = 0; i < 3; ++i)
        lines += "drive " + std::to_string(i + 1) + " ldm/disk" + std::to_string(i + 1) + ".img model=Dyn" +
                 std::to_string(i + 1) + "\n";
    auto drives = Enumerate(lines);
    int32_t raid = -1;
    for (int32_t i = 0; i < drives->GetCount(); ++i) {
        // User volumes share this class, so the item type is checked as well as the name. The loop
        // keeps the last match, and -1 remains if there is none.
        const auto* v = dynamic_cast<const TST_LDMVolume*>(drives->GetItem(i));
        if (drives->GetItemType(i) == INDEX_LDM && v != nullptr && v->Data.Name == "RAID5") raid = i;
    }
    ASSERT_GE(raid, 0);

    const std::string top = Fill(*drives, raid);
    EXPECT_EQ(top.substr(0, top.find('\n')), "[-] Dynamic Volume " + drives->GetFriendlyName(raid));
    // One of three RAID-5 partitions' worth of space goes to parity, so 2,097,152 bytes are two
    // partitions of 1,048,576.
    EXPECT_NE(top.find("  Size = 2,097,152 (ro)\n"), std::string::npos) << top;
    EXPECT_NE(top.find("  Errors in structure = No (ro)\n"
                       "  All disks found = Yes (ro)\n"
                       "  Dynamic disk = No (ro)\n"
                       "  [+] Group Properties\n"
                       "  [+] Component\n"),
              std::string::npos)
        << top;

    const std::string full = FullDump(Dialog->JvInspector);
    // The id is printed with two dashes fewer than usual: the last 16 digits form one block, whose
    // value is left open here.
    EXPECT_TRUE(std::regex_search(full, std::regex("\n  \\[-\\] Group Properties\n"
                                                   "    Group Id = \\{5A3F0C21-7B44-4E1D-[0-9A-F]{16}\\} \\(ro\\)\n"
                                                   "    Group Name = TestDg0 \\(ro\\)\n"
                                                   "  \\[-\\] Component\n")))
        << full;
    const size_t component = full.find("  [-] Component\n");
    ASSERT_NE(component, std::string::npos);
    // The volume has rows of the same names as the component, such as Errors in structure, so the
    // search starts at the component.
    const std::string rows = full.substr(component);
    EXPECT_NE(rows.find("    Component type = " + ComponentTypeText(type) + " (ro)\n"), std::string::npos) << rows;
    // The check before it compares the dialog with the function it may use itself; this literal
    // pins the text independently.
    EXPECT_EQ(ComponentTypeText(type), "RAID5 backward dynamic");
    EXPECT_NE(rows.find("    Childrens count = 3 (ro)\n"), std::string::npos) << rows;
    EXPECT_NE(rows.find("    Errors in structure = No (ro)\n    [-] Partition\n"), std::string::npos) << rows;

    // Each partition, in the component's order, where the builder put it.
    std::vector<std::string> expected, got;
    for (const TPart& p : parts) {
        expected.push_back("      Object Id = " + std::to_string(p.Oid) + " (ro)");
        expected.push_back("      Start sector = " + std::to_string(p.Start) + " (ro)");
        expected.push_back("      Errors in structure = No (ro)");
        // The builder counts disks from 0 and the models from 1, so disk 0 is Dyn1.
        expected.push_back("      Disk = Dyn" + std::to_string(p.Disk + 1) + " (ro)");
    }
    std::istringstream all(rows.substr(rows.find("    [-] Partition\n")));
    for (std::string line; std::getline(all, line);) {
        // Six blanks select the rows of a partition; the component's own rows have four and do not
        // match. Rows are taken in dump order, so the comparison also fails if partitions are
        // swapped.
        for (const char* prefix : {"      Object Id", "      Start sector", "      Errors in structure", "      Disk ="})
            if (line.rfind(prefix, 0) == 0) got.push_back(line);
    }
    EXPECT_EQ(got, expected) << rows;

    // A member disk carries the group's dynamic-disk rows, collapsed.
    ASSERT_EQ(drives->GetFriendlyName(1), "Dyn1");
    const std::string member = Fill(*drives, 1);
    EXPECT_NE(member.find("  [+] Dynamic Disk Properies\n"), std::string::npos) << member;
    const std::string memberFull = FullDump(Dialog->JvInspector);
    EXPECT_NE(memberFull.find("    Group Name = TestDg0 (ro)\n    Logical start sector = 63 (ro)\n"),
              std::string::npos)
        << memberFull;
}

TEST_F(DiskPropertiesTest, DiskCopyWithAndWithoutItsParent) {
    auto drives = Enumerate("drive 1 parent.img model=\"Parent Drive\"\n");
    const int32_t copyIndex = FindKind(*drives, INDEX_DISK_COPY);
    ASSERT_GE(copyIndex, 0);
    auto* copy = dynamic_cast<TST_DiskCopy*>(drives->GetItem(copyIndex));
    ASSERT_NE(copy, nullptr);
    CloneCopyNextTo<TOrphanCopy>(*copy);
    // The clone is only reachable by index after this, and indexes may have moved, so the first
    // copy is looked up again instead of using copyIndex.
    drives->CreateIndex(false);
    const int32_t found = FindKind(*drives, INDEX_DISK_COPY, 0);
    const int32_t orphan = FindKind(*drives, INDEX_DISK_COPY, 1);
    ASSERT_GE(orphan, 0);

    const std::string top = Fill(*drives, found);
    // Cut at the first nested volume, so the text holds the copy's own rows. The MBR signature is
    // the one given to sfdisk for disk.img, which shows that the copied sectors are read back
    // correctly.
    EXPECT_EQ(top.substr(0, top.find("  [+] Volume")),
              "[-] Disk Copy\n"
              "  Disk name = Copied Disk (ro)\n"
              "  Disk size = 4,194,304 (ro)\n"
              "  Disk sectors = 8192 (ro)\n"
              "  Copy start sector = 0 (ro)\n"
              "  Copy sectors count = 8192 (ro)\n"
              "  Copy Id = {13121110-1514-1716-18191A1B1C1D1E1F} (ro)\n"
              "  MBR is valid = Yes (ro)\n"
              "  MBR signature = 5EED1234 (ro)\n"
              "  Dynamic disk = No (ro)\n");
    // Its volumes, then the parent drive.
    EXPECT_NE(top.find("  [+] Volume VOLONE (Copy\\, FAT12)\n  [+] Volume VOLTWO (Copy\\, FAT12)\n  [+] Disk Parent Drive\n"), std::string::npos)
        << top;
    // The row exists only for a missing parent; a parent that is found is nested as a category
    // instead.
    EXPECT_EQ(top.find("Parent disk"), std::string::npos) << top;

    const std::string lone = Fill(*drives, orphan);
    EXPECT_NE(lone.find("  Disk size = 4,194,304 (ro)\n"), std::string::npos) << lone;
    EXPECT_NE(lone.find("  Dynamic disk = No (ro)\n  Parent disk = not found (ro)\n"), std::string::npos) << lone;
    // The orphan's own title begins with [-], so this finds only a nested disk, which must be
    // absent.
    EXPECT_EQ(lone.find("[+] Disk "), std::string::npos) << lone;

    // The parent drive at the top nests its copies; below the top it does not.
    const std::string parent = FullDump((Fill(*drives, 1), Dialog->JvInspector));
    // Two copies, the enumerated one and the orphan clone beside it.
    EXPECT_EQ(LinesStarting(parent, "[-] Disk Copy").size(), 2u) << parent;
    // The clone has no assigned parent, but the missing-parent row is written only for a copy at
    // the top, so none appears here.
    EXPECT_EQ(LinesStarting(parent, "Parent disk").size(), 0u) << parent;
}

TEST_F(DiskPropertiesTest, Nt4SetWithItsMembers) {
    auto drives = Enumerate();
    AddStoredSets(*drives);
    const int32_t set = FindKind(*drives, INDEX_FTNT4);
    ASSERT_GE(set, 0);
    // The returned text is not needed; the call only fills the inspector for the full dump that
    // follows.
    Fill(*drives, set);
    EXPECT_EQ(FullDump(Dialog->JvInspector),
              "[-] NT 4.0 Fault-tolerant volume " + drives->GetFriendlyName(set) + "\n"
              "  Name = E: (ro)\n"
              "  File system = NTFS (ro)\n"
              "  Volume label = STRIPES (ro)\n"
              "  Size = 2,097,152 (ro)\n"
              "  Letter assigned = Yes (ro)\n"
              "  Logical found = No (ro)\n"
              "  Volume type = PART_TYPE_Stripe (ro)\n"
              "  Volume state = VOL_STATE_FtRegenerating (member of set is being generated from check data) (ro)\n"
              "  Stripe size = 65536 (ro)\n"
              "  Errors in structure = No (ro)\n"
              "  [-] Member 0\n"
              "    Partition state = PART_STATE_Healthy (ro)\n"
              "    Partition start = 1048576 (ro)\n"
              "    Partition size = 1048576 (ro)\n"
              "    Disk MBR signature = 5EED1234 (ro)\n"
              "    Disk assigned = Yes (ro)\n"
              "    Disk assigned manually = No (ro)\n"
              "    Disk = Test Disk (ro)\n"
              "  [-] Member 1\n"
              "    Partition state = PART_STATE_Orphaned (ro)\n"
              "    Partition start = 2097152 (ro)\n"
              "    Partition size = 1048576 (ro)\n"
              "    Disk MBR signature = 5EED1234 (ro)\n"
              "    Disk assigned = No (ro)\n"
              "    Disk assigned manually = No (ro)\n");
}

TEST(DiskPropertiesTables, EveryValueOfEveryColumn) {
    // Entries left null, 0 and 4 to 19, are the values without a name, for which the loop expects
    // the Unknown text.
    const char* components[25] = {nullptr, "Stripe set (RAID0)", "Volume set", "RAID5 backward dynamic"};
    components[20] = "RAID5 forward";
    components[21] = "RAID5 backward";
    components[22] = "RAID5 forward dynamic";
    components[23] = "RAID5 backward delayed";
    components[24] = "RAID4";
    const char* states[] = {"PART_STATE_Healthy", "PART_STATE_Orphaned", "PART_STATE_Regenerating",
                            "PART_STATE_Initializing", "PART_STATE_SyncWithCopy"};
    const char* types[] = {"PART_TYPE_Mirror",    "PART_TYPE_Stripe", "PART_TYPE_ParityStripe",
                           "PART_TYPE_VolumeSet", "PART_TYPE_NonFT",  "PART_TYPE_WholeDisk"};
    const char* volumeStates[] = {
        "VOL_STATE_FtStateOk",
        "VOL_STATE_FtHasOrphan (set is running, but one member is turned off)",
        "VOL_STATE_FtDisabled (set has been turned off - it cannot be used)",
        "VOL_STATE_FtRegenerating (member of set is being generated from check data)",
        "VOL_STATE_FtInitializing (set is being initialized)",
        "VOL_STATE_FtCheckParity (check data is not in sync)",
        "VOL_STATE_FtNoCheckData (parity has not been initialized)"};
    const char* buses[] = {nullptr, "SCSI", "ATAPI", "ATA", "1394", "SSA", "Fibre", "USB", "RAID"};
    std::vector<uint32_t> values;
    for (uint32_t v = 0; v <= 24; ++v) values.push_back(v);
    // Stands for values beyond every table, and checks that the hex form has two digits, $FF.
    values.push_back(255);
    for (const uint32_t v : values) {
        SCOPED_TRACE(v);
        char hh[3];
        std::snprintf(hh, sizeof hh, "%02X", v);
        const char* c = v < 25 ? components[v] : nullptr;
        // The unknown forms differ on purpose here: a component shows two hex digits, as in
        // Unknown ($04), a bus type shows decimal, as in Unknown (9), and the other three columns
        // show no number. The range tests keep each array from being read past its end.
        EXPECT_EQ(ComponentTypeText(v), c ? c : "Unknown ($" + std::string(hh) + ")");
        EXPECT_EQ(PartitionStateText(v), v < 5 ? states[v] : "Unknown");
        EXPECT_EQ(VolumeTypeText(v), v < 6 ? types[v] : "Unknown");
        EXPECT_EQ(VolumeStateText(v), v < 7 ? volumeStates[v] : "Unknown");
        EXPECT_EQ(AdapterBusTypeText(v), v >= 1 && v <= 8 ? buses[v] : "Unknown (" + std::to_string(v) + ")");
    }
}

TEST_F(DiskPropertiesTest, PictureAndDescriptionOfEveryKind) {
    QN_REQUIRE_TOOL("python3");
    const std::string ldm = Dir->File("ldm");
    RunOrFail("python3 " + Q(std::string(QN_SOURCE_DIR) + "/tests/fixtures/drives/make_ldm_disks.py") + " " + Q(ldm));
    // Drives 0 and 1 use the same file and differ only in the removable flag and the bus, so the
    // different picture codes for them and their volumes come from those settings.
    auto drives = Enumerate(
        "drive 1 disk.img model=Stick removable=yes bus=usb\n"
        "drive 2 parent.img model=\"Parent Drive\"\n"
        "drive 3 lost.img model=\"Lost Disk\"\n"
        "drive 4 ldm/disk1.img\ndrive 5 ldm/disk2.img\ndrive 6 ldm/disk3.img\n");
    TDiskImageWriter writer;
    std::string main = Dir->File("pictures.qni");
    ASSERT_EQ(writer.CopyDisk(main, false, *drives, drives->GetItemIdByIndex(0), 0, kDiskSectors, 0), cdrOk);
    drives->AddDiskImage(main, false);
    drives->EnumDrives();
    AddStoredSets(*drives);
    const int32_t lostDisk = 3;
    ASSERT_EQ(drives->GetFriendlyName(lostDisk), "Lost Disk");
    // The range includes its last sector, 8191. The scan creates the lost volume that the table of
    // cases looks up by INDEX_LOST_VOLUME.
    ASSERT_TRUE(drives->ScanForLostVolumes(lostDisk, 0, kDiskSectors - 1, nullptr));
    // Indexes are taken only after all items have been added, by the image, the stored sets and
    // the scan, as each of these may change the tree.
    const int32_t image = FindKind(*drives, INDEX_DISK_IMAGE);
    const int32_t copy = FindKind(*drives, INDEX_DISK_COPY);
    ASSERT_GE(image, 0);
    ASSERT_GE(copy, 0);

    struct TCase {
        const char* Kind;
        int32_t Index;
        int32_t Code;
        std::string Description;
    };
    // Code is the offset from FirstDevicePicture. A volume's picture depends on what it lies on: 4
    // on a fixed disk, 2 on a removable one, 10 in an image and 9 in a copy. The last two cases
    // name no item and get code 0 and no description.
    const TCase cases[] = {
        {"fixed disk", 0, 0, "Physical Drive"},
        {"removable disk", 1, 2, "Physical Drive"},
        {"volume", VolumeAt(*drives, 0, 2048), 4, "Logical Partition"},
        {"removable volume", VolumeAt(*drives, 1, 2048), 2, "Logical Partition"},
        {"image", image, 1, "Disk Image"},
        {"volume of an image", VolumeAt(*drives, image, 2048), 10, "Logical Partition"},
        {"copy", copy, 8, "Copy of the disk."},
        {"volume of a copy", VolumeAt(*drives, copy, 2048), 9, "Logical Partition"},
        {"dynamic volume", FindKind(*drives, INDEX_LDM), 4, "LDM Volume"},
        {"lost volume", FindKind(*drives, INDEX_LOST_VOLUME), 6, "Lost Partition"},
        {"NT 4.0 set", FindKind(*drives, INDEX_FTNT4), 4, "NT 4.0 Registry Volume"},
        {"user volume", FindKind(*drives, INDEX_USER), 5, "Virtual Volume"},
        {"before the first", -1, 0, ""},
        {"past the end", drives->GetCount(), 0, ""},
    };
    auto pictures = DevicePictures();
    Dialog->DeviceImages = pictures.get();
    const TColor sheet = Dialog->PropTabSheet->GetColor();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Kind);
        // A lookup that failed also gives -1 and gets through here, but its case expects a
        // description, so the comparison below fails for it.
        ASSERT_TRUE(c.Index == -1 || c.Index == drives->GetCount() || drives->GetItem(c.Index) != nullptr);
        EXPECT_EQ(PictureCode(*drives, c.Index), c.Code);
        EXPECT_EQ(DescriptionText(*drives, c.Index), c.Description);
        const std::string dump = Fill(*drives, c.Index);
        EXPECT_EQ(Dialog->DescriptionLabel->GetCaption(), c.Description);
        // The inspector is empty exactly when there is no description, so rows of the previous
        // case must have been cleared.
        EXPECT_EQ(dump.empty(), c.Description.empty()) << dump;
        // The picture: the device picture centred on the sheet's colour.
        TBitmap* picture = Dialog->Image->GetPicture()->GetGraphic();
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->GetWidth(), 47);
        EXPECT_EQ(picture->GetHeight(), 46);
        EXPECT_EQ(picture->GetCanvas()->GetPixel(23, 23), ColourOf(FirstDevicePicture + c.Code));
        // A picture of 32 by 32 in 47 by 46 starts at (47 - 32) / 2 = 7 and (46 - 32) / 2 = 7. So
        // (7, 7) is its first pixel and (6, 6) the last one of the margin.
        EXPECT_EQ(picture->GetCanvas()->GetPixel(7, 7), ColourOf(FirstDevicePicture + c.Code));
        EXPECT_EQ(picture->GetCanvas()->GetPixel(6, 6), sheet);
        EXPECT_EQ(picture->GetCanvas()->GetPixel(46, 45), sheet);
    }

    // A deleted entry names no item either.
    TST_DiskImage* node = dynamic_cast<TST_DiskImage*>(drives->GetItem(image));
    drives->RemoveDiskImage(node);
    // The index stays in the tree and only its type changes, so a caller holding the old index
    // gets the empty dialog and not another item.
    ASSERT_EQ(drives->GetItemType(image), INDEX_DELETED);
    EXPECT_EQ(Fill(*drives, image), "");
    EXPECT_EQ(Dialog->DescriptionLabel->GetCaption(), "");
    EXPECT_EQ(Dialog->Image->GetPicture()->GetGraphic()->GetCanvas()->GetPixel(23, 23), ColourOf(FirstDevicePicture));
}

TEST_F(DiskPropertiesTest, FailingFillEndsTheUpdateAndFreesTheDialog) {
    auto drives = Enumerate("drive 1 parent.img model=\"Parent Drive\"\n");
    auto* copy = dynamic_cast<TST_DiskCopy*>(drives->GetItem(FindKind(*drives, INDEX_DISK_COPY)));
    ASSERT_NE(copy, nullptr);
    CloneCopyNextTo<TFailingCopy>(*copy);
    drives->CreateIndex(false);
    // Nth 1 is the clone, which follows the enumerated copy.
    const int32_t failing = FindKind(*drives, INDEX_DISK_COPY, 1);
    ASSERT_GE(failing, 0);

    EXPECT_THROW(Dialog->FillProperties(*drives, failing), Exception);
    // The exception leaves FillProperties in the middle of an update. If that update were not
    // ended, the inspector would go on waiting for its end in later fills.
    EXPECT_FALSE(Dialog->JvInspector->IsUpdating());
    // The parent drive at the top reaches the failing copy too.
    EXPECT_THROW(Dialog->FillProperties(*drives, 1), Exception);
    EXPECT_FALSE(Dialog->JvInspector->IsUpdating());

    const int32_t forms = Screen()->GetFormCount();
    bool shown = false;
    // Queued before the failing call, so that the flag shows the queue is still being handled once
    // the exception has passed. The flag is captured by reference, which the Settle below allows.
    Later([&] { shown = true; });
    EXPECT_THROW(ShowDiskProperties(*drives, failing), Exception);
    qntest::Settle();
    // The same number of forms as before means that the dialog created inside ShowDiskProperties
    // was destroyed along with the exception.
    EXPECT_EQ(Screen()->GetFormCount(), forms);
    EXPECT_TRUE(shown);
}

// Calls Call with the dialog once it runs modally.
void WhenModal(std::function<void(TfmDiskProperties*)> Call, int32_t Tries = 1000) {
    // Each attempt is a queued call that looks for a modal form and queues the next attempt if
    // there is none. The lambda is mutable so that Call can be moved on to that attempt.
    Later([Call = std::move(Call), Tries]() mutable {
        for (int32_t i = 0; i < Screen()->GetFormCount(); ++i) {
            TForm* form = Screen()->GetForm(i);
            if (!form->Modal()) continue;
            if (auto* d = dynamic_cast<TfmDiskProperties*>(form)) {
                // Call must set ModalResult, or the modal loop does not end and the test hangs.
                Call(d);
            } else {
                ADD_FAILURE() << "another form runs modally";
                // Closes the unexpected form as well as reporting it, because its modal loop would
                // otherwise block the test.
                form->ModalResult = mrCancel;
            }
            return;
        }
        // Tries goes down with each attempt, so 1000 means 1001 looks at the forms before the
        // failure is reported.
        if (Tries > 0) WhenModal(std::move(Call), Tries - 1);
        else ADD_FAILURE() << "the dialog never ran modally";
    });
}

TEST_F(DiskPropertiesTest, ModalDialogInAWindow) {
    auto drives = Enumerate();
    auto pictures = DevicePictures();
    const int32_t forms = Screen()->GetFormCount();
    // Left in the test folder of the build, to look at.
    const std::string png = "UfmDiskProperties.png";
    // Everything is copied out while the dialog is open, because the checks run after
    // ShowDiskProperties has returned and the dialog no longer exists.
    struct TSeen {
        std::string Caption, Description, Dump;
        int32_t Width = 0, Height = 0;
        bool Modal = false;
        TRect Ok, Cancel, Pages;
        int32_t ClientWidth = 0, ClientHeight = 0;
        TColor Picture = clNone, Corner = clNone, Band = clNone, Empty = clNone;
    };
    auto run = [&](int32_t PixelsPerInch, TModalResult Answer) {
        TSeen seen;
        // Set before the dialog is created, as it takes its scale from the screen. It goes back to
        // 96 at the end, so the following tests keep the normal size.
        Screen()->PixelsPerInch = PixelsPerInch;
        // Queued before the blocking call below. The references to seen and to the arguments stay
        // valid because run does not return until the dialog is closed.
        WhenModal([&](TfmDiskProperties* d) {
            seen.Caption = d->GetCaption();
            seen.Description = d->DescriptionLabel->GetCaption();
            seen.Dump = d->JvInspector->DumpText();
            seen.Width = d->GetWidth();
            seen.Height = d->GetHeight();
            seen.Modal = d->Modal();
            seen.Ok = d->OkButton->GetBoundsRect();
            seen.Cancel = d->CancelButton->GetBoundsRect();
            seen.Pages = d->PvPageControl1->GetBoundsRect();
            seen.ClientWidth = d->GetClientWidth();
            seen.ClientHeight = d->GetClientHeight();
            d->Repaint();
            // Only the first run writes the picture; the run at 144 would replace it under the
            // same name.
            if (PixelsPerInch == 96) GrabControlToPNG(d, png);
            // The sheet is grabbed and not the whole form, because the bounds of the image and the
            // inspector are relative to it.
            const TGrabbedImage sheet = GrabControl(d->PropTabSheet);
            const TRect image = d->Image->GetBoundsRect();
            const TRect grid = d->JvInspector->GetBoundsRect();
            seen.Picture = PixelOf(sheet, (image.Left + image.Right) / 2, (image.Top + image.Bottom) / 2);
            // One pixel in from the corner lies in the margin around the device picture, so it
            // must not have the picture's colour.
            seen.Corner = PixelOf(sheet, image.Left + 1, image.Top + 1);
            // The first row is the open category, so a point 8 pixels below the top edge hits its
            // band. The next point, 4 pixels above the bottom edge, lies below the last row.
            seen.Band = PixelOf(sheet, grid.Left + 40, grid.Top + 8);
            seen.Empty = PixelOf(sheet, grid.Left + 40, grid.Bottom - 4);
            // Ends the modal loop, so it comes after all values have been taken.
            d->ModalResult = Answer;
        });
        ShowDiskProperties(*drives, VolumeAt(*drives, 0, 4096), pictures.get());
        qntest::Settle();
        Screen()->PixelsPerInch = 96;
        return seen;
    };

    const TSeen at96 = run(96, mrOk);
    EXPECT_TRUE(at96.Modal);
    EXPECT_EQ(at96.Caption, "Device Properties");
    EXPECT_EQ(at96.Description, "Logical Partition");
    EXPECT_EQ(at96.Dump.substr(0, at96.Dump.find('\n')), "[-] Volume VOLTWO (Not mounted, FAT12)");
    EXPECT_EQ(at96.Width, 368);
    EXPECT_EQ(at96.Height, 450);
    // Cancel at the bottom right, Ok left of it, the page control above them,
    // all with the page control's left offset as gap.
    const int32_t gap = at96.Pages.Left;
    EXPECT_EQ(gap, 8);
    EXPECT_EQ(at96.Cancel.Right, at96.ClientWidth - gap);
    EXPECT_EQ(at96.Cancel.Bottom, at96.ClientHeight - gap);
    EXPECT_EQ(at96.Ok.Right, at96.Cancel.Left - gap);
    EXPECT_EQ(at96.Ok.Top, at96.Cancel.Top);
    EXPECT_EQ(at96.Pages.Right, at96.ClientWidth - gap);
    EXPECT_EQ(at96.Pages.Bottom, at96.Cancel.Top - gap);
    // The pixels: the volume's picture, the sheet around it, the category
    // band and the white grid below the rows.
    EXPECT_EQ(at96.Picture, ColourOf(FirstDevicePicture + 4));
    EXPECT_EQ(at96.Band, kLineColor);
    EXPECT_EQ(at96.Empty, clWhite);
    EXPECT_NE(at96.Corner, at96.Picture);
    EXPECT_EQ(Screen()->GetFormCount(), forms);

    const TSeen at144 = run(144, mrCancel);
    // 368 * 144 / 96 = 552, and the height follows in the same way, 450 * 1.5 = 675.
    EXPECT_EQ(at144.Width, 552);
    EXPECT_EQ(at144.Height, 675);
    // The gap is still the 8 pixels measured in the first run: the distance to the edge does not
    // grow to 12 with the scale.
    EXPECT_EQ(at144.Cancel.Right, at144.ClientWidth - gap);
    EXPECT_EQ(Screen()->GetFormCount(), forms);
}

}  // namespace
