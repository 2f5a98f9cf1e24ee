#include "diag/tool.h"

namespace diag::tool {

int Info(int, char **) {
    Error("info: not built yet");
    return kFailed;
}

}  // namespace diag::tool
