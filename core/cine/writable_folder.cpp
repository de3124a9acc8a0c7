/*
 * Checks that a folder can take new files: it creates the folder if needed, then creates and
 * deletes a uniquely named probe file in it.
 */
#include "cine/writable_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

std::string writable_folder_problem(const std::string& folder) {
    namespace fs = std::filesystem;
    const fs::path dir(folder);
    std::error_code ec;
    fs::create_directories(dir, ec);
    // A creation error is ignored when the folder exists afterwards.
    if (ec && !fs::is_directory(dir)) return "cannot create " + folder + ": " + ec.message();
    if (!fs::is_directory(dir, ec)) return folder + " is not a folder";
    std::string probe = (dir / ".reelbay-write-check-XXXXXX").string();
    // mkostemp replaces the six X's and creates the file exclusively, so no existing file is
    // reused.
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) return "cannot write to " + folder + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}
