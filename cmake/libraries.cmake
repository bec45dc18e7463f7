# The libraries both programs are made of, and what they link. Included by
# the main build and by the fuzzing build (fuzz/), which compiles the same
# sources with other flags. QUIB_SOURCE_DIR is the top of the source tree;
# QUIB_VERSION is the version quibd reports.
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
find_package(simdjson REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS context)
find_package(OpenSSL REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(PostgreSQL REQUIRED)
# cmark-gfm and its extensions (tables, task lists...) as Debian packages
# them: the extensions library has no pkg-config file of its own.
find_path(CMARK_GFM_INCLUDE_DIR cmark-gfm-core-extensions.h REQUIRED)
find_library(CMARK_GFM_LIBRARY cmark-gfm REQUIRED)
find_library(CMARK_GFM_EXTENSIONS_LIBRARY cmark-gfm-extensions REQUIRED)
add_library(cmark_gfm::cmark_gfm INTERFACE IMPORTED)
target_include_directories(cmark_gfm::cmark_gfm SYSTEM INTERFACE ${CMARK_GFM_INCLUDE_DIR})
target_link_libraries(cmark_gfm::cmark_gfm INTERFACE ${CMARK_GFM_EXTENSIONS_LIBRARY} ${CMARK_GFM_LIBRARY})
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)

# The libraries, a folder each: src/common (what both programs share),
# src/quib (the client) and src/quibd (the service, a library per wing).
add_subdirectory(${QUIB_SOURCE_DIR}/src/common ${CMAKE_BINARY_DIR}/src/common)
add_subdirectory(${QUIB_SOURCE_DIR}/src/quib ${CMAKE_BINARY_DIR}/src/quib)
add_subdirectory(${QUIB_SOURCE_DIR}/src/quibd ${CMAKE_BINARY_DIR}/src/quibd)
