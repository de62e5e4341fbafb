# Third-party libraries, all from Debian packages (scripts/setup.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(tsl-ordered-map REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(spdlog REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
find_package(OpenSSL REQUIRED)
find_package(msgpack 4 CONFIG REQUIRED)  # msgpack-cxx: the target msgpackc-cxx
find_package(CLI11 REQUIRED)
pkg_check_modules(ICAL REQUIRED IMPORTED_TARGET libical)
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)

# The SQLite header only: the engine itself is bound at run time, never linked.
find_path(SQLITE3_INCLUDE_DIR sqlite3.h REQUIRED)
if(QUENDRIX_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QUENDRIX_BENCH)
  find_package(benchmark REQUIRED)
endif()
