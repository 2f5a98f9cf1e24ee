#include "engine/diagnostics.h"

// Not built yet: writes nothing and leaves the byte count at 0.
QuarixEcStatus QuarixEcDiagCapture(QuarixEcInstance &, const QuarixEcProcessBuffers &) { return QUARIX_EC_OK; }
