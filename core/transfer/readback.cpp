#include "transfer/readback.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {
std::atomic<StorageFaultHook> g_faultHook{nullptr};
}  // namespace

void set_storage_fault_hook(StorageFaultHook hook) {
    g_faultHook.store(hook);
}

bool read_back(int fd, const std::string& path, cine::HashKind kind, std::string& hex,
               std::string& error) {
    if (::fdatasync(fd) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (const StorageFaultHook hook = g_faultHook.load()) hook(path.c_str());
    return cine::checksum_file(path, kind, true, hex, error);
}
