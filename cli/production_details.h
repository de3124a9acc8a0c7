// The production details the command line takes: --production, --operator, --role,
// --email, --location, --reel, --note, and the naming template --name-template, or a small
// INI file (--details FILE) with the same keys; an option given beside the file wins.
#pragma once

#include <string>

#include "ReelbayCore.hpp"
#include "args.h"

namespace cli {

// The options production_details reads, for a command's option list.
extern const char* const kDetailsOptions[9];

// What a run is told about the production, and how it names its files.
struct RunDetails {
    reelbay::ProductionDetails details;
    std::string nameTemplate;  // empty: the catalogue's names
};

// Fills run from options. False (error set, a usage error) for a file that cannot be read,
// an unknown key in it, an e-mail address a hash list cannot hold, or a naming template
// that cannot name files.
bool production_details(const Options& options, RunDetails& run, std::string& error);

// Reads "key = value" lines ('#' or ';' comments, "[section]" lines ignored).
bool read_details_file(const std::string& path, RunDetails& run, std::string& error);

}  // namespace cli
