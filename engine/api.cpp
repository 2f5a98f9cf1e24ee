// Channel API of the echo-canceller engine (placeholder: version text only).
#include "engine/quarix_ec.h"

#include <cstring>

namespace {
constexpr char kVersionText[] = "QUARIX-01.04.00-PR";
static_assert(sizeof(kVersionText) == 19);
}  // namespace

extern "C" QuarixEcStatus QuarixEcVersionGet(char *text) {
    std::memcpy(text, kVersionText, sizeof(kVersionText));
    text[19] = 0;
    return QUARIX_EC_OK;
}
