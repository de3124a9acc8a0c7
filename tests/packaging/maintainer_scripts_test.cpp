// The Debian package's maintainer scripts, run on a scratch root (DPKG_ROOT) with the
// paths a /usr package gives them: what happens to a capture helper that the in-app
// enabling step left in /usr/local when the package is installed or upgraded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/station_process.h"

namespace {

namespace fs = std::filesystem;

// The enabled helper's path inside the scratch root; it also fills @REELBAY_ENABLED_NETCAP_PATH@,
// so the scripts and the checks name the same file.
constexpr const char* kEnabled = "/usr/local/libexec/reelbay/reelbay-netcap";

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates the parent folders first, so a path deep under the scratch root, such as root +
// kEnabled, needs no setup.
void writeText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// postinst.in or postrm.in with the values a package built for /usr, version 1.4.0, gets.
std::string configuredScript(const std::string& name, const std::string& dir) {
    std::string text = readText(std::string(REELBAY_SOURCE_DIR) + "/packaging/debian/" + name);
    const std::pair<std::string, std::string> values[] = {
        {"@REELBAY_NETCAP_PATH@", "/usr/libexec/reelbay/reelbay-netcap"},
        {"@REELBAY_ENABLED_NETCAP_PATH@", kEnabled},
        {"@REELBAY_SYSCTL_FILE@", "/etc/sysctl.d/60-reelbay.conf"},
        {"@PROJECT_VERSION@", "1.4.0"},
    };
    // Each key is replaced at every place it appears, not only the first.
    for (const auto& [key, value] : values)
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), value);
    // A leftover '@' means the template has a placeholder missing from the table above.
    EXPECT_EQ(text.find('@'), std::string::npos) << name << " has a placeholder left";
    // Drops the ".in" suffix: "postinst.in" is written as dir + "/postinst".
    const std::string path = dir + "/" + name.substr(0, name.size() - 3);
    writeText(path, text);
    return path;
}

// DPKG_ROOT makes the scripts act under the scratch root. Output is discarded, and the result is
// the exit code, or -1 if the shell did not exit normally.
int runScript(const std::string& script, const std::string& root, const std::string& action) {
    const std::string command =
        "DPKG_ROOT='" + root + "' sh '" + script + "' " + action + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A stand-in program file with STAMP among its bytes, as the helpers carry it.
std::string helperBytes(const std::string& stamp) {
    // The length 14 keeps the embedded NULs. "\x7f" stands apart from "ELF" because a hex escape
    // would otherwise swallow the 'E' as another hex digit.
    std::string bytes(
        "\x7f"
        "ELF\0\0\0 code ",
        14);
    // An empty stamp leaves out the version marker, which is the "without a stamp" case.
    if (!stamp.empty()) bytes += "REELBAY-HELPER-VERSION " + stamp + std::string(1, '\0');
    return bytes + std::string("more code\0", 10);
}

TEST(MaintainerScripts, InstallingThePackageRemovesAnEnabledHelperThatIsNotNewer) {
    struct Case {
        const char* name;
        const char* stamp;  // nullptr: no file at all; "link": a symbolic link
        bool kept;
    };
    // Only "1.10.0" is kept, so versions must compare part by part: as plain text, "1.10.0" sorts
    // before "1.4.0".
    const Case cases[] = {
        {"older", "1.3.9", false},      {"the same version", "1.4.0", false},
        {"without a stamp", "", false}, {"a symbolic link", "link", false},
        {"newer", "1.10.0", true},      {"none there", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = testsupport::make_temp_dir("postinst");
        const std::string root = dir + "/root";
        const std::string enabled = root + kEnabled;
        const std::string other = root + "/home/someone/program";
        writeText(other, "keep me");
        // The link points at the "other" file, so the check at the end shows that removing the
        // link leaves its target alone.
        if (c.stamp != nullptr && std::string(c.stamp) == "link") {
            fs::create_directories(fs::path(enabled).parent_path());
            fs::create_symlink(other, enabled);
        } else if (c.stamp != nullptr) {
            writeText(enabled, helperBytes(c.stamp));
        }
        const std::string postinst = configuredScript("postinst.in", dir);
        EXPECT_EQ(runScript(postinst, root, "configure"), 0);
        // symlink_status looks at the link itself rather than its target.
        EXPECT_EQ(fs::exists(fs::symlink_status(enabled)), c.kept);
        // Removing the helper must also remove its now-empty libexec/reelbay folder.
        if (c.stamp != nullptr && !c.kept) {
            EXPECT_FALSE(fs::exists(fs::path(enabled).parent_path())) << "empty folder left";
        }
        EXPECT_EQ(readText(other), "keep me");
        EXPECT_NE(readText(root + "/etc/sysctl.d/60-reelbay.conf")
                      .find("\nnet.core.rmem_max = 16777216\n"),
                  std::string::npos);
        fs::remove_all(dir);
    }
}

TEST(MaintainerScripts, RemovingThePackageRemovesAnyEnabledHelper) {
    const std::string dir = testsupport::make_temp_dir("postrm");
    const std::string root = dir + "/root";
    const std::string enabled = root + kEnabled;
    writeText(enabled, helperBytes("1.10.0"));
    writeText(root + "/etc/sysctl.d/60-reelbay.conf", "net.core.rmem_max = 16777216\n");
    const std::string postrm = configuredScript("postrm.in", dir);
    // "remove" deletes even a newer helper but keeps the sysctl file; only "purge" deletes that
    // file.
    EXPECT_EQ(runScript(postrm, root, "remove"), 0);
    EXPECT_FALSE(fs::exists(enabled));
    EXPECT_TRUE(fs::exists(root + "/etc/sysctl.d/60-reelbay.conf"));
    EXPECT_EQ(runScript(postrm, root, "purge"), 0);
    EXPECT_FALSE(fs::exists(root + "/etc/sysctl.d/60-reelbay.conf"));
    fs::remove_all(dir);
}

}  // namespace
