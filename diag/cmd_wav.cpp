#include "diag/tool.h"

namespace diag::tool {

int Wav(int, char **) {
    Error("wav: not built yet");
    return kFailed;
}

}  // namespace diag::tool
