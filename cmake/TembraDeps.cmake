# System libraries, all from Debian packages installed by scripts/setup.sh.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(Freetype REQUIRED)
find_package(CURL REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)

pkg_check_modules(LUA REQUIRED IMPORTED_TARGET lua5.4)
pkg_check_modules(CARES REQUIRED IMPORTED_TARGET libcares)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile ogg)
# The window, input and audio of desktop runs (tembra-host --window).
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
# The encoder only makes test data.
pkg_check_modules(VORBISENC REQUIRED IMPORTED_TARGET vorbisenc vorbis ogg)

# RapidJSON and Asio are header-only.
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h REQUIRED)
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(tembra_rapidjson INTERFACE)
target_include_directories(tembra_rapidjson SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIR})
add_library(tembra_asio INTERFACE)
target_include_directories(tembra_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(tembra_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(tembra_asio INTERFACE Threads::Threads)

# Debian ships cpp-httplib as a compiled library built with OpenSSL support.
find_library(HTTPLIB_LIBRARY cpp-httplib REQUIRED)
add_library(tembra_httplib INTERFACE)
target_compile_definitions(tembra_httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT)
target_link_libraries(tembra_httplib INTERFACE ${HTTPLIB_LIBRARY} OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB Threads::Threads)

# lua-socket has no development symlink; its core module is linked by soname.
find_library(LUA_SOCKET_LIBRARY NAMES liblua5.4-socket.so.2 PATH_SUFFIXES lua/5.4)
