# Every outside library the project links, found once here.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(SQLITE3   REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LIBXML2   REQUIRED IMPORTED_TARGET libxml-2.0)
pkg_check_modules(OPENSSL   REQUIRED IMPORTED_TARGET openssl)
pkg_check_modules(CURL      REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(ICU       REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(ZLIB      REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(LIBZIP    REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(QRENCODE  REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
pkg_check_modules(TCLTK     REQUIRED IMPORTED_TARGET tcl8.6 tk8.6)
# The screen's work area that the window manager publishes, read from the X server Tk talks to.
pkg_check_modules(X11       REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(GMIME     REQUIRED IMPORTED_TARGET gmime-3.0)
find_package(nlohmann_json 3.10 REQUIRED)

if(DORVALEN_TESTS)
  find_package(GTest REQUIRED)
endif()
if(DORVALEN_BENCH)
  find_package(benchmark REQUIRED)
endif()

# dorvalen_biblioteca(nome fonte...) — the library of one src/ folder: static,
# so that the program is one file; shared in builds made only to be tested
# (DORVALEN_BIBLIOTECAS_COMPARTILHADAS), where ~70 test programs would each
# carry a copy of every library they link.
function(dorvalen_biblioteca nome)
  if(DORVALEN_BIBLIOTECAS_COMPARTILHADAS)
    add_library(${nome} SHARED ${ARGN})
  else()
    add_library(${nome} STATIC ${ARGN})
  endif()
  target_include_directories(${nome} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()
