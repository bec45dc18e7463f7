# What `cmake --install` puts where, and the two Debian packages CPack makes
# of it: quib (the client) and quibd (the service). Each install rule names
# the package it belongs to as its component.
include(GNUInstallDirs)

install(TARGETS quib RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT quib)
install(TARGETS quibd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT quibd)

# Manual pages, with the version and the built-in address filled in, gzipped
# as Debian wants them.
foreach(page quib quibd)
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/man/${page}.1
                   ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1 @ONLY)
    add_custom_command(
        OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz
        COMMAND gzip -9nkf ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1
        DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1
        VERBATIM)
    list(APPEND package_files ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${page})
endforeach()

set(completions ${CMAKE_CURRENT_SOURCE_DIR}/packaging/completions)
foreach(program quib quibd)
    install(FILES ${completions}/${program}.bash
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            RENAME ${program} COMPONENT ${program})
    install(FILES ${completions}/_${program}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT ${program})
    install(FILES ${completions}/${program}.fish
            DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT ${program})
endforeach()

# The service: a systemd unit and its options. The unit goes below the
# prefix's lib/ for a package (/usr/lib/systemd/system, merged /usr).
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/quibd.service
        DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/systemd/system COMPONENT quibd)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/quibd.default
        DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default RENAME quibd COMPONENT quibd)

# The licence in Debian's machine-readable form: its text is LICENSE's,
# after the copyright line, one space in, blank lines as " .".
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE licence_text)
string(REGEX REPLACE "^.*Copyright [^\n]*\n\n" "" licence_text "${licence_text}")
string(STRIP "${licence_text}" licence_text)
string(REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
string(REPLACE "\n" "\n " licence_text " ${licence_text}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright.in
               ${CMAKE_CURRENT_BINARY_DIR}/doc/copyright @ONLY)

# The Debian changelog: its newest entry must be this version, and gives the
# packages' revision ("quib (0.2.0-1) unstable; ..." makes 0.2.0-1).
set(changelog ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(STRINGS ${changelog} newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^quib \\(([^)-]+)-([^)]+)\\) ")
    message(FATAL_ERROR "packaging/changelog does not start with an entry: ${newest}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "packaging/changelog's newest entry is for ${CMAKE_MATCH_1}, "
                        "the project is ${PROJECT_VERSION}: add an entry")
endif()
set(debian_revision ${CMAKE_MATCH_2})
add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.Debian.gz
    COMMAND gzip -9nc ${changelog} > ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.Debian.gz
    DEPENDS ${changelog}
    VERBATIM)
list(APPEND package_files ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.Debian.gz)
foreach(package quib quibd)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/copyright
                  ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.Debian.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${package})
endforeach()
add_custom_target(package_files ALL DEPENDS ${package_files})
# What lintian is told to overlook in each package, with the reasons.
foreach(package quib quibd)
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/lintian-overrides/${package}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${package})
endforeach()

set(CPACK_PACKAGE_VENDOR "quib")
set(CPACK_PACKAGE_CONTACT "quib developers <quib@velk.example>")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL quib quibd)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # quib_<version>-<revision>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_RELEASE ${debian_revision})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON) # each package's libraries, from dpkg-shlibdeps
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_QUIB_PACKAGE_NAME quib)
set(CPACK_DEBIAN_QUIB_DESCRIPTION "terminal companion for a notes service
quib captures notes from a shell into a notes service and manages them:
one-liners, piped text, notes written in $EDITOR, listing, editing and
removing by ID prefix. It speaks HTTP(S) and JSON to the service; quibd is
one to run yourself.")
set(CPACK_DEBIAN_QUIB_PACKAGE_SUGGESTS "xdg-utils")

set(CPACK_DEBIAN_QUIBD_PACKAGE_NAME quibd)
set(CPACK_DEBIAN_QUIBD_DESCRIPTION "self-hostable notes service for quib
quibd keeps the notes quib captures: on SQLite for one machine, or on
PostgreSQL for several instances, with a browser page where people sign in
and make tokens. The package holds a sandboxed systemd unit, not started on
installation; its options are in /etc/default/quibd.")
set(CPACK_DEBIAN_QUIBD_PACKAGE_RECOMMENDS "quib")
set(CPACK_DEBIAN_QUIBD_PACKAGE_SUGGESTS "postgresql")
# The maintainer scripts ask deb-systemd-invoke to restart and stop quibd.
set(CPACK_DEBIAN_QUIBD_PACKAGE_DEPENDS "init-system-helpers (>= 1.54~)")
# /etc/default/quibd is the administrator's: upgrades keep their changes.
set(control ${CMAKE_CURRENT_BINARY_DIR}/debian/quibd)
file(WRITE ${control}/conffiles "/etc/default/quibd\n")
foreach(script postinst prerm postrm)
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/quibd.${script} ${control}/${script}
                   COPYONLY)
    list(APPEND quibd_control ${control}/${script})
endforeach()
set(CPACK_DEBIAN_QUIBD_PACKAGE_CONTROL_EXTRA ${control}/conffiles ${quibd_control})
include(CPack)
