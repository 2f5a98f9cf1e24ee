// Float transforms: complex (kind 4), split (kind 5) and real (kind 6) specs,
// their life cycle and executors, orders 0 to 30 (above 10, real above 11,
// through dsp/fft/large_paths.h).  Front ends of the templates of
// dsp/fft/float_family.h and dsp/fft/float_kernels.h;
// fft_f64.cpp instantiates the same templates for double.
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

DSP_FFT_FLOAT_FRONT_ENDS(float, F32)

#include "dsp/core/build_end.h"
