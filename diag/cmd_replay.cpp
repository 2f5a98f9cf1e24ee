#include "diag/tool.h"

namespace diag::tool {

int Replay(int, char **) {
    Error("replay: not built yet");
    return kFailed;
}

}  // namespace diag::tool
