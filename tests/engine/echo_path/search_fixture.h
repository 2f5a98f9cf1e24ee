// Test helper: a channel for the echo-path search and access to its areas.
#ifndef QUARIX_TESTS_ENGINE_SEARCH_FIXTURE_H
#define QUARIX_TESTS_ENGINE_SEARCH_FIXTURE_H

#include "engine/instance/instance.h"
#include "engine/math/transform_set.h"
#include "tests/engine/channel.h"

#include <array>
#include <cstdint>

// Words of a packed 256-point spectrum and of a cross-spectrum row.
inline constexpr int kWords = 256;

inline QuarixEcInstance &Inst(const Channel &ch) { return *QuarixEcInstanceOf(ch.instance()); }

// T tail and D bulk-delay partitions of 16 ms.
inline Channel SearchChannel(int tail, int delay, int32_t mode = QUARIX_EC_MODE_ACTIVE) {
    QuarixEcChannelConfig c = ConfigWith(16 * tail, 16 * delay);
    c.EcMode = mode;
    return Channel::Make(c);
}

inline int32_t *Row(QuarixEcInstance &inst, int i) {
    return QuarixEcAt(inst, inst.Search.CrossSpectrumRows) + kWords * i;
}
inline int16_t *Slot(QuarixEcInstance &inst, int s) { return QuarixEcAt(inst, inst.Search.SpectrumRing) + kWords * s; }
inline int32_t *FarAuto(QuarixEcInstance &inst) { return QuarixEcAt(inst, inst.Search.FarAutoSpectrum); }

// A packed spectrum with every bin real and equal to v: its inverse
// transform is an impulse of 256 v (v with scale 8) at lag 0.
inline void FlatSpectrum(int32_t *s, int32_t v) {
    for (int w = 0; w < kWords; ++w) s[w] = (w < 2 || w % 2 == 0) ? v : 0;
}

// Whether the instance's transform set runs its transforms.
inline bool TransformSetRuns(QuarixEcInstance &inst) {
    std::array<int32_t, kWords> probe{};
    return QuarixEcInverseFft256Int32(*QuarixEcAt(inst, inst.TransformSet), probe.data(), 0) == DspStatusOk;
}

#endif  // QUARIX_TESTS_ENGINE_SEARCH_FIXTURE_H
