# The desktop program: application object, document, main frame, looks, single-instance
# lock. Included by app/CMakeLists.txt.
add_library(ordwyn_frame STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/ordwyn_app.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/ordwyn_doc.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/main_frame.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/customize_dialog.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/looks.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/lock_keys.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/single_instance.cpp)
set_target_properties(ordwyn_frame PROPERTIES AUTOMOC ON)
target_include_directories(ordwyn_frame PUBLIC ${PROJECT_SOURCE_DIR})
find_package(X11 REQUIRED)
target_link_libraries(ordwyn_frame PUBLIC ordwyn_ui ordwyn_shell ordwyn_res Qt6::Widgets
                      PRIVATE X11::X11)
ordwyn_warnings(ordwyn_frame)

add_executable(ordwyn-writer ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(ordwyn-writer PRIVATE ordwyn_frame)
ordwyn_warnings(ordwyn-writer)

# The desktop entry's icon, drawn by the artwork exporter at build time.
set(ORDWYN_ICON_DIR ${CMAKE_CURRENT_BINARY_DIR}/icons)
add_custom_command(
    OUTPUT ${ORDWYN_ICON_DIR}/ordwyn-writer.png
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ORDWYN_ICON_DIR}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:ordwyn_res_export> ${ORDWYN_ICON_DIR}
    DEPENDS ordwyn_res_export
    COMMENT "Drawing the application icon")
add_custom_target(ordwyn_desktop_icon ALL DEPENDS ${ORDWYN_ICON_DIR}/ordwyn-writer.png)

include(GNUInstallDirs)
# ordwyn-repair installs itself (cli/).
install(TARGETS ordwyn-writer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/ordwyn-writer.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ORDWYN_ICON_DIR}/ordwyn-writer.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
