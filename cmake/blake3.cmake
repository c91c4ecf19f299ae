# BLAKE3 from the reference C sources that Debian's librust-blake3-dev installs
# (/usr/share/cargo/registry/blake3-<version>/c). Built as the static library quorvin_blake3:
# on x86-64 the portable code plus the SSE2, SSE4.1, AVX2 and AVX-512 assembly chosen at run
# time; elsewhere the portable code only.

file(GLOB QUORVIN_BLAKE3_DIRS LIST_DIRECTORIES true "/usr/share/cargo/registry/blake3-*/c")
list(SORT QUORVIN_BLAKE3_DIRS COMPARE NATURAL ORDER DESCENDING)
list(GET QUORVIN_BLAKE3_DIRS 0 QUORVIN_BLAKE3_DIR)
if(NOT QUORVIN_BLAKE3_DIR OR NOT EXISTS "${QUORVIN_BLAKE3_DIR}/blake3.h")
  message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev")
endif()
message(STATUS "BLAKE3 sources: ${QUORVIN_BLAKE3_DIR}")

set(QUORVIN_BLAKE3_SOURCES
  "${QUORVIN_BLAKE3_DIR}/blake3.c"
  "${QUORVIN_BLAKE3_DIR}/blake3_dispatch.c"
  "${QUORVIN_BLAKE3_DIR}/blake3_portable.c")

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND NOT WIN32)
  list(APPEND QUORVIN_BLAKE3_SOURCES
    "${QUORVIN_BLAKE3_DIR}/blake3_sse2_x86-64_unix.S"
    "${QUORVIN_BLAKE3_DIR}/blake3_sse41_x86-64_unix.S"
    "${QUORVIN_BLAKE3_DIR}/blake3_avx2_x86-64_unix.S"
    "${QUORVIN_BLAKE3_DIR}/blake3_avx512_x86-64_unix.S")
  set(QUORVIN_BLAKE3_DEFINES "")
else()
  set(QUORVIN_BLAKE3_DEFINES BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512 BLAKE3_USE_NEON=0)
endif()

add_library(quorvin_blake3 STATIC ${QUORVIN_BLAKE3_SOURCES})
set_target_properties(quorvin_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 99)
target_include_directories(quorvin_blake3 SYSTEM PUBLIC "${QUORVIN_BLAKE3_DIR}")
target_compile_definitions(quorvin_blake3 PRIVATE ${QUORVIN_BLAKE3_DEFINES})
