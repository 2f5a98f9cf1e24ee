// Double transforms: complex (kind 7), split (kind 8) and real (kind 9) specs,
// orders 0 to 30 (the large-order paths above 9, real above 10): the float
// family's templates instantiated for double (see fft_f32.cpp;
// FamilyTraits<double> and LargeTraits<double> hold the differences).
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "dsp/fft/fft.h"

#if defined(__x86_64__) && defined(__SSE3__)
#include <pmmintrin.h>  // the paired radix-4 stages of dsp/fft/float_kernels.h
#endif

#include "dsp/core/build_begin.h"
#include "dsp/core/x87_precision.h"
#include "dsp/fft/fft_common.h"
#include "dsp/fft/float_kernels.h"
#include "dsp/fft/large_paths.h"
#include "dsp/fft/float_family.h"
#include "dsp/fft/float_front_ends.h"

DSP_FFT_FLOAT_FRONT_ENDS(double, F64)

#include "dsp/core/build_end.h"
