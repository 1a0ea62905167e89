# Every target of ours compiles with warnings as errors.
add_compile_options(-Wall -Wextra -Wpedantic -Werror)
# GCC 12 at -O3 reports overlapping copies inside libstdc++'s own string
# concatenation ("x" + std::string&&) that cannot happen (GCC bug 105651);
# every new concatenation could break the optimised build. Later compilers
# are fixed and keep the warning; overlapping copies at run time are still
# caught by the address sanitizer build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict)
endif()

if(ZELVOR_SANITIZE AND ZELVOR_SANITIZE_THREAD)
  message(FATAL_ERROR "ZELVOR_SANITIZE and ZELVOR_SANITIZE_THREAD cannot be combined: ThreadSanitizer runs alone")
endif()

if(ZELVOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(ZELVOR_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# One function for every library of the tree: sources are the files of its folder.
function(zelvor_library name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
endfunction()

# One test executable a library folder; every TEST in it is its own CTest test.
function(zelvor_tests name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources})
  # cpp-httplib serves the shared HTTPS fixture of Tests/Support to any suite.
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main PkgConfig::HTTPLIB)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/Tests)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ZELVOR_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
