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

# What both programs share.
add_library(quib_core STATIC
    ${QUIB_SOURCE_DIR}/src/common/io.cpp
    ${QUIB_SOURCE_DIR}/src/common/json.cpp
    ${QUIB_SOURCE_DIR}/src/common/note_json.cpp
    ${QUIB_SOURCE_DIR}/src/common/terminal.cpp
    ${QUIB_SOURCE_DIR}/src/common/text.cpp
    ${QUIB_SOURCE_DIR}/src/common/time_column.cpp
    ${QUIB_SOURCE_DIR}/src/common/timestamp.cpp
)
target_include_directories(quib_core PUBLIC ${QUIB_SOURCE_DIR}/src)

# quib, the client.
add_library(quib_lib STATIC
    ${QUIB_SOURCE_DIR}/src/quib/options.cpp
    ${QUIB_SOURCE_DIR}/src/quib/reply_buffer.cpp
    ${QUIB_SOURCE_DIR}/src/quib/wire.cpp
    ${QUIB_SOURCE_DIR}/src/quib/client.cpp
    ${QUIB_SOURCE_DIR}/src/quib/account.cpp
    ${QUIB_SOURCE_DIR}/src/quib/capture.cpp
    ${QUIB_SOURCE_DIR}/src/quib/drafts.cpp
    ${QUIB_SOURCE_DIR}/src/quib/editor.cpp
    ${QUIB_SOURCE_DIR}/src/quib/list.cpp
    ${QUIB_SOURCE_DIR}/src/quib/refs.cpp
)
target_compile_definitions(quib_lib PUBLIC QUIB_DEFAULT_URL="${QUIB_DEFAULT_URL}")
target_link_libraries(quib_lib PUBLIC quib_core CURL::libcurl simdjson::simdjson)

# quibd, the service: a library per wing (src/quibd/*/CMakeLists.txt), each
# linking only what it may use, and the route table on top of them.
add_subdirectory(${QUIB_SOURCE_DIR}/src/quibd ${CMAKE_BINARY_DIR}/src/quibd)
