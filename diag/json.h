// The JSON of `quarix-diag info --json`: one object per file, each field
// named once, in the to_json of its record (json.cpp).
#ifndef QUARIX_DIAG_JSON_H
#define QUARIX_DIAG_JSON_H

#include <optional>
#include <string>

#include "diag/file_name.h"
#include "diag/summary.h"

namespace diag {

// One file's object ("file", "failed", "name", "summary"; a file that could
// not be read has null for both), its lines after the first indented by
// `indent` spaces.  Text that is not UTF-8 (a file name) has each maximal
// invalid subsequence of bytes replaced by U+FFFD, as Unicode recommends; the
// rest is written as it is, control characters escaped.
std::string FileJson(const std::string &path, const std::optional<FileName> &name, const Summary *summary,
                     int indent = 0);

}  // namespace diag

#endif  // QUARIX_DIAG_JSON_H
