# The libraries both programs are made of, and what they link. Included by
# the main build and by the fuzzing build (fuzz/), which compiles the same
# sources with other flags. QUIB_SOURCE_DIR is the top of the source tree;
# QUIB_VERSION is the version quibd reports.
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
find_package(simdjson REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(PostgreSQL REQUIRED)
pkg_check_modules(CMARK REQUIRED IMPORTED_TARGET libcmark)

# What both programs share.
add_library(quib_core STATIC
    ${QUIB_SOURCE_DIR}/src/common/io.cpp
    ${QUIB_SOURCE_DIR}/src/common/json.cpp
    ${QUIB_SOURCE_DIR}/src/common/note_json.cpp
    ${QUIB_SOURCE_DIR}/src/common/terminal.cpp
    ${QUIB_SOURCE_DIR}/src/common/text.cpp
    ${QUIB_SOURCE_DIR}/src/common/time_column.cpp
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
    ${QUIB_SOURCE_DIR}/src/quib/editor.cpp
    ${QUIB_SOURCE_DIR}/src/quib/list.cpp
    ${QUIB_SOURCE_DIR}/src/quib/refs.cpp
)
target_compile_definitions(quib_lib PUBLIC QUIB_DEFAULT_URL="${QUIB_DEFAULT_URL}")
target_link_libraries(quib_lib PUBLIC quib_core CURL::libcurl simdjson::simdjson)

# quibd, the service.
add_library(quibd_lib STATIC
    ${QUIB_SOURCE_DIR}/src/quibd/api.cpp
    ${QUIB_SOURCE_DIR}/src/quibd/args.cpp
    ${QUIB_SOURCE_DIR}/src/quibd/assets.cpp
    ${QUIB_SOURCE_DIR}/src/quibd/auth.cpp
    ${QUIB_SOURCE_DIR}/src/quibd/connection_registry.cpp
    ${QUIB_SOURCE_DIR}/src/quibd/client_address.cpp
    ${QUIB_SOURCE_DIR}/src/quibd/database_location.cpp
    ${QUIB_SOURCE_DIR}/src/quibd/form.cpp
    ${QUIB_SOURCE_DIR}/src/quibd/http.cpp
    ${QUIB_SOURCE_DIR}/src/quibd/markdown.cpp
    ${QUIB_SOURCE_DIR}/src/quibd/notes_page.cpp
    ${QUIB_SOURCE_DIR}/src/quibd/page.cpp
    ${QUIB_SOURCE_DIR}/src/quibd/store_failure.cpp
    ${QUIB_SOURCE_DIR}/src/quibd/worker_pool.cpp
    ${QUIB_SOURCE_DIR}/src/quibd/store/backup.cpp
    ${QUIB_SOURCE_DIR}/src/quibd/store/connection_pool.cpp
    ${QUIB_SOURCE_DIR}/src/quibd/store/copy_to_postgres.cpp
    ${QUIB_SOURCE_DIR}/src/quibd/store/group_commit.cpp
    ${QUIB_SOURCE_DIR}/src/quibd/store/open_store.cpp
    ${QUIB_SOURCE_DIR}/src/quibd/store/postgres_db.cpp
    ${QUIB_SOURCE_DIR}/src/quibd/store/postgres_engine.cpp
    ${QUIB_SOURCE_DIR}/src/quibd/store/schema.cpp
    ${QUIB_SOURCE_DIR}/src/quibd/store/search_query.cpp
    ${QUIB_SOURCE_DIR}/src/quibd/store/sql_store.cpp
    ${QUIB_SOURCE_DIR}/src/quibd/store/sqlite_db.cpp
    ${QUIB_SOURCE_DIR}/src/quibd/store/sqlite_engine.cpp
    ${QUIB_SOURCE_DIR}/src/quibd/store/statements.cpp
    ${QUIB_SOURCE_DIR}/src/quibd/store/write_path.cpp
)
target_compile_definitions(quibd_lib PUBLIC QUIB_VERSION="${QUIB_VERSION}")
target_link_libraries(quibd_lib PUBLIC quib_core simdjson::simdjson SQLite::SQLite3
    Boost::headers OpenSSL::SSL OpenSSL::Crypto Threads::Threads PkgConfig::SODIUM
    PostgreSQL::PostgreSQL PkgConfig::CMARK)

