# Install layout of the documentation and shell completion, and the .deb package settings.
include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/docs/otp.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completions/otp.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME otp)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/SECURITY.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(OTP_PACKAGE_MAINTAINER "otp maintainers <maintainers@otp.invalid>"
    CACHE STRING "Maintainer field of the .deb package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME otp)
set(CPACK_PACKAGE_VENDOR "otp maintainers")
set(CPACK_PACKAGE_CONTACT "${OTP_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "encrypt and decrypt with one-time pads")
# Lines of the extended description, kept under 80 columns as Debian tools show them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "otp encrypts text and files with one-time pads: large files of random bytes\n"
       "shared in advance. Every pad byte is used once, tracked by a state file beside\n"
       "the pad. Text becomes an ASCII-armored block, files become binary .otp or\n"
       "armored .otp.asc files. Pads travel on a removable drive whose directory name\n"
       "begins with OTP, and can be strengthened with entropy from typing, dice, a\n"
       "file or a TrueRNG hardware generator.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion, fzf | ranger | nnn | lf, vim | nano")
find_program(OTP_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(OTP_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git" "/build/" "/build-" "/\\\\.cache/")
