// Stand-ins for the statistics report and the diagnostic files until they
// land: no report is sent and no file is made.
#include "service/stats_diag.h"

QuarixEcStatus SvcStatsFrameDone(const SvcPlatform *, SvcChannelRec *, void *, int,
                                 SvcChannelTiming *) {
    return QUARIX_EC_OK;
}

void SvcDiagFileFormPath(const SvcPlatform *, int, SvcDiagFile *file) {
    file->path[0] = '\0';
    file->stream = nullptr;
}

bool SvcDiagFileCreate(const SvcContext *, int, SvcDiagFile *) { return true; }

bool SvcDiagFileAppend(const SvcContext *, int, SvcDiagFile *, const uint8_t *, int32_t) {
    return true;
}

bool SvcDiagFileRotate(const SvcContext *, int, SvcDiagFile *) { return true; }

void SvcDiagFileFinish(SvcDiagFile *, bool) {}
