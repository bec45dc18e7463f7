# What `cmake --install` puts where, and the Debian package CPack makes of it.
include(GNUInstallDirs)

install(TARGETS quib quibd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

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
    list(APPEND manual_pages ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz)
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${manual_pages})
install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(completions ${CMAKE_CURRENT_SOURCE_DIR}/packaging/completions)
install(FILES ${completions}/quib.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME quib)
install(FILES ${completions}/quibd.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME quibd)
install(FILES ${completions}/_quib ${completions}/_quibd
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${completions}/quib.fish ${completions}/quibd.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# The service: a systemd unit and its options. The unit goes below the
# prefix's lib/ for a package (/usr/lib/systemd/system, merged /usr).
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/quibd.service
        DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/quibd.default
        DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default RENAME quibd)

set(CPACK_PACKAGE_NAME quib)
set(CPACK_PACKAGE_VENDOR "quib")
set(CPACK_PACKAGE_CONTACT "quib developers <quib@velk.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "terminal notes tool and its self-hostable notes service")
set(CPACK_PACKAGE_DESCRIPTION "quib captures notes from a shell into a notes service and manages
them: one-liners, piped text, notes written in $EDITOR, listing, editing and
removing by ID prefix. quibd is that service, self-hosted: on SQLite for one
machine, or on PostgreSQL for several instances, with a browser page where
people sign in and make tokens.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON) # the libraries' packages, from dpkg-shlibdeps
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-utils, postgresql")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# /etc/default/quibd is the administrator's: upgrades keep their changes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/conffiles)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/conffiles "/etc/default/quibd\n")
include(CPack)
