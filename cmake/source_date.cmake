# Reproducible builds: one commit builds the same programs, byte for byte,
# whenever and wherever it is built.
#
# The source date, QUARIX_SOURCE_DATE_EPOCH (seconds since 1970, UTC):
#  - $SOURCE_DATE_EPOCH when it is set;
#  - else the last commit's time, in a git checkout of the project;
#  - else (an unpacked tarball, or no git) the modification time of the
#    project's CMakeLists.txt, which `git archive` sets to the commit's time;
#    configure says so.
# It is taken again at every configure.  quarix_stamp_build_date() gives it to
# the programs that print their "built on" date and time: the compiler takes
# __DATE__ and __TIME__ from SOURCE_DATE_EPOCH (in UTC), set in the
# environment of those programs' compiles only, so a new value rebuilds their
# main files and nothing else.
#
# Paths: the source directory appears in the objects as "." (a build
# directory outside it as "build"), so that a checkout elsewhere builds the
# same bytes: the debug information, and with it the build ID the stripped
# programs keep, names no path of this machine.
#
# `cmake -P cmake/source_date.cmake` prints the source date
# (scripts/package.sh dates the packages' files with it).

function(quarix_source_date_epoch out_epoch out_origin)
  get_filename_component(root "${CMAKE_CURRENT_FUNCTION_LIST_DIR}" DIRECTORY)
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
      message(FATAL_ERROR "SOURCE_DATE_EPOCH='$ENV{SOURCE_DATE_EPOCH}' is not a number of seconds")
    endif()
    set(${out_epoch} "$ENV{SOURCE_DATE_EPOCH}" PARENT_SCOPE)
    set(${out_origin} "SOURCE_DATE_EPOCH" PARENT_SCOPE)
    return()
  endif()
  # The commit's time only when the project is the checkout's top: a tarball
  # unpacked inside some other repository is no checkout of its own.
  execute_process(COMMAND git rev-parse --show-toplevel
    WORKING_DIRECTORY "${root}" RESULT_VARIABLE rc
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${root}" real_root)
    if(top STREQUAL real_root)
      execute_process(COMMAND git log -1 --format=%ct
        WORKING_DIRECTORY "${root}" RESULT_VARIABLE rc
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(rc EQUAL 0 AND epoch MATCHES "^[0-9]+$")
        set(${out_epoch} "${epoch}" PARENT_SCOPE)
        set(${out_origin} "the last commit" PARENT_SCOPE)
        return()
      endif()
    endif()
  endif()
  file(TIMESTAMP "${root}/CMakeLists.txt" epoch "%s" UTC)
  message(NOTICE "quarixd: not a git checkout and no SOURCE_DATE_EPOCH: the build's date "
    "is the modification time of ${root}/CMakeLists.txt (${epoch}); set SOURCE_DATE_EPOCH "
    "to choose it")
  set(${out_epoch} "${epoch}" PARENT_SCOPE)
  set(${out_origin} "CMakeLists.txt's modification time" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  quarix_source_date_epoch(epoch origin)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${epoch}")
  return()
endif()

quarix_source_date_epoch(QUARIX_SOURCE_DATE_EPOCH origin)
set(saved "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} "${QUARIX_SOURCE_DATE_EPOCH}")
string(TIMESTAMP stamp "%Y-%m-%d %H:%M:%S UTC" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved}")
message(STATUS "quarixd: build date ${stamp}, from ${origin}")

add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.")
file(RELATIVE_PATH below "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}")
if(below MATCHES "^\\.\\./" OR IS_ABSOLUTE "${below}")
  add_compile_options("-ffile-prefix-map=${CMAKE_BINARY_DIR}=build")
endif()

# The programs whose compiles see SOURCE_DATE_EPOCH (ahead of any compiler
# launcher the target already has).
function(quarix_stamp_build_date)
  foreach(target IN LISTS ARGN)
    get_target_property(launcher ${target} CXX_COMPILER_LAUNCHER)
    if(NOT launcher)
      set(launcher "")
    endif()
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${QUARIX_SOURCE_DATE_EPOCH}" ${launcher})
  endforeach()
endfunction()
