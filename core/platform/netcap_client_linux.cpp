/*
 * Spawns the capture helper with one end of a socket pair as its standard input, receives from it
 * a sealed memfd ring and an eventfd, and maps the ring into this process. read() consumes records
 * from read_ up to the header's write position and stores its progress in the header's read field,
 * which is how space goes back to the helper. Flush and probe requests travel over the socket one
 * at a time, each answered by a reply carrying the same op. Any inconsistency sets broken_, after
 * which no request is sent and reads hand out nothing.
 */
#include "platform/netcap_client.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "platform/netcap_wire.h"

#ifndef REELBAY_LIBEXEC_DIR
#define REELBAY_LIBEXEC_DIR "/usr/libexec/reelbay"
#endif

namespace platform {

namespace {

constexpr const char* kHelperName = "reelbay-netcap";
constexpr const char* kInstalledHelper = "/usr/local/libexec/reelbay/reelbay-netcap";
// How long a freshly spawned helper has to announce its ring, and how long each request may wait
// for its reply, before the helper is treated as gone.
constexpr int kHelperTimeoutMs = 5000;
// After the control socket is closed, the destructor waits this long for the helper to exit by
// itself before killing it.
constexpr int kReapPatienceMs = 2000;
// The read position goes back to the helper at least this often within one read.
constexpr uint64_t kReleaseEveryBytes = 1 << 20;

std::atomic<bool> g_always{false};

std::string executable_directory() {
    char path[4096];
    // readlink does not terminate its result, so one byte less than the buffer is asked for and
    // the returned length is used; on failure the directory is empty and no build-tree path is
    // offered.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    const std::string exe(path, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

bool wait_readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    // Retries when a signal interrupts the wait; each retry starts the full timeout again.
    while ((ready = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    return ready > 0 && (p.revents & POLLIN);
}

// The helper's first message: its ring size and two descriptors (memfd, eventfd).
bool receive_ready(int channel, uint64_t& dataBytes, int& memfd, int& eventFd) {
    if (!wait_readable(channel, kHelperTimeoutMs)) return false;
    netcap::Reply ready{};
    iovec iov{&ready, sizeof ready};
    // Room for exactly two descriptors; a larger set makes the kernel set MSG_CTRUNC, which fails
    // the check below.
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    // MSG_CMSG_CLOEXEC marks the received descriptors close-on-exec, so helpers spawned later do
    // not inherit them.
    while ((n = recvmsg(channel, &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    int fds[2] = {-1, -1};
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // Descriptors in one SCM_RIGHTS block: its length minus the header, divided by
        // sizeof(int); for two ints, (CMSG_LEN(8) - CMSG_LEN(0)) / 4 = 2.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        std::memcpy(fds, CMSG_DATA(c), std::min<size_t>(count, 2) * sizeof(int));
        for (size_t i = 2; i < count; ++i) {  // more than asked for: not kept
            int extra;
            std::memcpy(&extra, CMSG_DATA(c) + i * sizeof(int), sizeof extra);
            close(extra);
        }
    }
    // The descriptors are handed back even when the checks fail, so the caller can still close the
    // memfd and the channel's destructor closes the eventfd.
    memfd = fds[0];
    eventFd = fds[1];
    // Accepted only when a whole Ready reply arrived, nothing was cut off and both descriptors
    // came with it.
    const bool ok = n == static_cast<ssize_t>(sizeof ready) && ready.op == netcap::kReady &&
                    (msg.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) == 0 && memfd >= 0 && eventFd >= 0;
    if (ok) dataBytes = ready.value;
    return ok;
}

// What came back is the helper's: a sealed memfd of the announced size and an eventfd.
bool plausible_ring(int memfd, uint64_t dataBytes, uint64_t asked) {
    struct stat st {};
    // The file must be regular and carry the shrink seal, so it cannot be made smaller beneath the
    // mapping while frames are read from it.
    if (fstat(memfd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int seals = fcntl(memfd, F_GET_SEALS);
    if (seals < 0 || (seals & F_SEAL_SHRINK) == 0) return false;
    // The ring must be exactly the size asked for, a whole number of record alignments, and the
    // file exactly the header plus that data area.
    return dataBytes == asked && dataBytes % netcap::kRecordAlign == 0 &&
           static_cast<uint64_t>(st.st_size) == netcap::kHeaderBytes + dataBytes;
}

}  // namespace

std::vector<std::string> netcap_helper_paths() {
    std::vector<std::string> paths = {std::string(REELBAY_LIBEXEC_DIR) + "/" + kHelperName,
                                      kInstalledHelper};
    const std::string dir = executable_directory();
    if (!dir.empty()) paths.push_back(dir + "/../libexec/reelbay/" + kHelperName);
    // The configured libexec folder may coincide with the installed path or the build-tree path,
    // so duplicates are dropped while the order is kept.
    std::vector<std::string> unique;
    for (const std::string& p : paths)
        if (std::find(unique.begin(), unique.end(), p) == unique.end()) unique.push_back(p);
    return unique;
}

std::unique_ptr<NetcapChannel> NetcapChannel::start(const std::string& helperPath,
                                                    const std::string& interfaceName,
                                                    uint16_t etherType, uint64_t ringBytes) {
    // Only the two supported EtherTypes become the helper's argument; any other is refused with
    // EPERM before anything is spawned.
    const char* typeText = etherType == 0x88B7   ? "0x88b7"
                           : etherType == 0x0806 ? "0x0806"
                                                 : nullptr;
    if (typeText == nullptr) {
        errno = EPERM;
        return nullptr;
    }
    // Rounds up to whole MiB, then clamps to the helper's range: 1048577 bytes round to 2 MiB, and
    // 0 rounds to 0 and is raised to kMinRingMiB.
    const uint64_t mib = std::clamp<uint64_t>((ringBytes + (1 << 20) - 1) >> 20,
                                              netcap::kMinRingMiB, netcap::kMaxRingMiB);
    const std::string mibText = std::to_string(mib);

    int pair[2];
    // SOCK_SEQPACKET keeps each request and reply a whole message; CLOEXEC keeps both ends out of
    // other children, while the dup2 below gives the helper its end as standard input without that
    // flag.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(helperPath.c_str()), const_cast<char*>(interfaceName.c_str()),
                    const_cast<char*>(typeText), const_cast<char*>(mibText.c_str()), nullptr};
    // The helper starts with an empty environment.
    char* envp[] = {nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, helperPath.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the helper's end is closed, so the helper's exit shows up as end of
    // stream on pair[0].
    close(pair[1]);
    if (spawned != 0) {
        close(pair[0]);
        // posix_spawn returns its error instead of setting errno, so it is copied over for the
        // caller.
        errno = spawned;
        return nullptr;
    }

    // Built with new because the constructor is private, out of std::make_unique's reach.
    std::unique_ptr<NetcapChannel> channel(new NetcapChannel);
    channel->pid_ = pid;
    channel->control_ = pair[0];
    int memfd = -1;
    uint64_t dataBytes = 0;
    if (receive_ready(pair[0], dataBytes, memfd, channel->event_) &&
        plausible_ring(memfd, dataBytes, mib << 20)) {
        const size_t bytes = netcap::kHeaderBytes + dataBytes;
        void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
        if (map != MAP_FAILED) {
            channel->map_ = static_cast<uint8_t*>(map);
            channel->mapBytes_ = bytes;
            channel->dataBytes_ = dataBytes;
        }
    }
    // The mapping keeps the shared memory alive, so the memfd is closed on every path, mapped or
    // not.
    if (memfd >= 0) close(memfd);
    if (!channel->map_) {
        kill(pid, SIGKILL);  // whatever it is, it is not the helper we need
        // reset runs the destructor, which closes both descriptors and reaps the killed process;
        // every failure after spawning is then reported as EPERM.
        channel.reset();
        errno = EPERM;
    }
    return channel;
}

NetcapChannel::~NetcapChannel() {
    if (map_) munmap(map_, mapBytes_);
    if (event_ >= 0) close(event_);
    if (control_ >= 0) close(control_);  // the helper sees the end of its session and exits
    // pid_ is not positive only when start never recorded a child; any recorded child is waited
    // for so it does not linger as a zombie.
    if (pid_ <= 0) return;
    int status = 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kReapPatienceMs);
    for (;;) {
        // Checks every 2 ms without blocking until the helper exits or kReapPatienceMs passes; an
        // error other than EINTR means there is nothing left to wait for.
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno != EINTR)) return;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A helper still running after that patience is killed and then waited for without a limit.
    kill(pid_, SIGKILL);
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

bool NetcapChannel::exchange(const netcap::Request& request, netcap::Reply& reply) {
    if (broken_) return false;
    // MSG_NOSIGNAL keeps a helper that closed its end from raising SIGPIPE here; a short send or
    // no reply within the timeout marks the channel broken.
    if (send(control_, &request, sizeof request, MSG_NOSIGNAL) !=
            static_cast<ssize_t>(sizeof request) ||
        !wait_readable(control_, kHelperTimeoutMs)) {
        broken_ = true;
        return false;
    }
    ssize_t n;
    // MSG_TRUNC makes recv report the full message length, so a longer reply fails the size check
    // below instead of passing truncated.
    while ((n = recv(control_, &reply, sizeof reply, MSG_TRUNC)) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof reply) || reply.op != request.op) {
        broken_ = true;
        return false;
    }
    return true;
}

size_t NetcapChannel::read(int timeoutMs, FrameVisitor& visitor) {
    auto* header = reinterpret_cast<netcap::RingHeader*>(map_);
    std::atomic_ref<uint64_t> write(header->write);
    std::atomic_ref<uint64_t> released(header->read);
    // A broken channel reads nothing but still waits out timeoutMs, so a caller's polling loop
    // keeps its pace.
    uint64_t end = broken_ ? read_ : write.load(std::memory_order_acquire);
    if (end == read_) {
        if (broken_) {
            poll(nullptr, 0, timeoutMs);
            return 0;
        }
        // Waits on the eventfd for new frames and on the control socket for the helper's end;
        // either wakes the poll.
        pollfd p[2] = {{event_, POLLIN, 0}, {control_, POLLIN, 0}};
        if (poll(p, 2, timeoutMs) > 0) {
            if (p[0].revents & POLLIN) {
                // Reading the eventfd resets its counter, so the next poll sleeps until new frames
                // are signalled.
                uint64_t count;
                (void)::read(event_, &count, sizeof count);
            }
            // Nothing is asked of the helper now, so anything on the control socket means
            // it has gone.
            if (p[1].revents != 0) broken_ = true;
        }
        end = write.load(std::memory_order_acquire);
    }
    // Positions only grow; a write position behind read_, or more than the whole data area ahead
    // of it, cannot come from a working helper.
    if (end < read_ || end - read_ > dataBytes_) {
        broken_ = true;
        return 0;
    }
    const uint8_t* data = map_ + netcap::kHeaderBytes;
    size_t frames = 0;
    uint64_t sinceRelease = 0;
    while (read_ < end) {
        // Positions are running byte counts and the offset in the data area is their remainder:
        // with a 1 MiB area, position 1048600 is offset 24.
        const uint64_t pos = read_ % dataBytes_;
        netcap::RecordHeader rec;
        std::memcpy(&rec, data + pos, sizeof rec);
        const bool pad = rec.kind == netcap::kRecordPad;
        // A pad fills the rest of the area, so the next record starts at offset 0; a frame record
        // advances by record_bytes of its length.
        const uint64_t step = pad ? dataBytes_ - pos : netcap::record_bytes(rec.length);
        // An unknown kind, an oversized frame, a frame crossing the end of the area, or a step
        // past the write position means the ring is corrupt; reading stops there and the frames
        // already handed out are still counted.
        if ((!pad && (rec.kind != netcap::kRecordFrame || rec.length > netcap::kMaxFrameBytes ||
                      pos + step > dataBytes_)) ||
            step > end - read_) {
            broken_ = true;
            break;
        }
        if (!pad) {
            visitor.frame(data + pos + sizeof rec, rec.length);
            ++frames;
        }
        read_ += step;
        sinceRelease += step;
        if (sinceRelease >= kReleaseEveryBytes) {
            released.store(read_, std::memory_order_release);
            sinceRelease = 0;
        }
    }
    // The final position is stored even after a break, so the space of every record already handed
    // out goes back to the helper.
    released.store(read_, std::memory_order_release);
    return frames;
}

bool NetcapChannel::flush() {
    netcap::Request request{};
    request.op = netcap::kFlush;
    netcap::Reply reply{};
    if (!exchange(request, reply)) return false;
    auto* header = reinterpret_cast<netcap::RingHeader*>(map_);
    const uint64_t end = std::atomic_ref<uint64_t>(header->write).load(std::memory_order_acquire);
    // The helper's reply value becomes the new read position; it must lie between read_ and the
    // current write position, and the frames before it are skipped.
    if (reply.value < read_ || reply.value > end) {
        broken_ = true;
        return false;
    }
    read_ = reply.value;
    std::atomic_ref<uint64_t>(header->read).store(read_, std::memory_order_release);
    return true;
}

uint64_t NetcapChannel::drops() {
    auto* header = reinterpret_cast<netcap::RingHeader*>(map_);
    // A relaxed load suffices: the count is a statistic and orders no other data.
    return std::atomic_ref<uint64_t>(header->drops).load(std::memory_order_relaxed);
}

bool NetcapChannel::probe(uint32_t prefix24, uint8_t first, uint8_t last) {
    netcap::Request request{};
    request.op = netcap::kProbe;
    request.address = prefix24;
    request.first = first;
    request.last = last;
    netcap::Reply reply{};
    // A nonzero status is a refusal; exchange itself fails only when the helper is gone or answers
    // out of step.
    return exchange(request, reply) && reply.status == 0;
}

std::unique_ptr<NetcapChannel> netcap_open_channel(const std::string& interfaceName,
                                                   uint16_t etherType, uint64_t ringBytes) {
    for (const std::string& helper : netcap_helper_paths()) {
        // Missing or non-executable paths are passed over; a helper that starts but fails the
        // checks in start is killed and the next path is tried.
        if (access(helper.c_str(), X_OK) != 0) continue;
        if (auto channel = NetcapChannel::start(helper, interfaceName, etherType, ringBytes))
            return channel;
    }
    // Reached when no path gave a session, whatever errno the individual attempts left.
    errno = EPERM;
    return nullptr;
}

void netcap_set_always(bool always) {
    g_always.store(always, std::memory_order_relaxed);
}

bool netcap_always() {
    return g_always.load(std::memory_order_relaxed);
}

}  // namespace platform
