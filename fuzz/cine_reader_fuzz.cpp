// libFuzzer target: arbitrary bytes as a .cine file through cine::Reader and the verify
// pass, then every frame read. Nothing may crash, read out of bounds or allocate beyond
// what the file's size allows.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cine/reader.h"
#include "cine/verify.h"

namespace {

// One in-memory file reused for every input, opened by path like a real one.
struct MemoryFile {
    int fd = memfd_create("cine-fuzz", MFD_CLOEXEC);
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    ~MemoryFile() {
        if (fd >= 0) close(fd);
    }
    bool store(const uint8_t* data, size_t size) {
        if (fd < 0 || ftruncate(fd, 0) != 0) return false;
        size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MemoryFile file;
    if (!file.store(data, size)) return 0;

    cine::Reader reader;
    std::string error;
    if (!reader.open(file.path, error)) return 0;
    std::string problem;
    cine::verify_frames(reader, problem);
    if (reader.imageCount() == 0) return 0;  // frame size is bounded by the file only then
    std::vector<uint8_t> frame(reader.imageSize());
    for (uint32_t i = 0; i < reader.imageCount(); ++i)
        reader.readFrame(i, frame.data(), error);
    reader.frameTime(reader.imageCount() - 1);
    return 0;
}
