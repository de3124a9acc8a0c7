// Small files and file records for hash list history tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "cine/checksum.h"
#include "mhl/history.h"

namespace mhltest {

inline void write_text(const std::string& path, const std::string& text) {
    // The temporary stream truncates the file and writes it in binary. A failure is not reported
    // to the caller.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Returns the whole file as raw bytes. A file that cannot be opened gives "".
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The record an offload makes of folder/relative (already written).
inline mhl::FileRecord record_of(const std::string& folder, const std::string& relative,
                                 cine::HashKind kind = cine::HashKind::Xxh64) {
    // The size and modification time come from stat and the hash from the file's current bytes, so
    // the file must be written first. A failed stat or checksum marks the test as failed but still
    // returns the record.
    mhl::FileRecord r;
    r.path = relative;
    struct stat st {};
    EXPECT_EQ(::stat((folder + "/" + relative).c_str(), &st), 0) << relative;
    r.size = static_cast<uint64_t>(st.st_size);
    r.modified = st.st_mtime;
    r.kind = kind;
    r.hashDate = 1765600000;
    std::string error;
    EXPECT_TRUE(cine::checksum_file(folder + "/" + relative, kind, false, r.hash, error));
    return r;
}

}  // namespace mhltest
