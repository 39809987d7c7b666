# qpdf, linked in statically where the distribution ships libqpdf.a, so that its shared library and
# the GnuTLS chain behind it are not loaded at every start: qpdf's few GnuTLS calls go through a
# loader of our own (core/pdfium/gnutls_on_demand.cpp) that opens GnuTLS on the first encryption
# or hash. The target keeps the name pkg-config's would have, so every user links it unchanged.
pkg_check_modules(QPDF REQUIRED libqpdf)
find_library(QPDF_STATIC_LIBRARY NAMES libqpdf.a HINTS ${QPDF_LIBRARY_DIRS} NO_CACHE)
add_library(PkgConfig::QPDF INTERFACE IMPORTED)
target_include_directories(PkgConfig::QPDF INTERFACE ${QPDF_INCLUDE_DIRS})
if(QPDF_STATIC_LIBRARY)
  # The GnuTLS headers only: the declarations the loader must match; nothing links GnuTLS.
  pkg_check_modules(GNUTLS_HEADERS REQUIRED gnutls)
  pkg_check_modules(QPDF_STATIC_DEPS REQUIRED IMPORTED_TARGET libjpeg zlib)
  add_library(quorvel_gnutls_on_demand STATIC ${CMAKE_SOURCE_DIR}/core/pdfium/gnutls_on_demand.cpp)
  target_include_directories(quorvel_gnutls_on_demand PRIVATE ${GNUTLS_HEADERS_INCLUDE_DIRS})
  set_target_properties(quorvel_gnutls_on_demand PROPERTIES
    POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden)
  target_link_libraries(quorvel_gnutls_on_demand PRIVATE ${CMAKE_DL_LIBS})
  # Order matters: the loader comes after libqpdf.a so that the archive's references find it.
  target_link_libraries(PkgConfig::QPDF INTERFACE
    ${QPDF_STATIC_LIBRARY} quorvel_gnutls_on_demand PkgConfig::QPDF_STATIC_DEPS)
  set(QUORVEL_QPDF_STATIC ON)
else()
  target_link_directories(PkgConfig::QPDF INTERFACE ${QPDF_LIBRARY_DIRS})
  target_link_libraries(PkgConfig::QPDF INTERFACE ${QPDF_LIBRARIES})
  set(QUORVEL_QPDF_STATIC OFF)
endif()
message(STATUS "qpdf: static with GnuTLS on demand: ${QUORVEL_QPDF_STATIC}")
