# Helpers shared by the source, test and benchmark trees.

# The layers are unity builds too: every source includes the same Qt and JSON
# headers and, optimised, compiles the same inline templates again; a batch of
# a folder's files in one unit does that once. As in the test code below,
# two files of one folder must not give file-local helpers the same name: a
# helper two files share goes into a header of the folder or of a lower layer.
option(OVX_UNITY "Build the program's libraries as unity builds" ON)
set(OVX_UNITY_BATCH 12 CACHE STRING "Source files of one folder to one compile in a unity build")

# ovx_layer(<name> DIRS <dir>... [EXCLUDE <dir>...] [ONLY_MATCHING <regex>]
#           [EXCLUDE_MATCHING <regex>] LINKS <libs>...): one static library made
# of every .cpp under the given folders (relative to the current source dir),
# less those under the EXCLUDE folders; the regexes filter on the path below
# the current source dir (e.g. "^modules/[^/]+/page/").
function(ovx_layer name)
  cmake_parse_arguments(L "" "ONLY_MATCHING;EXCLUDE_MATCHING" "DIRS;EXCLUDE;LINKS;PCH" ${ARGN})
  set(srcs)
  foreach(d IN LISTS L_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         "${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.h")
    list(APPEND srcs ${found})
  endforeach()
  foreach(x IN LISTS L_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${x}/")
  endforeach()
  if(L_ONLY_MATCHING OR L_EXCLUDE_MATCHING)
    set(kept)
    foreach(f IN LISTS srcs)
      file(RELATIVE_PATH rel "${CMAKE_CURRENT_SOURCE_DIR}" "${f}")
      if(L_ONLY_MATCHING AND NOT rel MATCHES "${L_ONLY_MATCHING}")
        continue()
      endif()
      if(L_EXCLUDE_MATCHING AND rel MATCHES "${L_EXCLUDE_MATCHING}")
        continue()
      endif()
      list(APPEND kept "${f}")
    endforeach()
    set(srcs ${kept})
  endif()
  if(NOT srcs)
    # A layer with nothing in it yet still has to exist for its dependants.
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${stub}" "// empty layer\n")
    set(srcs "${stub}")
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${L_LINKS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  if(OVX_USE_PCH AND L_PCH)
    target_precompile_headers(${name} PRIVATE ${L_PCH})
  endif()
  if(OVX_UNITY)
    ovx_unity_groups(${name} ${OVX_UNITY_BATCH})
  endif()
endfunction()

# Fails the configure step when <target> reaches any of the forbidden
# libraries through its link closure.
function(_ovx_link_closure target out)
  set(seen)
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    if(TARGET ${t})
      get_target_property(aliased ${t} ALIASED_TARGET)
      if(aliased)
        list(APPEND queue ${aliased})
      endif()
      get_target_property(type ${t} TYPE)
      set(props INTERFACE_LINK_LIBRARIES)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        list(APPEND props LINK_LIBRARIES)
      endif()
      foreach(p IN LISTS props)
        get_target_property(libs ${t} ${p})
        if(libs)
          foreach(l IN LISTS libs)
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" l "${l}")
            if(NOT l MATCHES "^\\$<")
              list(APPEND queue ${l})
            endif()
          endforeach()
        endif()
      endforeach()
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(ovx_forbid_links target)
  _ovx_link_closure(${target} closure)
  foreach(bad IN LISTS ARGN)
    set(names ${bad})
    if(TARGET ${bad})
      get_target_property(real ${bad} ALIASED_TARGET)
      if(real)
        list(APPEND names ${real})
      endif()
    endif()
    foreach(n IN LISTS names)
      if(n IN_LIST closure)
        message(FATAL_ERROR "${target} must not link ${bad}: the layer is QtCore-only")
      endif()
    endforeach()
  endforeach()
endfunction()

# How test code is compiled (the test programs, their support libraries and
# helper programs; not the benchmarks). Every test file includes the same
# JSON, GoogleTest and Qt headers and instantiates the same templates, so each
# program is a unity build: the files of one folder are compiled a few at a
# time in one unit (folders never mix). Test code is not optimised; the
# libraries under test keep the build type's flags.
#
# In a unity build the files of a batch share one translation unit: two test
# files of one folder must not give file-local helpers (anonymous namespace,
# static) the same name; shared helpers go into a header. The rare file that
# cannot join its batch is compiled on its own with
#   set_source_files_properties(<file> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# in tests/CMakeLists.txt.
option(OVX_TEST_UNITY "Build the test programs as unity builds" ON)
set(OVX_TEST_UNITY_BATCH 8 CACHE STRING "Test files of one folder to one compile in a unity build")
# Line tables only (-g1): a failing test's backtrace still names files and
# lines; "-O0 -g" adds the local variables for a debugger.
set(OVX_TEST_OPT_FLAGS "-O0 -g1" CACHE STRING "Optimisation and debug flags of the test code (the libraries keep the build type's)")

# Gives every source of <target> a unity group: its folder, cut into nearly
# equal batches of at most <batch> files.
function(ovx_unity_groups t batch)
  get_target_property(srcs ${t} SOURCES)
  get_target_property(tdir ${t} SOURCE_DIR)
  set(keys)
  foreach(s IN LISTS srcs)
    if(NOT s MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    get_filename_component(abs "${s}" ABSOLUTE BASE_DIR "${tdir}")
    get_source_file_property(skip "${abs}" DIRECTORY "${tdir}" SKIP_UNITY_BUILD_INCLUSION)
    if(skip)
      continue()
    endif()
    get_filename_component(d "${abs}" DIRECTORY)
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${d}")
    string(MAKE_C_IDENTIFIER "${rel}" key)
    list(APPEND keys ${key})
    list(APPEND files_${key} "${abs}")
  endforeach()
  list(REMOVE_DUPLICATES keys)
  if(batch LESS 1)
    set(batch 1)
  endif()
  foreach(key IN LISTS keys)
    list(LENGTH files_${key} n)
    math(EXPR groups "(${n} + ${batch} - 1) / ${batch}")
    math(EXPR per "(${n} + ${groups} - 1) / ${groups}")
    set(i 0)
    foreach(f IN LISTS files_${key})
      math(EXPR g "${i} / ${per}")
      set_source_files_properties("${f}" DIRECTORY "${tdir}" PROPERTIES UNITY_GROUP "${key}_${g}")
      math(EXPR i "${i} + 1")
    endforeach()
  endforeach()
  set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # Every test file is an included one in a unity build, and GCC warns of each
  # test deriving from a fixture in an anonymous namespace.
  target_compile_options(${t} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# ovx_test_code(<target>...): the settings above, for targets of test code. A
# target that sets its own optimisation (a sanitizer build, a program built
# with a sanitizer of its own) keeps it.
function(ovx_test_code)
  separate_arguments(flags UNIX_COMMAND "${OVX_TEST_OPT_FLAGS}")
  foreach(t IN LISTS ARGN)
    get_target_property(own ${t} COMPILE_OPTIONS)
    if(NOT "${own}" MATCHES "(^|;)-O")
      target_compile_options(${t} PRIVATE ${flags})
    endif()
    if(OVX_TEST_UNITY)
      ovx_unity_groups(${t} ${OVX_TEST_UNITY_BATCH})
    endif()
  endforeach()
endfunction()

# ovx_test_code_below(<dir>): ovx_test_code for every program and library
# defined in <dir> and its sub-folders (call it after they are all defined), so
# test programs added later get the same settings.
function(ovx_test_code_below dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|MODULE_LIBRARY)$")
      ovx_test_code(${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    ovx_test_code_below("${d}")
  endforeach()
endfunction()
