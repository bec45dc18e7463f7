# The libraries both programs are made of, and what they link. Included by
# the main build and by the fuzzing build (fuzz/), which compiles the same
# sources with other flags. QUIB_SOURCE_DIR is the top of the source tree.
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
find_package(simdjson REQUIRED)
find_package(SQLite3 REQUIRED)
pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(PostgreSQL REQUIRED)

# What both programs share.
add_library(quib_core STATIC
    ${QUIB_SOURCE_DIR}/src/core/io.cpp
    ${QUIB_SOURCE_DIR}/src/core/json.cpp
    ${QUIB_SOURCE_DIR}/src/core/note_json.cpp
    ${QUIB_SOURCE_DIR}/src/core/terminal.cpp
    ${QUIB_SOURCE_DIR}/src/core/text.cpp
)
target_include_directories(quib_core PUBLIC ${QUIB_SOURCE_DIR}/src)

# quib, the client.
add_library(quib_lib STATIC
    ${QUIB_SOURCE_DIR}/src/options.cpp
    ${QUIB_SOURCE_DIR}/src/service/reply_buffer.cpp
    ${QUIB_SOURCE_DIR}/src/service/wire.cpp
    ${QUIB_SOURCE_DIR}/src/service/client.cpp
    ${QUIB_SOURCE_DIR}/src/service/account.cpp
    ${QUIB_SOURCE_DIR}/src/notes/capture.cpp
    ${QUIB_SOURCE_DIR}/src/notes/editor.cpp
    ${QUIB_SOURCE_DIR}/src/notes/list.cpp
    ${QUIB_SOURCE_DIR}/src/notes/refs.cpp
)
target_compile_definitions(quib_lib PUBLIC QUIB_DEFAULT_URL="${QUIB_DEFAULT_URL}")
target_link_libraries(quib_lib PUBLIC quib_core CURL::libcurl simdjson::simdjson)

# quibd, the service.
add_library(quibd_lib STATIC
    ${QUIB_SOURCE_DIR}/src/server/api.cpp
    ${QUIB_SOURCE_DIR}/src/server/args.cpp
    ${QUIB_SOURCE_DIR}/src/server/assets.cpp
    ${QUIB_SOURCE_DIR}/src/server/auth.cpp
    ${QUIB_SOURCE_DIR}/src/server/form.cpp
    ${QUIB_SOURCE_DIR}/src/server/http.cpp
    ${QUIB_SOURCE_DIR}/src/server/page.cpp
    ${QUIB_SOURCE_DIR}/src/server/store/store.cpp
    ${QUIB_SOURCE_DIR}/src/server/store/sqlite.cpp
    ${QUIB_SOURCE_DIR}/src/server/store/sqlite_db.cpp
    ${QUIB_SOURCE_DIR}/src/server/store/postgres.cpp
    ${QUIB_SOURCE_DIR}/src/server/store/postgres_db.cpp
)
target_link_libraries(quibd_lib PUBLIC quib_core simdjson::simdjson SQLite::SQLite3
    PkgConfig::MICROHTTPD PkgConfig::SODIUM PostgreSQL::PostgreSQL)

