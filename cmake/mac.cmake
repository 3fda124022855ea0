# The macOS backend: on Apple systems it is `computer-helper`; elsewhere, with
# MAC_SYNTAX_CHECK, it is compiled (never linked) against GNUstep and the declarations under
# tests/mac-check, and the static analyser runs over it.

option(MAC_SYNTAX_CHECK
  "Compile the macOS backend against GNUstep and tests/mac-check, and analyse it (no linking)"
  OFF)

# The backend's files, as src/platform/mac/CMakeLists.txt lists them.
set(MAC_SOURCES ${HELPER_MAC_SOURCES})
# Plain C++ of the backend, which the simulated desktop shares (helper_mac_keys).
set(MAC_CXX_SOURCES ${CMAKE_SOURCE_DIR}/src/platform/mac/mac_keys.cpp)
set(MAC_HEADERS ${HELPER_MAC_HEADERS})
# The layers the core is built from, for the checks below.
set(MAC_CORE_TARGETS helper_common helper_seam helper_policy helper_observe helper_indicator
  helper_input helper_app)

if(APPLE)
  enable_language(OBJCXX)
  add_library(helper_mac STATIC ${MAC_SOURCES} ${MAC_HEADERS})
  add_dependencies(helper_mac helper_mac_layer)
  target_link_libraries(helper_mac PUBLIC helper_posix helper_mac_keys
    "-framework AppKit" "-framework ApplicationServices" "-framework Carbon"
    "-framework CoreGraphics"
    # Weak: the binary must load where ScreenCaptureKit is older than the helper's needs, to
    # answer there with the unsupported-system error.
    "-weak_framework ScreenCaptureKit")
  target_compile_options(helper_mac PRIVATE $<$<COMPILE_LANGUAGE:OBJCXX>:-fobjc-arc>)
  # The binary loads on older systems than it works on: a call newer than the deployment target
  # must be behind @available, in the backend and in the core alike.
  foreach(target helper_mac helper_mac_keys helper_posix ${MAC_CORE_TARGETS})
    target_compile_options(${target} PRIVATE -Werror=unguarded-availability
      -Werror=unguarded-availability-new)
  endforeach()
  add_executable(computer-helper src/app/main_mac.cpp)
  target_link_libraries(computer-helper PRIVATE helper_app helper_mac)
  target_compile_definitions(computer-helper PRIVATE HELPER_VERSION="${PROJECT_VERSION}")
  helper_layer(computer-helper entry USES mac posix)
elseif(MAC_SYNTAX_CHECK)
  if(NOT CMAKE_OBJCXX_COMPILER)
    find_program(MAC_CHECK_CLANG NAMES clang++ clang++-14 REQUIRED)
    set(CMAKE_OBJCXX_COMPILER ${MAC_CHECK_CLANG})
  endif()
  # Must stay at directory scope: languages cannot be enabled inside a function.
  enable_language(OBJCXX)
  if(NOT CMAKE_OBJCXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "MAC_SYNTAX_CHECK needs clang as the Objective-C++ compiler")
  endif()

  find_path(GNUSTEP_HEADERS Foundation/Foundation.h PATH_SUFFIXES GNUstep REQUIRED)
  # GNUstep on Debian builds on GCC's Objective-C runtime headers; they must come last, after
  # the wrappers under tests/mac-check/gnustep.
  find_program(MAC_CHECK_GCC NAMES gcc REQUIRED)
  execute_process(COMMAND ${MAC_CHECK_GCC} -print-file-name=include
    OUTPUT_VARIABLE GCC_HEADERS OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

  set(MAC_CHECK_DIR ${CMAKE_SOURCE_DIR}/tests/mac-check)
  file(GLOB_RECURSE MAC_CHECK_DECLARATIONS CONFIGURE_DEPENDS ${MAC_CHECK_DIR}/*.h)
  set(MAC_CHECK_FLAGS
    -fobjc-arc -fblocks -fobjc-runtime=gnustep-2.0 -Werror
    # NO_GNUSTEP hides GNUstep's own extensions, so only what macOS also has compiles.
    -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_GUI_LIBRARY=1 -DGNU_RUNTIME=1 -DNO_GNUSTEP=1
    -isystem${MAC_CHECK_DIR}/sdk -isystem${MAC_CHECK_DIR}/gnustep -isystem${GNUSTEP_HEADERS}
    -idirafter${GCC_HEADERS})

  # Every header on its own, as Objective-C++ and as plain C++: each must stand alone, and none
  # may bring Objective-C into the C++ that includes it.
  set(MAC_HEADER_CHECKS)
  foreach(header ${MAC_HEADERS})
    get_filename_component(name ${header} NAME_WE)
    foreach(ext mm cpp)
      set(stub ${CMAKE_BINARY_DIR}/mac-check/${name}_h.${ext})
      file(CONFIGURE OUTPUT ${stub} CONTENT "#include \"platform/mac/${name}.h\"\n")
      list(APPEND MAC_HEADER_CHECKS ${stub})
    endforeach()
  endforeach()

  add_library(mac_syntax_check OBJECT ${MAC_SOURCES} ${MAC_CXX_SOURCES} ${MAC_HEADER_CHECKS}
    src/app/main_mac.cpp)
  target_include_directories(mac_syntax_check PRIVATE src)
  target_compile_definitions(mac_syntax_check PRIVATE HELPER_VERSION="${PROJECT_VERSION}")
  target_compile_options(mac_syntax_check PRIVATE
    $<$<COMPILE_LANGUAGE:OBJCXX>:${MAC_CHECK_FLAGS}> $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
  set_source_files_properties(${MAC_SOURCES} PROPERTIES OBJECT_DEPENDS "${MAC_CHECK_DECLARATIONS}")

  # Retain/release, null and dead-store mistakes. The macOS checkers are on by default only
  # when the target is Darwin, so they are named here.
  set(MAC_ANALYZED)
  foreach(source ${MAC_SOURCES})
    get_filename_component(name ${source} NAME_WE)
    set(stamp ${CMAKE_BINARY_DIR}/mac-check/${name}.analyzed)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_OBJCXX_COMPILER} --analyze --analyzer-output text
        -Xclang -analyzer-werror -Xclang -analyzer-checker=osx,nullability
        -x objective-c++ -std=c++20 ${MAC_CHECK_FLAGS} -I${CMAKE_SOURCE_DIR}/src
        ${source} -o ${stamp}.plist
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${source} ${MAC_HEADERS} ${MAC_CHECK_DECLARATIONS}
      COMMENT "Analysing ${name}.mm"
      VERBATIM)
    list(APPEND MAC_ANALYZED ${stamp})
  endforeach()
  add_custom_target(mac_analyze ALL DEPENDS ${MAC_ANALYZED})
endif()

# The lowest target: every .mm, the macOS entry and the core compiled (syntax only) as for the
# oldest macOS the binary must load on, against the same declarations, with every unguarded
# use of something newer an error. The C++ library is the system's (libstdc++) with Apple's
# later availability marked on it (tests/mac-check/lowest-target), so a floating-point
# std::to_chars, which Apple's library has only from macOS 13.3, fails here too.
if(MAC_SYNTAX_CHECK)
  # The compiler's own header search list, given explicitly: a Darwin target would look for an
  # Apple SDK instead.
  execute_process(COMMAND ${CMAKE_OBJCXX_COMPILER} -x c++ -E -v -
    INPUT_FILE /dev/null OUTPUT_QUIET ERROR_VARIABLE MAC_CHECK_SEARCH COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE ".*#include <...> search starts here:\n(.*)\nEnd of search list.*" "\\1"
    MAC_CHECK_SEARCH "${MAC_CHECK_SEARCH}")
  string(REPLACE "\n" ";" MAC_CHECK_SEARCH "${MAC_CHECK_SEARCH}")
  set(MAC_LOWEST_INCLUDES -nostdinc -nostdinc++)
  foreach(dir ${MAC_CHECK_SEARCH})
    string(STRIP "${dir}" dir)
    list(APPEND MAC_LOWEST_INCLUDES -isystem${dir})
  endforeach()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
    set(MAC_LOWEST_ARCH arm64)
  else()
    set(MAC_LOWEST_ARCH x86_64)
  endif()
  set(MAC_LOWEST_FLAGS
    --target=${MAC_LOWEST_ARCH}-apple-macos${CMAKE_OSX_DEPLOYMENT_TARGET} -std=c++20
    -fsyntax-only -Wall -Wextra -Werror -Werror=unguarded-availability
    -Werror=unguarded-availability-new
    # The Linux C library under a Darwin target: clang predefines __nonnull there, which hides
    # glibc's own macro of that name, and GNU extensions are not on by default.
    -U__nonnull -D_GNU_SOURCE
    -include ${MAC_CHECK_DIR}/lowest-target/cxx_availability.h
    -DHELPER_VERSION="${PROJECT_VERSION}" -I${CMAKE_SOURCE_DIR}/src)
  # GNUstep's 2.0 runtime cannot target Mach-O; the older one declares the same classes.
  set(MAC_LOWEST_OBJC_FLAGS ${MAC_CHECK_FLAGS})
  list(TRANSFORM MAC_LOWEST_OBJC_FLAGS REPLACE "^-fobjc-runtime=.*" "-fobjc-runtime=gnustep-1.9")
  list(FILTER MAC_LOWEST_OBJC_FLAGS EXCLUDE REGEX "^-idirafter")

  # The C++ of the core's layers and of the POSIX helper, the system's own Unicode and deflate
  # libraries (listed there, built on macOS) in place of ICU and ISA-L.
  # Their headers are all those the checked files may include (cmake/layers.cmake).
  set(MAC_LOWEST_CORE)
  set(MAC_LOWEST_HEADERS ${MAC_HEADERS})
  foreach(target ${MAC_CORE_TARGETS} helper_posix)
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
      if(source MATCHES "\\.h$")
        list(APPEND MAC_LOWEST_HEADERS ${path})
      elseif(source MATCHES "\\.cpp$" AND NOT source MATCHES "(icu_unicode|isal_deflate)\\.cpp$")
        list(APPEND MAC_LOWEST_CORE ${path})
      endif()
    endforeach()
  endforeach()
  list(APPEND MAC_LOWEST_CORE ${MAC_CXX_SOURCES} src/app/main_mac.cpp)
  set(MAC_LOWEST_CHECKED)
  foreach(source ${MAC_LOWEST_CORE} ${MAC_SOURCES})
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
    file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${source})
    string(MAKE_C_IDENTIFIER ${name} stampName)
    set(stamp ${CMAKE_BINARY_DIR}/mac-check/lowest/${stampName}.checked)
    if(source MATCHES "\\.mm$")
      set(language -x objective-c++ ${MAC_LOWEST_OBJC_FLAGS} -idirafter${GCC_HEADERS})
    else()
      set(language -x c++ -isystem${MAC_CHECK_DIR}/sdk)
    endif()
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_OBJCXX_COMPILER} ${MAC_LOWEST_FLAGS} ${language} ${MAC_LOWEST_INCLUDES}
        ${source}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${source} ${MAC_LOWEST_HEADERS} ${MAC_CHECK_DECLARATIONS}
      COMMENT "Checking ${name} for macOS ${CMAKE_OSX_DEPLOYMENT_TARGET}"
      VERBATIM)
    list(APPEND MAC_LOWEST_CHECKED ${stamp})
  endforeach()
  add_custom_target(mac_lowest_target ALL DEPENDS ${MAC_LOWEST_CHECKED})
endif()
