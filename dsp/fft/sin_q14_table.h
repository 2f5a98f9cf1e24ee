// The constant Q14 quarter sine from which the 16-bit transforms build their
// fixed-point tables.
#pragma once

#include <cstdint>

extern "C" {
// Entry i = 16384 sin(2 pi i / 1024) rounded to the nearest integer,
// i = 0..255 (0 up to 16384).
extern const int16_t DspSinQ14Table[256];
}
