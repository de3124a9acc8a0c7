// The version stamp linked into each helper (see helper::find_version_stamp). Kept even
// though no code reads it: the installer and the package scripts read it from the file.
#include "helper_args.h"

#ifndef REELBAY_VERSION
#error "REELBAY_VERSION must be defined"
#endif

namespace {

[[gnu::used]] constexpr char kStamp[] = "REELBAY-HELPER-VERSION " REELBAY_VERSION;
static_assert(std::string_view(kStamp).starts_with(helper::kVersionStampPrefix));

}  // namespace
