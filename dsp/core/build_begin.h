// Opens the build region of a kernel file.  A kernel file is compiled once per
// processor build (dsp_add_build_sources in dsp/core/dsp_builds.cmake), each
// time with that build's target flags and DSP_BUILD_NS naming its namespace.
//
//   #include <whatever the kernels need>
//   #include "dsp/core/build_begin.h"   // namespace dsp::<build> {
//   ... kernels and their helpers ...
//   #include "dsp/core/build_end.h"     // }
//
// Everything between the two lines belongs to one build: helpers, templates
// and their instantiations get the build's namespace, so no code compiled for
// one processor level can be picked by the linker for another.  Do not define
// inline functions or templates outside the region in a kernel file, and do
// not include headers between the two lines other than the build-local ones.
#ifndef DSP_BUILD_NS
#error "kernel files are compiled through dsp_add_build_sources()"
#endif
#ifdef DSP_IN_BUILD_REGION
#error "build_begin.h included twice"
#endif
#define DSP_IN_BUILD_REGION 1

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "dsp/core/types.h"

namespace dsp::DSP_BUILD_NS {

// This build's kernels of every listed operation.
#include "dsp/core/build_decls.inc"

#include "dsp/core/build_helpers.h"
