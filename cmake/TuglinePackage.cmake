# What `cmake --install` puts in place, and the Debian package that
# `cpack -G DEB` makes of it in the build folder: the program in bin/ and its
# manual page in share/man/man1/.
include(GNUInstallDirs)
install(TARGETS tugline RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/tugline.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(TUGLINE_MAINTAINER "Tugline maintainers <maintainers@tugline.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME tugline)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "resumable HTTP/1.1 downloads from the command line")
# The lines of the long description, as the control file shows them.
set(CPACK_PACKAGE_DESCRIPTION "Tugline downloads one file over HTTP or HTTPS into a local file and,
above all, finishes a download that was cut short: it asks the server
only for the missing bytes and checks that they belong to the same
version of the file before it appends them.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TUGLINE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)

# dpkg-shlibdeps (which CPack runs with `file`) reads the libraries the
# program really links, with their versions, and adds them to the ones named
# here; without it, the libraries of a default build are named by hand.
# OpenSSL is loaded at run time, out of dpkg-shlibdeps' sight (see
# net/openssl_library.h): https needs libssl3, so it is named either way.
if(TUGLINE_TLS)
  set(tugline_tls_package "libssl3 (>= 3.0.0)")
endif()
find_program(TUGLINE_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(TUGLINE_FILE_PROGRAM file)
if(TUGLINE_DPKG_SHLIBDEPS AND TUGLINE_FILE_PROGRAM)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${tugline_tls_package}")
else()
  string(JOIN ", " CPACK_DEBIAN_PACKAGE_DEPENDS libc6 libgcc-s1 libstdc++6 ${tugline_tls_package})
endif()

include(CPack)
