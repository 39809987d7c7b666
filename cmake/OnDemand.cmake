# Libraries that only edits, saves and encryption need are opened on their first use instead of at
# every start, where each shared object costs launch time. Loaders of our own (core/pdfium/
# *_on_demand.cpp) define the few functions we use of them and open the real library on the first
# call. The targets keep the names pkg-config's would have, so every user links them unchanged.
pkg_check_modules(QPDF REQUIRED libqpdf)
pkg_check_modules(HB_SUBSET REQUIRED harfbuzz-subset)
pkg_check_modules(HB_SUBSET_LIB REQUIRED IMPORTED_TARGET harfbuzz-subset)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)

add_library(quorvel_on_demand STATIC ${CMAKE_SOURCE_DIR}/core/pdfium/hb_subset_on_demand.cpp)
target_include_directories(quorvel_on_demand PRIVATE ${HB_SUBSET_INCLUDE_DIRS})
target_include_directories(quorvel_on_demand PRIVATE ${CMAKE_SOURCE_DIR})
# Hidden, so that nothing else in the process binds to these stand-ins of the real functions.
set_target_properties(quorvel_on_demand PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden)
target_link_libraries(quorvel_on_demand PRIVATE PkgConfig::HARFBUZZ ${CMAKE_DL_LIBS})

# The subsetter: its headers, the loader in its place.
add_library(PkgConfig::HB_SUBSET INTERFACE IMPORTED)
target_include_directories(PkgConfig::HB_SUBSET INTERFACE ${HB_SUBSET_INCLUDE_DIRS})
target_link_libraries(PkgConfig::HB_SUBSET INTERFACE quorvel_on_demand PkgConfig::HARFBUZZ)

# libcrypto, for the digests and ciphers of the scanner and the window: its headers, the loader in
# its place. The stand-in (core/pdfium/libcrypto_on_demand.cpp) has the few functions they call.
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
target_sources(quorvel_on_demand PRIVATE ${CMAKE_SOURCE_DIR}/core/pdfium/libcrypto_on_demand.cpp)
target_include_directories(quorvel_on_demand PRIVATE ${OPENSSL_INCLUDE_DIR})
add_library(Quorvel::CryptoOnDemand INTERFACE IMPORTED)
target_include_directories(Quorvel::CryptoOnDemand INTERFACE ${OPENSSL_INCLUDE_DIR})
target_link_libraries(Quorvel::CryptoOnDemand INTERFACE quorvel_on_demand)

# qpdf, linked in statically where the distribution ships libqpdf.a: its shared library would
# bring GnuTLS and its chain (p11-kit, idn2, nettle, gmp...), which qpdf's crypto provider reaches
# through ten functions that the loader opens on the first encryption or hash.
find_library(QPDF_STATIC_LIBRARY NAMES libqpdf.a HINTS ${QPDF_LIBRARY_DIRS} NO_CACHE)
add_library(PkgConfig::QPDF INTERFACE IMPORTED)
target_include_directories(PkgConfig::QPDF INTERFACE ${QPDF_INCLUDE_DIRS})
if(QPDF_STATIC_LIBRARY)
  # The GnuTLS headers only: the declarations the loader must match; nothing links GnuTLS.
  pkg_check_modules(GNUTLS_HEADERS REQUIRED gnutls)
  pkg_check_modules(QPDF_STATIC_DEPS REQUIRED IMPORTED_TARGET libjpeg zlib)
  target_sources(quorvel_on_demand PRIVATE ${CMAKE_SOURCE_DIR}/core/pdfium/gnutls_on_demand.cpp)
  target_include_directories(quorvel_on_demand PRIVATE ${GNUTLS_HEADERS_INCLUDE_DIRS})
  # Order matters: the loaders follow libqpdf.a so that the archive's references find them.
  target_link_libraries(PkgConfig::QPDF INTERFACE
    ${QPDF_STATIC_LIBRARY} quorvel_on_demand PkgConfig::QPDF_STATIC_DEPS)
  set(QUORVEL_QPDF_STATIC ON)
else()
  target_link_directories(PkgConfig::QPDF INTERFACE ${QPDF_LIBRARY_DIRS})
  target_link_libraries(PkgConfig::QPDF INTERFACE ${QPDF_LIBRARIES})
  set(QUORVEL_QPDF_STATIC OFF)
endif()
message(STATUS "qpdf: static with GnuTLS on demand: ${QUORVEL_QPDF_STATIC}")

# Under the sanitizers the libraries are linked as usual as well: LeakSanitizer's scan of a
# dlopen'ed library's thread-local storage sometimes reads a stale slot and ends the process.
# The loaders then find them already there.
if(QUORVEL_SANITIZE AND QUORVEL_QPDF_STATIC)
  pkg_check_modules(GNUTLS_LIB REQUIRED IMPORTED_TARGET gnutls)
  target_link_libraries(quorvel_on_demand INTERFACE PkgConfig::GNUTLS_LIB PkgConfig::HB_SUBSET_LIB OpenSSL::Crypto)
endif()
