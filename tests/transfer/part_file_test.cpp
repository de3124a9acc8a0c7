// Part files left in a folder that everybody can write to (mode 1777): a download run by
// one user takes over a stale part file only when it is that user's own and nobody else
// may write to it; otherwise it writes a fresh one beside it and leaves the other alone.
// Runs as root, which plants the files and runs each save as an unprivileged user.
#include "transfer/part_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/station_process.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kStranger = 4242;  // another user of the shared folder
constexpr uid_t kUser = 4343;      // the user who runs the download

// Exit codes of the saving child.
constexpr int kAdopted = 10;  // took NAME.part over
constexpr int kFresh = 11;    // wrote NAME.1.part
constexpr int kOther = 12;

int save_as(uid_t uid, const std::string& final) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(uid) != 0 || setuid(uid) != 0) _exit(kOther + 1);
        PartFile part(final);
        if (!part.create()) _exit(kOther + 2);
        const std::string path = part.path();
        part.discard();  // leaves the planted file as it was when not adopted
        _exit(path == final + ".part" ? kAdopted : path == final + ".1.part" ? kFresh : kOther);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SharedFolderPartFile, OnlyOwnPrivateLeftoversAreAdopted) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to plant files of other users";
    const std::string dir = testsupport::make_temp_dir("part-shared");
    for (fs::path p = dir; p != p.parent_path(); p = p.parent_path()) {
        if (p == fs::path(dir)) continue;
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0)
            GTEST_SKIP() << p << " cannot be entered by other users";
    }
    ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
    const std::string final = dir + "/take.cine";
    const struct {
        const char* name;
        uid_t owner;
        mode_t mode;
        int expected;
    } cases[] = {
        {"another user's, writable by all", kStranger, 0666, kFresh},
        {"another user's, private", kStranger, 0600, kFresh},
        {"own, writable by the group", kUser, 0660, kFresh},
        {"own, writable by all", kUser, 0666, kFresh},
        {"own, private", kUser, 0644, kAdopted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(dir))
            fs::remove(e.path());
        const std::string part = final + ".part";
        std::ofstream(part, std::ios::binary) << "left by someone";
        ASSERT_EQ(::chown(part.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(part.c_str(), c.mode), 0);

        EXPECT_EQ(save_as(kUser, final), c.expected);
        struct stat st {};
        if (c.expected == kFresh) {
            // The leftover is untouched: same owner, same bytes.
            ASSERT_EQ(::lstat(part.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, c.owner);
            EXPECT_EQ(st.st_size, 15);
        }
    }
    fs::remove_all(dir);
}

}  // namespace
