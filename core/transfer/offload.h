// A verified offload of one take to one or two destinations: the take streams once, each
// file is hashed as it is written, read back from its storage and only then given its
// final name.
#pragma once

#include <string>
#include <vector>

#include "PhantomBridge.h"
#include "cine/checksum.h"

struct OffloadOutcome {
    int code = 0;           // 0, -5 (file error), -9 (read back differently), or the take's
    bool verified = false;  // the read-back matched
    std::string hash;       // of the file as written, lowercase hex
    std::string message;    // why it failed
    std::string keptAs;     // where a file that read back differently was kept
};

// Called when the read-back of destination starts.
using VerifyStarted = void (*)(int destination);

// Saves take takeNumber to every path. Returns 0 when at least one destination holds a
// good copy (see each outcome), otherwise the first failure. verifyProgress reports each
// destination's read-back (see read_back).
int offload_take(int takeNumber, const std::vector<std::string>& paths, cine::HashKind kind,
                 bool verify, std::vector<OffloadOutcome>& outcomes,
                 PhantomProgressCallback progress, VerifyStarted verifyStarted = nullptr,
                 PhantomProgressCallback verifyProgress = nullptr);
