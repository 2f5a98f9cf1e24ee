// Closes the build region opened by dsp/core/build_begin.h.
#ifndef DSP_IN_BUILD_REGION
#error "build_end.h without build_begin.h"
#endif
}  // namespace dsp::DSP_BUILD_NS
#undef DSP_IN_BUILD_REGION
