# What `cmake --install` puts in place, and the Debian package CPack makes of it: the two
# programs, their manual pages and the bash completion of ostrane.
include(GNUInstallDirs)

install(TARGETS ostrane ostrane-device RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/ostrane.1 ${PROJECT_SOURCE_DIR}/docs/man/ostrane-device.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/apps/ostrane/completion.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ostrane)

set(CPACK_PACKAGE_NAME ostrane)
set(CPACK_PACKAGE_VENDOR "Ostrane developers")
set(CPACK_PACKAGE_CONTACT "Ostrane developers <ostrane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "load application images into LonWorks devices")
set(CPACK_PACKAGE_DESCRIPTION
    "ostrane loads an application image (NXE file) into a LonWorks device over a LonWorks\n"
    "network (a built-in simulated channel, or LonTalk over IP-852); ostrane-device hosts\n"
    "simulated devices on IP-852 for rehearsals.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The run-time dependencies are those of the linked shared libraries, as dpkg-shlibdeps finds
# them in the built programs, so they follow the build rather than a list kept by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
