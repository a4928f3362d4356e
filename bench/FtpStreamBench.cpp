// Uploading through the FTP file stream against curl -T: the same 256 MiB
// file to the same vsftpd on loopback, in the same run. Counters
// stream_MiBps, curl_MiBps and ratio_to_curl (aim: at least 0.8). Run as
// root, the server's folder is a tmpfs.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "session/WinFTP.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t FileSize = size_t{256} << 20;
// FileSize has to stay a multiple of this: the upload loop sends a full Chunk each time, 4096
// writes for 256 MiB, and a remainder would read past the buffer.
constexpr size_t Chunk = 64 * 1024;

// With Connect it tells whether something listens on the loopback port, without it whether the
// port can be bound. The socket is closed either way, so a free port is observed, not reserved.
bool Probe(int Port, bool Connect) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(Port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = Connect ? connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
                            : bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// Returns the first of Count consecutive bindable ports, or 0 when there is no such run. The
// process id spreads the starting points of parallel runs: pid 1234 starts at 30000 + 234 * 16 =
// 33744.
int FreePorts(int Count) {
    for (int base = 30000 + static_cast<int>(getpid() % 1000) * 16; base < 60000; base += Count) {
        bool all = true;
        for (int p = base; p < base + Count && all; ++p) all = Probe(p, false);
        if (all) return base;
    }
    return 0;
}

void BM_FtpStreamAgainstCurl(benchmark::State& state) {
    if (!fs::exists("/usr/sbin/vsftpd")) {
        state.SkipWithError("vsftpd is not installed");
        return;
    }
    const fs::path dir = fs::temp_directory_path() / ("qn-ftpbench-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "root" / "pub");
    fs::create_directories(dir / "empty");
    // The server writes to memory when it may: the figure is then the
    // transfer's, not the disk's.
    const fs::path pub = dir / "root" / "pub";
    // 600 MiB holds both uploads of 256 MiB. If the mount fails, the folder stays on the disk and
    // the flag skips the unmount.
    const bool mounted = mount("tmpfs", pub.c_str(), "tmpfs", 0, "size=600m") == 0;
    // Has to follow the mount, which covers the folder with a new root directory that has its own
    // owner.
    if (const passwd* ftp = getpwnam("ftp")) chown(pub.c_str(), ftp->pw_uid, ftp->pw_gid);
    // One control port and the eleven passive ports base + 1 to base + 11.
    const int base = FreePorts(12);
    {
        // The block closes the file, so the text is written out before the server reads it.
        // background=NO keeps the server in the forked process, whose pid is killed later.
        std::ofstream conf(dir / "vsftpd.conf");
        conf << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << base
             << "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\nanon_root="
             << (dir / "root").string() << "\nwrite_enable=YES\nanon_upload_enable=YES\nanon_other_write_enable=YES"
             << "\npasv_min_port=" << base + 1 << "\npasv_max_port=" << base + 11
             << "\nseccomp_sandbox=NO\nsecure_chroot_dir=" << (dir / "empty").string()
             << "\nftp_username=ftp\nnopriv_user=ftp\nsyslog_enable=NO\n";
    }
    std::vector<uint8_t> data(FileSize);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    {
        std::ofstream f(dir / "source.bin", std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    const pid_t server = fork();
    if (server == 0) {
        const std::string conf = (dir / "vsftpd.conf").string();
        execl("/usr/sbin/vsftpd", "/usr/sbin/vsftpd", conf.c_str(), nullptr);
        // Reached only when execl fails; _exit keeps the child from running the parent's exit
        // handlers.
        _exit(127);
    }
    // Waits until the server accepts connections, for about 5 seconds at most.
    for (int i = 0; i < 500 && !Probe(base, true); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string address = "ftp://127.0.0.1:" + std::to_string(base) + "/pub/";
    double stream = 0, curl = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        {
            // The inner block puts the connection's destruction inside the timed part; curl's time
            // likewise covers its whole process.
            TFtpConnection c(address, "", "");
            c.Open(true);
            auto s = c.CreateFileStream("stream.bin", FTP_GENERIC_WRITE, static_cast<int64_t>(FileSize));
            for (size_t at = 0; at < FileSize; at += Chunk) s->WriteBuffer(data.data() + at, Chunk);
            s->Finish();
        }
        stream += std::chrono::duration<double>(Clock::now() - t).count();
        t = Clock::now();
        const std::string command = "curl -s -S -T " + (dir / "source.bin").string() + " " + address + "curl.bin";
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
        curl += std::chrono::duration<double>(Clock::now() - t).count();
    }
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    // Read before the unmount, which discards the tmpfs contents.
    const bool same = fs::file_size(pub / "stream.bin") == FileSize;
    if (mounted) umount(pub.c_str());
    fs::remove_all(dir);
    if (!same) state.SkipWithError("the upload is incomplete");
    const double mib = static_cast<double>(FileSize) / (1 << 20) * static_cast<double>(state.iterations());
    state.counters["stream_MiBps"] = mib / stream;
    state.counters["curl_MiBps"] = mib / curl;
    // Both sides move the same bytes, so the speed ratio is the inverse time ratio: 0.5 s against
    // curl's 0.4 s gives 0.8.
    state.counters["ratio_to_curl"] = curl / stream;
}

}  // namespace

BENCHMARK(BM_FtpStreamAgainstCurl)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
