// The checksum kinds an offload records: the one definition the core, its C API and the
// front ends share. The values are the C API's PHANTOM_HASH_* codes.
#pragma once

#include <cstdint>
#include <optional>

#include "PhantomBridge.h"

namespace reelbay {

enum class HashKind : int32_t {
    Xxh64 = PHANTOM_HASH_XXH64,
    Xxh128 = PHANTOM_HASH_XXH128,
    Md5 = PHANTOM_HASH_MD5,
};

// The kind a C API code names; nullopt for a code that names none.
constexpr std::optional<HashKind> hash_kind_from_code(int32_t code) {
    switch (code) {
        case PHANTOM_HASH_XXH64:
            return HashKind::Xxh64;
        case PHANTOM_HASH_XXH128:
            return HashKind::Xxh128;
        case PHANTOM_HASH_MD5:
            return HashKind::Md5;
        default:
            return std::nullopt;
    }
}

constexpr int32_t hash_code(HashKind kind) {
    return static_cast<int32_t>(kind);
}

}  // namespace reelbay
