// Throughput of the disk stream against a plain pread loop over the same
// 1 GiB image, both in blocks of 256 sectors, from the page cache; and of a
// dynamic-disk stripe set over three thirds of that image (64 KiB stripes)
// against one of its members read alone through the disk stream.
//
// DiskStreamBench [image size in MiB]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/drives/QnDrivesInterface.h"
#include "engine/startup/QnEngineStartup.h"

namespace {

// Writes an image and three smaller member files, maps them as drives 0 to 3, and builds by hand a
// drive tree with those drives and a striped volume over the last three. Each of five rounds then
// times four readers: pread on the image, TDiskStream on the image, on the striped volume and on
// one member. The best time of each becomes a rate. Each reader answers the bytes it got, and one
// wrong total means that no rates are printed. The order matters: files and map first, then the
// tree, then its index, then the reads.
constexpr int64_t kSector = 512;
constexpr int64_t kBlock = 256 * kSector;

double Seconds(std::chrono::steady_clock::time_point Since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

// Answers the bytes read; the checksum keeps the reads from being optimised out.
int64_t PlainLoop(const std::string& File, int64_t Size, uint64_t& Sum) {
    const int fd = ::open(File.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    std::vector<uint8_t> buffer(kBlock);
    int64_t done = 0;
    while (done < Size) {
        const ssize_t n = ::pread(fd, buffer.data(), size_t(kBlock), done);
        // End of file and an error both stop the loop, and the caller notices either by the total.
        // A short read merely moves the offset on by what arrived.
        if (n <= 0) break;
        Sum += buffer[0];
        done += n;
    }
    ::close(fd);
    return done;
}

int64_t StreamLoop(TDrives& Drives, uint64_t& Sum, int32_t Index = 0) {
    // A new stream for each call, so that each pass reads the item from its start.
    TDiskStream stream(&Drives, Index);
    std::vector<uint8_t> buffer(kBlock);
    int64_t done = 0;
    for (;;) {
        const int64_t n = stream.Read64(buffer.data(), kBlock);
        // No length is given here: the stream itself must end at the item's size, which the caller
        // checks.
        if (n <= 0) break;
        Sum += buffer[0];
        done += n;
    }
    return done;
}

}  // namespace

int main(int argc, char** argv) {
    InitializeEngineClasses();
    const int64_t mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1024;
    const int64_t size = mib << 20;
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp");
    const std::string image = dir + "/DiskStreamBench." + std::to_string(getpid()) + ".img";
    const std::string map = image + ".map";

    // Real data, so that every page is in the cache rather than a hole.
    auto writeData = [](const std::string& File, int64_t Bytes) {
        const int fd = ::open(File.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            std::perror(File.c_str());
            return false;
        }
        std::vector<uint8_t> chunk(1 << 20);
        for (int64_t at = 0; at < Bytes; at += int64_t(chunk.size())) {
            // One byte in each 4,096 is enough to vary the pages: in the chunk at 3 MiB, offset
            // 8,192 gets 3 ^ 2 = 1.
            for (size_t i = 0; i < chunk.size(); i += 4096) chunk[i] = uint8_t(at >> 20) ^ uint8_t(i >> 12);
            // Members need not be a whole number of MiB. With a 1,024 MiB image each has 699,008
            // sectors, or 341.3125 MiB, and its last write is 327,680 bytes.
            const size_t n = size_t(std::min<int64_t>(int64_t(chunk.size()), Bytes - at));
            if (::write(fd, chunk.data(), n) != ssize_t(n)) {
                std::perror("write");
                ::close(fd);
                return false;
            }
        }
        ::close(fd);
        return true;
    };
    // Drives 1 to 3, a third of the image's size each, are the set's members.
    const int64_t memberSectors = size / kSector / 3 / 128 * 128;
    std::vector<std::string> members;
    for (int m = 0; m < 3; ++m) members.push_back(image + ".m" + std::to_string(m));
    bool written = writeData(image, size);
    for (const std::string& m : members) written = written && writeData(m, memberSectors * kSector);
    // Serves the failure path as well, where some of the files may not exist; std::remove then
    // just fails.
    auto removeAll = [&] {
        std::remove(image.c_str());
        std::remove(map.c_str());
        for (const std::string& m : members) std::remove(m.c_str());
    };
    if (!written) {
        removeAll();
        return 1;
    }
    if (FILE* f = std::fopen(map.c_str(), "w")) {
        std::fprintf(f, "drive 0 \"%s\" sector=512\n", image.c_str());
        for (int m = 0; m < 3; ++m) std::fprintf(f, "drive %d \"%s\" sector=512\n", m + 1, members[size_t(m)].c_str());
        std::fclose(f);
    }
    // Set before the tree is built and read, since the drives below carry only device names, not
    // the paths of the files.
    setenv("QN_DEVICE_MAP", map.c_str(), 1);

    auto drives = NewStatic<TDrives>();
    auto* physical = NewStaticChild<TST_PhysicalDrives>(*drives);
    auto* d = NewStaticChild<TST_PhysicalDrive>(*physical);
    d->NTInterface = "\\\\.\\PhysicalDrive0";
    d->SectCnt = size / kSector;
    auto* groups = NewStaticChild<TST_LDMGroups>(*drives);
    auto* group = NewStaticChild<TST_LDMGroup>(*groups);
    auto* set = NewStaticChild<TST_LDMVolume>(*group);
    // In sectors. The member size was rounded down to whole stripes of 128 sectors, so the set has
    // no partial stripe: for 1,024 MiB it comes to 2,097,024 sectors, 128 fewer than the image.
    set->Data.Size = 3 * memberSectors;
    auto* component = NewStaticChild<TST_LDMComponent>(*set);
    component->Data.ComponentType = 1;
    // In sectors, so 64 KiB. A read of 256 sectors covers two stripes and therefore involves two
    // of the three members.
    component->Data.StripeSize = 128;
    for (int m = 0; m < 3; ++m) {
        auto* member = NewStaticChild<TST_PhysicalDrive>(*physical);
        member->NTInterface = "\\\\.\\PhysicalDrive" + std::to_string(m + 1);
        member->DriveId = uint32_t(m + 1);
        member->SectCnt = memberSectors;
        auto* part = NewStaticChild<TSL_LDMPartition>(*component);
        part->Data.Size = memberSectors;
        // Must agree with the DriveId given above and the drive number in the map; 0 is the whole
        // image, which is not part of the set.
        part->DiskNo = m + 1;
        part->DiskAssigned = true;
    }
    // Comes after the last node is added, as the lookups by index below depend on it.
    drives->CreateIndex(false);
    // The set is found by its type rather than by an assumed position; -1 remains if it is not
    // there.
    int32_t setIndex = -1;
    for (int32_t i = 0; i < drives->GetCount(); ++i)
        if (drives->GetItemType(i) == INDEX_LDM) setIndex = i;

    uint64_t sum = 0;
    PlainLoop(image, size, sum);  // fills the page cache
    for (const std::string& m : members) PlainLoop(m, memberSectors * kSector, sum);
    double plainBest = 1e30;
    double streamBest = 1e30;
    double setBest = 1e30;
    double memberBest = 1e30;
    // A missing set starts the rounds as failed, so StreamLoop is never called with -1.
    bool complete = setIndex >= 0;
    for (int round = 0; round < 5; ++round) {
        auto t = std::chrono::steady_clock::now();
        // Once one read is short, the && skips the later ones. Their times are then close to zero,
        // but the check after the loop returns before they are used.
        complete = complete && PlainLoop(image, size, sum) == size;
        plainBest = std::min(plainBest, Seconds(t));
        t = std::chrono::steady_clock::now();
        complete = complete && StreamLoop(*drives, sum) == size;
        streamBest = std::min(streamBest, Seconds(t));
        t = std::chrono::steady_clock::now();
        complete = complete && StreamLoop(*drives, sum, setIndex) == 3 * memberSectors * kSector;
        setBest = std::min(setBest, Seconds(t));
        t = std::chrono::steady_clock::now();
        // Item 1 is the first member drive, following the image at item 0. The length check would
        // catch the whole image being read instead.
        complete = complete && StreamLoop(*drives, sum, 1) == memberSectors * kSector;
        memberBest = std::min(memberBest, Seconds(t));
    }
    removeAll();
    if (!complete) {
        std::fprintf(stderr, "a read came back short: %s\n", drives->LastReadError.c_str());
        return 1;
    }
    const double plain = double(size) / plainBest / (1 << 20);
    const double stream = double(size) / streamBest / (1 << 20);
    std::printf("image %lld MiB, blocks of 256 sectors, best of 5 (checksum %llu)\n", (long long)mib,
                (unsigned long long)(sum & 0xFF));
    std::printf("plain pread loop: %10.1f MiB/s\n", plain);
    std::printf("TDiskStream:      %10.1f MiB/s\n", stream);
    std::printf("ratio (stream / plain): %.3f\n", stream / plain);
    // The set delivers three times a member's bytes, so rates are compared, not times: 0.3 s for
    // the set against 0.1 s for the member is a ratio of 1, no gain from striping.
    const double setRate = double(3 * memberSectors * kSector) / setBest / (1 << 20);
    const double memberRate = double(memberSectors * kSector) / memberBest / (1 << 20);
    std::printf("stripe set of 3:  %10.1f MiB/s\n", setRate);
    std::printf("one member:       %10.1f MiB/s\n", memberRate);
    std::printf("ratio (set / one member): %.3f\n", setRate / memberRate);
    return 0;
}
