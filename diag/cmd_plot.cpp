#include "diag/tool.h"

namespace diag::tool {

int Plot(int, char **) {
    Error("plot: not built yet");
    return kFailed;
}

}  // namespace diag::tool
