// Queries of the large-order paths for their tests: sizes and shape of a
// complex order above the radix range (float 11..30, double 10..30).  The
// paths themselves run inside the families (dsp/fft/large_paths.h).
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

namespace {

template <class T>
DspStatus LargeSizes(int32_t k, int32_t* tableBytes, int32_t* initBytes, int32_t* workBytes) {
    int64_t tables = 0, init = 0, work = 0;
    fft::Large<T>::Sizes(k, tables, init, work);
    int32_t t = 0, i = 0, w = 0;
    for (const auto& [bytes, out] : {std::pair{tables, &t}, std::pair{init, &i}, std::pair{work, &w}})
        if (const DspStatus st = fft::StoreByteCount(bytes, out); st != DspStatusOk) return st;
    *tableBytes = t;
    *initBytes = i;
    *workBytes = w;
    return DspStatusOk;
}

}  // namespace

DspStatus DspFftLargeSizesF32(int32_t k, int32_t* tableBytes, int32_t* initBytes, int32_t* workBytes) {
    return LargeSizes<float>(k, tableBytes, initBytes, workBytes);
}
DspStatus DspFftLargeSizesF64(int32_t k, int32_t* tableBytes, int32_t* initBytes, int32_t* workBytes) {
    return LargeSizes<double>(k, tableBytes, initBytes, workBytes);
}
int32_t DspFftLargeShapeF32(int32_t k, int32_t* splits, int32_t* leafOrder) {
    return fft::Large<float>::Shape(k, splits, leafOrder);
}
int32_t DspFftLargeShapeF64(int32_t k, int32_t* splits, int32_t* leafOrder) {
    return fft::Large<double>::Shape(k, splits, leafOrder);
}

#include "dsp/core/build_end.h"
