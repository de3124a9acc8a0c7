/*
 * Fills a RunDetails from an optional key = value file, then from command-line options, and then
 * checks the e-mail address and the naming template. field maps each key to the string it sets, so
 * the file reader and the option loop share one table of names. Options are applied after the
 * file, so a key given in both takes the option's value.
 */
#include "production_details.h"

#include <fstream>

namespace cli {
namespace {

// Strips spaces, tabs and carriage returns at both ends, so CRLF files read the same; an all-blank
// line becomes empty.
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Returns the member a key sets, or null for any unknown key, including "details", which names the
// file rather than a field.
std::string* field(RunDetails& run, const std::string& key) {
    reelbay::ProductionDetails& d = run.details;
    if (key == "name-template") return &run.nameTemplate;
    if (key == "production") return &d.production;
    if (key == "operator") return &d.operatorName;
    if (key == "role") return &d.operatorRole;
    if (key == "email") return &d.operatorEmail;
    if (key == "location") return &d.location;
    if (key == "reel") return &d.reel;
    if (key == "note") return &d.note;
    return nullptr;
}

}  // namespace

// The last entry, details, has no field, so production_details skips it in its option loop.
const char* const kDetailsOptions[9] = {"production", "operator",      "role",
                                        "email",      "location",      "reel",
                                        "note",       "name-template", "details"};

bool read_details_file(const std::string& path, RunDetails& run, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the details file " + path;
        return false;
    }
    std::string line;
    // n counts every line, skipped ones included, so error positions match the file; a key
    // repeated in the file keeps its last value.
    for (int n = 1; std::getline(in, line); ++n) {
        const std::string text = trim(line);
        if (text.empty() || text[0] == '#' || text[0] == ';' || text[0] == '[') continue;
        const auto eq = text.find('=');
        // A line without '=' fails like an unknown key; only the first '=' splits, so a value may
        // itself contain '='.
        std::string* to = eq == std::string::npos ? nullptr : field(run, trim(text.substr(0, eq)));
        if (!to) {
            error = path + ":" + std::to_string(n) +
                    ": expected production, operator, role, email, location, reel, note or "
                    "name-template = TEXT";
            return false;
        }
        *to = trim(text.substr(eq + 1));
    }
    return true;
}

bool production_details(const Options& options, RunDetails& run, std::string& error) {
    if (const auto file = options.value("details")) {
        if (!read_details_file(*file, run, error)) return false;
    }
    for (const char* key : kDetailsOptions) {
        std::string* to = field(run, key);
        if (!to) continue;
        if (const auto value = options.value(key)) *to = *value;
    }
    const reelbay::ProductionDetails& details = run.details;
    // An empty address is allowed; only an address that is given is checked.
    if (!details.operatorEmail.empty() && !reelbay::is_email_address(details.operatorEmail)) {
        error = "'" + details.operatorEmail + "' is not an e-mail address (name@host.domain)";
        return false;
    }
    reelbay::FileNaming naming;
    naming.nameTemplate = run.nameTemplate;
    naming.details = details;
    // file_naming_problem returns an empty string when the template can name files, so an empty
    // error means success.
    error = reelbay::file_naming_problem(naming);
    return error.empty();
}

}  // namespace cli
