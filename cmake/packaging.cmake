# Install layout of the documentation and shell completion, and the .deb package settings.
include(GNUInstallDirs)

find_program(OTP_GZIP gzip REQUIRED)

# otp_gzip(<source> <target>): the source, gzip-compressed at build time into docs/ of the build
# tree, without name or time stamp so that equal sources give equal packages.
function(otp_gzip source target)
  get_filename_component(name ${source} NAME)
  set(copy ${PROJECT_BINARY_DIR}/docs/${name})
  add_custom_command(OUTPUT ${copy}.gz
                     COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
                     COMMAND ${OTP_GZIP} -9nf ${copy}
                     DEPENDS ${source} VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${copy}.gz)
  add_dependencies(deliverables ${target})
endfunction()

otp_gzip(${PROJECT_SOURCE_DIR}/docs/otp.1 otp_man_page)
otp_gzip(${PROJECT_SOURCE_DIR}/docs/changelog otp_changelog)

install(FILES ${PROJECT_BINARY_DIR}/docs/otp.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completions/otp.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME otp)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/SECURITY.md
              ${PROJECT_SOURCE_DIR}/docs/copyright ${PROJECT_BINARY_DIR}/docs/changelog.gz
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
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libsodium23")
endif()

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git" "/build/" "/build-" "/\\\\.cache/")
