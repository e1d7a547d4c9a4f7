# What cmake --install puts on a Linux desktop: the program, its .desktop entry, its icons.
# The desktop file and the icons are named after the application identifier, the name desktops
# match a running program's windows and notification items by.
include(GNUInstallDirs)

set(THUDWICK_DESKTOP_ID com.thudwick.desktop)

if(TARGET thudwick)
  install(TARGETS thudwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(THUDWICK_INSTALL_STAGE ${PROJECT_BINARY_DIR}/install-stage)
# Version is that of the desktop entry specification the entry follows: 1.4, the newest that
# Debian 12's desktop-file-validate knows (the entry uses nothing that came later).
file(CONFIGURE OUTPUT ${THUDWICK_INSTALL_STAGE}/${THUDWICK_DESKTOP_ID}.desktop CONTENT
"[Desktop Entry]
Type=Application
Version=1.4
Name=Thudwick
Comment=Answers a knock on the laptop with a sound
Exec=thudwick
Icon=${THUDWICK_DESKTOP_ID}
Terminal=false
Categories=Utility;
StartupNotify=false
")
install(FILES ${THUDWICK_INSTALL_STAGE}/${THUDWICK_DESKTOP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The theme icons are the images of the program's icon file, one per size, and the large
# icon.png beside them.
set(THUDWICK_THEME_ICONS ${THUDWICK_INSTALL_STAGE}/hicolor)
if(THUDWICK_ICON_FILE)
  add_custom_command(OUTPUT ${THUDWICK_INSTALL_STAGE}/hicolor.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${THUDWICK_THEME_ICONS}
    COMMAND thudwick_pack_assets ico-images ${THUDWICK_ICON_FILE} ${THUDWICK_THEME_ICONS}
      ${THUDWICK_DESKTOP_ID}
    COMMAND ${CMAKE_COMMAND} -E touch ${THUDWICK_INSTALL_STAGE}/hicolor.stamp
    DEPENDS thudwick_pack_assets ${THUDWICK_ICON_FILE}
    COMMENT "Extracting the theme icons from icon.ico"
    VERBATIM)
  add_custom_target(thudwick_theme_icons ALL DEPENDS ${THUDWICK_INSTALL_STAGE}/hicolor.stamp)
  install(DIRECTORY ${THUDWICK_THEME_ICONS}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor
    FILES_MATCHING PATTERN "*.png")
endif()

file(GLOB THUDWICK_LARGE_ICON CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/app/icons/icon.png)
if(THUDWICK_LARGE_ICON)
  # The size is in the PNG header: width and height, big-endian, at bytes 16 to 23.
  file(READ ${THUDWICK_LARGE_ICON} header OFFSET 16 LIMIT 8 HEX)
  string(SUBSTRING ${header} 0 8 width_hex)
  string(SUBSTRING ${header} 8 8 height_hex)
  math(EXPR width "0x${width_hex}")
  math(EXPR height "0x${height_hex}")
  install(FILES ${THUDWICK_LARGE_ICON}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${width}x${height}/apps
    RENAME ${THUDWICK_DESKTOP_ID}.png)
endif()

# cmake --install into a fresh folder, then the layout is checked.
if(THUDWICK_TESTS)
  add_test(NAME InstallLayout COMMAND ${CMAKE_COMMAND}
    -DBUILD_DIR=${PROJECT_BINARY_DIR}
    -DPREFIX=${PROJECT_BINARY_DIR}/install-test
    -DDESKTOP_ID=${THUDWICK_DESKTOP_ID}
    -DICON_FILE=${THUDWICK_ICON_FILE}
    -DLARGE_ICON=${THUDWICK_LARGE_ICON}
    -DPROGRAM=$<IF:$<TARGET_EXISTS:thudwick>,thudwick,>
    -P ${PROJECT_SOURCE_DIR}/tests/unit/context/check_install.cmake)
  set_tests_properties(InstallLayout PROPERTIES LABELS install)
endif()
