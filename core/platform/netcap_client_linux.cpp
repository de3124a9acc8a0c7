#include "platform/netcap_client.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/packet_socket.h"

#ifndef REELBAY_LIBEXEC_DIR
#define REELBAY_LIBEXEC_DIR "/usr/libexec/reelbay"
#endif

namespace platform {

namespace {

constexpr const char* kHelperName = "reelbay-netcap";
constexpr const char* kInstalledHelper = "/usr/local/libexec/reelbay/reelbay-netcap";
constexpr int kHelperTimeoutMs = 5000;

std::string executable_directory() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    const std::string exe(path, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

// Waits for the helper and reaps it; its status only matters when nothing came.
int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int receive_descriptor(int channel) {
    pollfd p{channel, POLLIN, 0};
    int ready;
    while ((ready = poll(&p, 1, kHelperTimeoutMs)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) return -1;
    char byte = 0;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    while ((n = recvmsg(channel, &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (n != 1) return -1;
    int fd = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
            c->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    }
    if ((msg.msg_flags & MSG_CTRUNC) != 0 && fd >= 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool is_raw_packet_socket(int fd) {
    int domain = 0, type = 0;
    socklen_t len = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0) return false;
    len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return false;
    return domain == AF_PACKET && type == SOCK_RAW;
}

}  // namespace

std::vector<std::string> netcap_helper_paths() {
    std::vector<std::string> paths = {std::string(REELBAY_LIBEXEC_DIR) + "/" + kHelperName,
                                      kInstalledHelper};
    const std::string dir = executable_directory();
    if (!dir.empty()) paths.push_back(dir + "/../libexec/reelbay/" + kHelperName);
    std::vector<std::string> unique;
    for (const std::string& p : paths)
        if (std::find(unique.begin(), unique.end(), p) == unique.end()) unique.push_back(p);
    return unique;
}

int netcap_receive_socket(const std::string& helperPath, const std::string& interfaceName,
                          uint16_t etherType) {
    const char* typeText = etherType == 0x88B7   ? "0x88b7"
                           : etherType == 0x0806 ? "0x0806"
                                                 : nullptr;
    if (typeText == nullptr) {
        errno = EPERM;
        return -1;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(helperPath.c_str()), const_cast<char*>(interfaceName.c_str()),
                    const_cast<char*>(typeText), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, helperPath.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    close(pair[1]);
    if (spawned != 0) {
        close(pair[0]);
        errno = spawned;
        return -1;
    }
    int fd = receive_descriptor(pair[0]);
    close(pair[0]);  // a helper still waiting to hand over now fails and exits
    if (fd < 0) kill(pid, SIGKILL);
    reap(pid);
    if (fd >= 0 && !is_raw_packet_socket(fd)) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) errno = EPERM;
    return fd;
}

int netcap_open_packet_socket(const std::string& interfaceName, uint16_t etherType,
                              int receiveBufferBytes) {
    for (const std::string& helper : netcap_helper_paths()) {
        if (access(helper.c_str(), X_OK) != 0) continue;
        const int fd = netcap_receive_socket(helper, interfaceName, etherType);
        if (fd < 0) continue;
        if (receiveBufferBytes > 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
        drain_packet_socket(fd);
        return fd;
    }
    errno = EPERM;
    return -1;
}

}  // namespace platform
