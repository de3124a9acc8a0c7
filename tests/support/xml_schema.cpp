/*
 * Runs xmllint through the shell with its stderr merged into stdout, and collects all of that
 * text.
 */
#include "support/xml_schema.h"

#include <sys/wait.h>

#include <cstdio>

namespace testsupport {

std::string xml_schema_errors(const std::string& schema, const std::string& file) {
    const std::string command =
        "xmllint --noout --nonet --schema '" + schema + "' '" + file + "' 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return "popen failed";
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p))
        out += buffer;
    const int status = pclose(p);
    // A non-zero exit or an abnormal end both count as rejection and return the collected text;
    // only a clean exit gives "".
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : out;
}

}  // namespace testsupport
