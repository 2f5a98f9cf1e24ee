// The diagnostic capture: one record per block step at the block's diagnostic
// position when DiagMode is not 0.
//
// A record is a big-endian byte stream: a 12-byte header, the sample sections
// of the mode, then the event sub-records whose trigger counters have moved
// since the last record (each section and sub-record begins with a 16-bit
// length that counts itself).  The capture keeps a copy of each counter.  A
// record never takes more than the block's capacity (DiagCapacity): the
// header, the sample sections, the suppression mark and the divergence
// sub-record always fit; an estimator, shadow-test, settings or tone
// sub-record that does not is left for a later record, its copy unchanged.
#ifndef QUARIX_ENGINE_DIAGNOSTICS_H
#define QUARIX_ENGINE_DIAGNOSTICS_H

#include "engine/quarix_ec.h"

#include <array>
#include <cstdint>

struct QuarixEcInstance;

inline constexpr int kQuarixEcDiagHeaderBytes = 12;
// Payload bytes of the sub-records.
inline constexpr int32_t kQuarixEcDiagMarkBytes = 4;
inline constexpr int32_t kQuarixEcDiagEstimatorBytes = 1004;
inline constexpr int32_t kQuarixEcDiagShadowBytes = 16;
inline constexpr int32_t kQuarixEcDiagDivergenceBytes = 37;
inline constexpr int32_t kQuarixEcDiagConfigBytes = 253;
inline constexpr int32_t kQuarixEcDiagToneBytes = 74;

// The scramble of the solution and the taps in the estimator sub-record:
// value k is written as entry P[k], the 7-bit bit reversal of k.
inline constexpr std::array<uint8_t, 128> kQuarixEcDiagScramble = [] {
    std::array<uint8_t, 128> p{};
    for (unsigned k = 0; k < p.size(); ++k) {
        unsigned r = 0;
        for (unsigned bit = 0; bit < 7; ++bit) r |= ((k >> bit) & 1u) << (6 - bit);
        p[k] = static_cast<uint8_t>(r);
    }
    return p;
}();

// Writes the block's record and its length into the block's byte count.
QuarixEcStatus QuarixEcDiagCapture(QuarixEcInstance &inst, const QuarixEcProcessBuffers &block);

// The sub-record writers: each writes its payload at `payload` (the position
// after the length word) and returns the payload's length.
int32_t QuarixEcDiagMarkRecord(QuarixEcInstance &inst, uint8_t *payload);
int32_t QuarixEcDiagEstimatorRecord(QuarixEcInstance &inst, uint8_t *payload);
int32_t QuarixEcDiagShadowRecord(QuarixEcInstance &inst, uint8_t *payload);
// Also clears DivergedBlock once it is reported.
int32_t QuarixEcDiagDivergenceRecord(QuarixEcInstance &inst, uint8_t *payload);
int32_t QuarixEcDiagConfigRecord(QuarixEcInstance &inst, uint8_t *payload);
int32_t QuarixEcDiagToneRecord(QuarixEcInstance &inst, uint8_t *payload);

#endif  // QUARIX_ENGINE_DIAGNOSTICS_H
