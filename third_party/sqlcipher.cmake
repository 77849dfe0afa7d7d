# SQLCipher: SQLite with page encryption over OpenSSL, built from the amalgamation
# that scripts/setup.sh fetches into third_party/sqlcipher. One static library per
# build directory; everything that needs SQLite links `sqlcipher`.
set(SQLCIPHER_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/sqlcipher/src)
if(NOT EXISTS ${SQLCIPHER_SOURCE_DIR}/sqlite3.c)
  message(FATAL_ERROR "SQLCipher amalgamation missing at ${SQLCIPHER_SOURCE_DIR}: run scripts/setup.sh")
endif()

add_library(sqlcipher STATIC ${SQLCIPHER_SOURCE_DIR}/sqlite3.c)
target_include_directories(sqlcipher SYSTEM PUBLIC ${SQLCIPHER_SOURCE_DIR})
# Multi-thread mode (SQLITE_THREADSAFE=2): the library itself is thread-safe, but
# a connection is not locked on every call, because each connection is used by
# one thread only (the main thread, for the databases the scripts keep).
target_compile_definitions(sqlcipher
  PUBLIC SQLITE_HAS_CODEC
  PRIVATE SQLCIPHER_CRYPTO_OPENSSL SQLITE_TEMP_STORE=2 SQLITE_THREADSAFE=2
          SQLITE_ENABLE_API_ARMOR)
# Third-party code: its own optimisation, none of our warnings. The library is
# compiled optimised even in debug and sanitizer builds so tests stay quick.
target_compile_options(sqlcipher PRIVATE -w -O2)
set_target_properties(sqlcipher PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)
