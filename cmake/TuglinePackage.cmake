# What `cmake --install` puts in place, and the Debian package that
# `cpack -G DEB` makes of it in the build folder: the program in bin/, its
# manual page in share/man/man1/, and in share/doc/tugline/ the copyright
# (Debian's machine-readable form of LICENSE) and the changelog. `man -l`
# reads the installed page as it is; in the package the page and the
# changelog are compressed, as Debian's policy wants them
# (TuglinePackageCompress.cmake).
include(GNUInstallDirs)
install(TARGETS tugline RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/tugline.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The copyright file carries the terms of LICENSE word for word, so it is
# made from it: each line indented by one space, an empty line as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE tugline_license)
string(FIND "${tugline_license}" "Permission is hereby granted" tugline_terms_start)
string(SUBSTRING "${tugline_license}" ${tugline_terms_start} -1 tugline_terms)
string(STRIP "${tugline_terms}" tugline_terms)
string(REPLACE "\n" "\n " tugline_terms "${tugline_terms}")
string(REPLACE "\n \n" "\n .\n" tugline_terms "${tugline_terms}")
# Expat is the name Debian's copyright format gives the usual MIT license.
file(WRITE ${PROJECT_BINARY_DIR}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: Tugline\n"
     "\n"
     "Files: *\n"
     "Copyright: 2026 The Tugline developers\n"
     "License: Expat\n"
     "Comment: The MIT license (SPDX: MIT), as in the file LICENSE.\n"
     "\n"
     "License: Expat\n"
     " ${tugline_terms}\n")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_SOURCE_DIR}/doc/changelog
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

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

# Paths in the package's staging folder, below its prefix.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/TuglinePackageCompress.cmake)
set(CPACK_TUGLINE_COMPRESSED_FILES ${CMAKE_INSTALL_MANDIR}/man1/tugline.1
    ${CMAKE_INSTALL_DOCDIR}/changelog)

include(CPack)
