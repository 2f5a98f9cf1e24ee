#include "diag/tool.h"

namespace diag::tool {

int Csv(int, char **) {
    Error("csv: not built yet");
    return kFailed;
}

}  // namespace diag::tool
