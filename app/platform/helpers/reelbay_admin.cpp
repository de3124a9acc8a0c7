// reelbay-admin: the one program Reelbay runs as root, through pkexec. It does one of two
// fixed jobs and takes nothing else from its caller than the values those jobs need,
// each checked strictly here (pkexec hands over whatever the unprivileged side passed):
//
//   reelbay-admin add-address IFACE LOCAL STATION
//       Gives the wired port IFACE the address LOCAL/24 (no gateway, never the default
//       route). STATION must lie in that /24. The address is added for the running
//       system first; when the neighbour at STATION then shows a CineStation's hardware
//       prefix (00:13:42) and NetworkManager runs, it is also kept in the port's
//       connection profile (the active one, or "CineMag (IFACE)" made for a port that
//       has none) and so survives restarts.
//   reelbay-admin enable-fast-transfer [VERSION]
//       Installs the reelbay-netcap that sits beside this program into
//       /usr/local/libexec/reelbay/ (root, the administrators' group, mode 0750,
//       capability cap_net_raw+ep) and raises the socket receive-buffer limit to 16 MiB
//       now and at every boot (/etc/sysctl.d/60-reelbay.conf). A helper whose version
//       stamp is older than VERSION (the asking application's) or than this program is
//       not installed. No symbolic link is followed on the way to either folder.
//
// No shell is ever involved: tools run with execve and separate arguments. Messages go
// to stderr; the exit status is 0 on success, 2 for refused arguments, 3 when a step
// failed, 4 when the helper to install is not trustworthy or too old (never above 125,
// which pkexec keeps for itself).
//
// Scratch root, only in the tests' build of this program (reelbay-admin-testroot, made
// with REELBAY_ADMIN_TEST_ROOT; the installed program has no such switch): when the real
// and effective user are root, pkexec did not start us (no PKEXEC_UID) and
// REELBAY_ADMIN_ROOT names an absolute directory, every system path (tools, /sys, /proc,
// /etc, /usr/local) is taken under that directory instead, and no packet is sent.
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "helper_args.h"

extern char** environ;

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailed = 3;
constexpr int kExitUntrusted = 4;

constexpr const char* kHelperName = "reelbay-netcap";
constexpr const char* kInstallDir = "/usr/local/libexec/reelbay";
constexpr const char* kSysctlDir = "/etc/sysctl.d";
constexpr const char* kSysctlName = "60-reelbay.conf";
constexpr size_t kHelperSizeLimit = 64u << 20;
constexpr const char* kRmemMax = "/proc/sys/net/core/rmem_max";
constexpr long kReceiveBufferLimit = 16777216;
constexpr int kStationProbePort = 7115;

std::string g_root;  // scratch root, empty on a real run

std::string sys_path(const std::string& path) {
    return g_root + path;
}

int refuse(const char* why) {
    std::fprintf(stderr, "%s\n", why);
    return kExitUsage;
}

int failed(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    return kExitFailed;
}

void pick_scratch_root() {
#ifdef REELBAY_ADMIN_TEST_ROOT
    const char* root = std::getenv("REELBAY_ADMIN_ROOT");
    if (root == nullptr || root[0] != '/') return;
    if (getuid() != 0 || geteuid() != 0 || std::getenv("PKEXEC_UID") != nullptr) return;
    struct stat st {};
    if (stat(root, &st) != 0 || !S_ISDIR(st.st_mode)) return;
    g_root = root;
    while (g_root.size() > 1 && g_root.back() == '/')
        g_root.pop_back();
#endif
}

std::string first_line(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

struct ToolResult {
    int status = -1;  // exit status, -1 when it could not run or was killed
    std::string out;
    std::string err;
    bool ok() const { return status == 0; }
    std::string message() const {
        const std::string line = first_line(err);
        return line.empty() ? "exit status " + std::to_string(status) : line;
    }
};

// The first candidate that exists and is executable, under the root in use.
std::string find_tool(std::initializer_list<const char*> candidates) {
    for (const char* c : candidates) {
        const std::string path = sys_path(c);
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

std::string nmcli_path() {
    return find_tool({"/usr/bin/nmcli", "/bin/nmcli"});
}
std::string ip_path() {
    return find_tool({"/usr/sbin/ip", "/usr/bin/ip", "/sbin/ip", "/bin/ip"});
}

// Runs PROGRAM with ARGS (no shell) in a plain environment and collects its output.
ToolResult run_tool(const std::string& program, const std::vector<std::string>& args) {
    ToolResult result;
    if (program.empty()) {
        result.err = "tool not found";
        return result;
    }
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return result;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char lang[] = "LC_ALL=C";
    char* env[] = {path, lang, nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (spawned == 0) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        std::string* sinks[2] = {&result.out, &result.err};
        int open = 2;
        while (open > 0) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                char buf[4096];
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    if (sinks[i]->size() < (1u << 20))
                        sinks[i]->append(buf, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        result.err = std::string("cannot run ") + program + ": " + std::strerror(spawned);
    }
    close(out[0]);
    close(err[0]);
    return result;
}

// ---------------------------------------------------------------- add-address

bool network_manager_running() {
    const std::string nmcli = nmcli_path();
    if (nmcli.empty()) return false;
    const ToolResult r = run_tool(nmcli, {"-t", "-f", "RUNNING", "general"});
    return r.ok() && trimmed(r.out) == "running";
}

// UUID of the connection active on IFACE, empty when there is none.
std::string active_connection(const std::string& nmcli, const std::string& iface) {
    const ToolResult r =
        run_tool(nmcli, {"-t", "-f", "UUID,DEVICE", "connection", "show", "--active"});
    if (!r.ok()) return {};
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t end = r.out.find('\n', pos);
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(pos, end - pos);
        pos = end + 1;
        const size_t colon = line.find(':');
        if (colon != std::string::npos && line.substr(colon + 1) == iface)
            return line.substr(0, colon);
    }
    return {};
}

// UUID of the profile named NAME (terse output escapes ':' in names; ours has none).
std::string connection_named(const std::string& nmcli, const std::string& name) {
    const ToolResult r = run_tool(nmcli, {"-t", "-f", "NAME,UUID", "connection", "show"});
    if (!r.ok()) return {};
    const std::string prefix = name + ":";
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t end = r.out.find('\n', pos);
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(pos, end - pos);
        pos = end + 1;
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    return {};
}

std::string connection_field(const std::string& nmcli, const std::string& uuid,
                             const std::string& field) {
    const ToolResult r = run_tool(nmcli, {"-g", field, "connection", "show", "uuid", uuid});
    return r.ok() ? trimmed(r.out) : std::string();
}

// The settings that add LOCAL/24 to an existing profile. A profile whose IPv4 method does
// not allow manual addresses (disabled, link-local, shared) becomes manual.
std::vector<std::string> address_settings(const std::string& method, const std::string& cidr) {
    std::vector<std::string> s;
    if (method != "auto" && method != "manual") s = {"ipv4.method", "manual"};
    s.push_back("+ipv4.addresses");
    s.push_back(cidr);
    return s;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Whether the neighbour at STATION on IFACE has a CineStation's hardware prefix. On a
// real run one UDP datagram to the station makes the kernel resolve it first.
bool station_hit(const std::string& iface, uint32_t station) {
    const int fd = g_root.empty() ? socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1;
    if (fd >= 0) {
        setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, iface.c_str(),
                   static_cast<socklen_t>(iface.size()));
    }
    char stationText[16];
    std::snprintf(stationText, sizeof stationText, "%u.%u.%u.%u", station >> 24,
                  (station >> 16) & 255, (station >> 8) & 255, station & 255);
    bool hit = false;
    for (int attempt = 0; attempt < 20 && !hit; ++attempt) {
        if (fd >= 0) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(kStationProbePort);
            to.sin_addr.s_addr = htonl(station);
            sendto(fd, "", 0, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        if (FILE* f = std::fopen(sys_path("/proc/net/arp").c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, f)) {
                char ip[64], type[16], flags[16], mac[64], mask[16], dev[64];
                if (std::sscanf(line, "%63s %15s %15s %63s %15s %63s", ip, type, flags, mac, mask,
                                dev) != 6)
                    continue;
                const bool complete = (std::strtoul(flags, nullptr, 16) & 0x2) != 0;
                if (complete && iface == dev && std::strcmp(ip, stationText) == 0 &&
                    strncasecmp(mac, "00:13:42:", 9) == 0)
                    hit = true;
            }
            std::fclose(f);
        }
        if (hit || fd < 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (fd >= 0) close(fd);
    return hit;
}

int add_address(const std::string& iface, const std::string& localText,
                const std::string& stationText) {
    if (!helper::valid_interface_name(iface)) return refuse("Invalid interface name");
    uint32_t local = 0, station = 0;
    if (!helper::parse_dotted_ipv4(localText, &local)) return refuse("Invalid address");
    if (!helper::parse_dotted_ipv4(stationText, &station)) return refuse("Invalid station address");
    const uint32_t first = local >> 24;
    const uint32_t host = local & 255;
    if (first == 0 || first == 127 || first >= 224 || host == 0 || host == 255)
        return refuse("Invalid address");
    if ((local >> 8) != (station >> 8) || local == station)
        return refuse("The address is not beside the station's");
    struct stat st {};
    if (stat(sys_path("/sys/class/net/" + iface).c_str(), &st) != 0)
        return failed("No such interface: " + iface);

    const std::string cidr = localText + "/24";
    const bool nm = network_manager_running();
    const std::string nmcli = nm ? nmcli_path() : std::string();
    const std::string active = nm ? active_connection(nmcli, iface) : std::string();

    // 1. For the running system: through NetworkManager when it manages the port, so it
    //    does not take the address away again; else straight on the interface.
    if (!active.empty()) {
        const std::string method = connection_field(nmcli, active, "ipv4.method");
        const ToolResult r =
            run_tool(nmcli, joined({"device", "modify", iface}, address_settings(method, cidr)));
        if (!r.ok()) return failed("Could not add the address: " + r.message());
    } else {
        const ToolResult r = run_tool(ip_path(), {"addr", "add", cidr, "dev", iface});
        // Already there is no failure ("File exists", or "Address already assigned" from
        // newer iproute2).
        const bool present = r.err.find("File exists") != std::string::npos ||
                             r.err.find("already assigned") != std::string::npos;
        if (!r.ok() && !present) return failed("Could not add the address: " + r.message());
    }

    // 2. Across restarts only for a CineStation, and only where NetworkManager keeps it.
    if (!nm || !station_hit(iface, station)) {
        std::printf("Added %s to %s until the next restart\n", cidr.c_str(), iface.c_str());
        return 0;
    }
    if (!active.empty()) {
        const std::string addresses = connection_field(nmcli, active, "ipv4.addresses");
        if (addresses.find(cidr) == std::string::npos) {
            const std::string method = connection_field(nmcli, active, "ipv4.method");
            ToolResult r = run_tool(nmcli, joined({"connection", "modify", "uuid", active},
                                                  address_settings(method, cidr)));
            if (!r.ok()) return failed("Could not keep the address: " + r.message());
            r = run_tool(nmcli, {"device", "reapply", iface});
            if (!r.ok()) return failed("Could not apply the address: " + r.message());
        }
    } else {
        // The port has no connection: one of our own, which activating drops nothing.
        const std::string name = "CineMag (" + iface + ")";
        const std::vector<std::string> settings = {
            "ipv4.method",  "manual", "ipv4.addresses",     cidr,
            "ipv4.gateway", "",       "ipv4.never-default", "yes"};
        std::string uuid = connection_named(nmcli, name);
        ToolResult r;
        if (uuid.empty()) {
            r = run_tool(nmcli, joined({"connection", "add", "type", "ethernet", "ifname", iface,
                                        "con-name", name},
                                       settings));
            if (r.ok()) uuid = connection_named(nmcli, name);
        } else {
            r = run_tool(nmcli, joined({"connection", "modify", "uuid", uuid,
                                        "connection.interface-name", iface},
                                       settings));
        }
        if (!r.ok() || uuid.empty())
            return failed("Could not create the network connection: " + r.message());
        r = run_tool(nmcli, {"connection", "up", "uuid", uuid, "ifname", iface});
        if (!r.ok()) return failed("Could not activate the network connection: " + r.message());
    }
    std::printf("Added %s to %s\n", cidr.c_str(), iface.c_str());
    return 0;
}

// ---------------------------------------------------------------- enable-fast-transfer

std::string self_directory() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    path[n] = '\0';
    std::string dir(path);
    const size_t slash = dir.rfind('/');
    return slash == std::string::npos ? std::string() : dir.substr(0, slash);
}

// Opens the folder PATH (absolute, under the root in use), making each missing part,
// and follows no symbolic link on the way: another user who could plant one in a
// folder above must not be able to send the owner and mode we set, or the helper,
// somewhere else. Returns the descriptor, or -1 with errno set.
int open_folder(const std::string& path) {
    int dir = open(g_root.empty() ? "/" : g_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t pos = 0;
    while (dir >= 0 && pos < path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty()) continue;
        int next = -1;
        if (mkdirat(dir, name.c_str(), 0755) == 0 || errno == EEXIST)
            next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        close(dir);
        errno = error;
        dir = next;
    }
    return dir;
}

std::string folder_error(const char* path) {
    const int e = errno;
    if (e == ELOOP || e == ENOTDIR)
        return std::string("Cannot use ") + path +
               ": a part of it is not a folder (a symbolic link?)";
    return std::string("Cannot create ") + path + ": " + std::strerror(e);
}

gid_t administrators_group() {
    for (const char* name : {"sudo", "wheel", "admin"}) {
        if (const group* g = getgrnam(name)) return g->gr_gid;
    }
    return 0;
}

bool read_all(int fd, std::string* out, size_t limit) {
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (out->size() + static_cast<size_t>(n) > limit) {
            errno = EFBIG;
            return false;
        }
        out->append(buf, static_cast<size_t>(n));
    }
}

bool write_all(int fd, const std::string& data) {
    for (size_t done = 0; done < data.size();) {
        const ssize_t w = write(fd, data.data() + done, data.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

// The file capability cap_net_raw+ep (permitted and effective), as setcap writes it.
bool set_net_raw_capability(int fd) {
    vfs_cap_data cap{};
    cap.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
    cap.data[0].permitted = 1u << CAP_NET_RAW;
    return fsetxattr(fd, "security.capability", &cap, XATTR_CAPS_SZ_2, 0) == 0;
}

// Installs the helper beside this program, unless it is older than WANTED (the version of
// the application that asked, or this program's own if that is newer): a stale helper
// with the capability would outlive the fixes of the application that installed it.
int install_helper(const helper::Version& wanted) {
    const std::string dir = self_directory();
    if (dir.empty()) return failed("Cannot find this program's folder");
    const std::string source = dir + "/" + kHelperName;
    // Only the helper installed with us: a file root owns, no one else may change, opened
    // without following links and checked on the open descriptor.
    const int in = open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        std::fprintf(stderr, "Cannot open %s: %s\n", source.c_str(), std::strerror(errno));
        return kExitUntrusted;
    }
    struct stat st {};
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(in);
        std::fprintf(stderr, "%s is not owned by root or is writable by others\n", source.c_str());
        return kExitUntrusted;
    }
    std::string bytes;
    const bool read = read_all(in, &bytes, kHelperSizeLimit);
    const int readError = errno;
    close(in);
    if (!read) return failed("Cannot read " + source + ": " + std::strerror(readError));
    // The version is read from the very bytes that get installed.
    helper::Version version{};
    if (!helper::find_version_stamp(bytes, &version) || version < wanted) {
        std::fprintf(stderr, "%s is older than Reelbay %s; reinstall Reelbay\n", source.c_str(),
                     helper::version_text(wanted).c_str());
        return kExitUntrusted;
    }

    const int target = open_folder(kInstallDir);
    if (target < 0) return failed(folder_error(kInstallDir));
    if (fchown(target, 0, 0) != 0 || fchmod(target, 0755) != 0) {
        const int e = errno;
        close(target);
        return failed("Cannot set up " + std::string(kInstallDir) + ": " + std::strerror(e));
    }
    const std::string temp = std::string(kHelperName) + ".new";
    unlinkat(target, temp.c_str(), 0);
    const int out =
        openat(target, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (out < 0) {
        const int e = errno;
        close(target);
        return failed("Cannot write " + std::string(kInstallDir) + "/" + temp + ": " +
                      std::strerror(e));
    }
    // Owner and mode before the capability: changing the owner would clear it again.
    bool ok = write_all(out, bytes) && fchown(out, 0, administrators_group()) == 0 &&
              fchmod(out, 0750) == 0;
    std::string step = ok ? "" : "copy";
    if (ok && !set_net_raw_capability(out)) {
        ok = false;
        step = "capability";
    }
    int error = errno;
    if (ok && fsync(out) != 0) {
        ok = false;
        error = errno;
        step = "sync";
    }
    close(out);
    if (ok && renameat(target, temp.c_str(), target, kHelperName) != 0) {
        ok = false;
        error = errno;
        step = "rename";
    }
    if (!ok) unlinkat(target, temp.c_str(), 0);
    close(target);
    if (!ok)
        return failed("Cannot install " + std::string(kHelperName) + " (" + step +
                      "): " + std::strerror(error));
    return 0;
}

// Writes NAME in the folder DIR through a temporary file and a rename.
bool write_file_at(int dir, const std::string& name, const std::string& text, mode_t mode) {
    const std::string temp = name + ".new";
    unlinkat(dir, temp.c_str(), 0);
    const int fd =
        openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return false;
    const bool ok = write_all(fd, text) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    const int error = errno;
    close(fd);
    if (!ok || renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
        const int e = ok ? errno : error;
        unlinkat(dir, temp.c_str(), 0);
        errno = e;
        return false;
    }
    return true;
}

int raise_receive_buffer_limit() {
    const int dir = open_folder(kSysctlDir);
    if (dir < 0) return failed(folder_error(kSysctlDir));
    const bool written =
        write_file_at(dir, kSysctlName,
                      "# Reelbay: room for a burst of raw-Ethernet frames from the CineStation.\n"
                      "net.core.rmem_max = " +
                          std::to_string(kReceiveBufferLimit) + "\n",
                      0644);
    const int error = errno;
    close(dir);
    if (!written)
        return failed("Cannot write " + std::string(kSysctlDir) + "/" + kSysctlName + ": " +
                      std::strerror(error));
    // Now as well; a limit already higher stays.
    const std::string live = sys_path(kRmemMax);
    long current = 0;
    if (FILE* f = std::fopen(live.c_str(), "r")) {
        if (std::fscanf(f, "%ld", &current) != 1) current = 0;
        std::fclose(f);
    }
    if (current < kReceiveBufferLimit) {
        FILE* f = std::fopen(live.c_str(), "w");
        const bool ok = f != nullptr && std::fprintf(f, "%ld\n", kReceiveBufferLimit) > 0;
        if (f != nullptr && std::fclose(f) != 0) return failed("Cannot raise net.core.rmem_max");
        if (!ok) return failed("Cannot raise net.core.rmem_max");
    }
    return 0;
}

int enable_fast_transfer(const char* applicationVersion) {
    helper::Version wanted{};
    if (!helper::parse_version(REELBAY_VERSION, &wanted)) return failed("Bad own version");
    if (applicationVersion != nullptr) {
        helper::Version app{};
        if (!helper::parse_version(applicationVersion, &app)) return refuse("Invalid version");
        if (wanted < app) wanted = app;
    }
    if (const int status = install_helper(wanted); status != 0) return status;
    if (const int status = raise_receive_buffer_limit(); status != 0) return status;
    std::printf("Installed %s/%s\n", kInstallDir, kHelperName);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    umask(022);
    pick_scratch_root();
    const std::string job = argc > 1 ? argv[1] : "";
    if (job == "add-address" && argc == 5) return add_address(argv[2], argv[3], argv[4]);
    if (job == "enable-fast-transfer" && (argc == 2 || argc == 3))
        return enable_fast_transfer(argc == 3 ? argv[2] : nullptr);
    return refuse(
        "usage: reelbay-admin add-address IFACE LOCAL STATION | reelbay-admin "
        "enable-fast-transfer [VERSION]");
}
