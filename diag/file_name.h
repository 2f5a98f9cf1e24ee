// The daemon's diagnostic file names:
// quarix_diag_chan<channel>_<YYYYMMDD>_<HH>h<MM>m<SS>s[_<n>].sec
#ifndef QUARIX_DIAG_FILE_NAME_H
#define QUARIX_DIAG_FILE_NAME_H

#include <optional>
#include <string>

namespace diag {

struct FileName {
    int channel = 0;    // 0-based
    std::string start;  // "2026-12-13 14:27:42", local time of the file's start
    int suffix = 0;     // the _<n> that keeps two files of one second apart
};

// The parts of a path's last component, or nothing when it is not such a name.
std::optional<FileName> ParseFileName(const std::string &path);

}  // namespace diag

#endif  // QUARIX_DIAG_FILE_NAME_H
