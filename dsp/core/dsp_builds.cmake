# Processor builds of the primitive library.
#
# Every dispatched operation is written once and compiled once per build of
# the deliverable, each time into namespace dsp::<build> with the build's
# target flags.  The list must match dsp/core/builds.h (checked at compile
# time through DSP_BUILD_COUNT).
#
#   x86-64: gen (baseline x86-64), sse3, ssse3
#   i386:   gen (x87 floating point), sse, sse2, sse3
if(QUARIX_ARCH STREQUAL "x86-64")
  set(DSP_BUILDS gen sse3 ssse3)
  set(DSP_BUILD_FLAGS_gen "")
  set(DSP_BUILD_FLAGS_sse3 -msse3)
  set(DSP_BUILD_FLAGS_ssse3 -mssse3)
else()
  set(DSP_BUILDS gen sse sse2 sse3)
  set(DSP_BUILD_FLAGS_gen -mno-sse -mfpmath=387)
  set(DSP_BUILD_FLAGS_sse -msse -mfpmath=sse)
  set(DSP_BUILD_FLAGS_sse2 -msse2 -mfpmath=sse)
  set(DSP_BUILD_FLAGS_sse3 -msse3 -mfpmath=sse)
endif()
list(LENGTH DSP_BUILDS DSP_BUILD_COUNT)

# Flags of all library code: no fused multiply-adds, and no loops turned into
# calls of the C library's block functions (the copy kernels allow source ==
# destination, which memcpy does not).
set(DSP_LIBRARY_FLAGS ${QUARIX_DSP_FLAGS} -fno-tree-loop-distribute-patterns)

# dsp_add_build_sources(<family-target> <sources...>)
#
# Compiles the kernel sources once per processor build into an object library
# <family-target>_<build> (flags of the build, DSP_BUILD_NS=<build>) and adds
# the objects to <family-target>, a static library.  A kernel source wraps its
# kernels in dsp/core/build_begin.h ... dsp/core/build_end.h.  May be called
# several times for one family.
function(dsp_add_build_sources target)
  foreach(build IN LISTS DSP_BUILDS)
    set(objects ${target}_${build})
    if(NOT TARGET ${objects})
      add_library(${objects} OBJECT)
      target_include_directories(${objects} PRIVATE ${PROJECT_SOURCE_DIR})
      target_compile_definitions(${objects} PRIVATE DSP_BUILD_NS=${build})
      target_compile_options(${objects} PRIVATE ${DSP_LIBRARY_FLAGS} ${DSP_BUILD_FLAGS_${build}})
      set_target_properties(${objects} PROPERTIES DSP_BUILD_NAME ${build})
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:${objects}>)
      set_property(GLOBAL APPEND PROPERTY DSP_BUILD_OBJECT_LIBRARIES ${objects})
    endif()
    target_sources(${objects} PRIVATE ${ARGN})
  endforeach()
endfunction()
