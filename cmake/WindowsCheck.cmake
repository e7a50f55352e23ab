# The Windows check: with the mingw-w64 toolchain, compile every source whose libraries exist for
# Windows here, and link a console test of the OS layer. Qt, KF5, cmark-gfm, libcurl, ICU, libzip,
# cairo and pango have no mingw build in Debian, so the folders that need them are left out.
set(QUILLET_SRC ${CMAKE_SOURCE_DIR}/src)

# Header-only libraries from the host, made visible one folder each: adding /usr/include itself
# would put glibc's headers in front of mingw's.
set(QUILLET_WIN_INCLUDE ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${QUILLET_WIN_INCLUDE})
foreach(lib boost nlohmann spdlog fmt re2)
  if(EXISTS /usr/include/${lib} AND NOT EXISTS ${QUILLET_WIN_INCLUDE}/${lib})
    file(CREATE_LINK /usr/include/${lib} ${QUILLET_WIN_INCLUDE}/${lib} SYMBOLIC)
  endif()
endforeach()

# Folders under src/core that need a library without a Windows build here (see above; net and update: libcurl).
set(QUILLET_WIN_SKIPPED_CORE_FOLDERS render main_loop import update net)

file(GLOB QUILLET_WIN_SOURCES CONFIGURE_DEPENDS
  ${QUILLET_SRC}/common/*.cpp ${QUILLET_SRC}/platform/*.cpp ${QUILLET_SRC}/platform/win32/*.cpp)
# The native-messaging host is a small program of its own: its parts join the library, its entry
# becomes gemini_quillet_nmh.exe.
file(GLOB nmh_sources CONFIGURE_DEPENDS ${QUILLET_SRC}/nmh/*.cpp)
list(FILTER nmh_sources EXCLUDE REGEX ".*/main\\.cpp$")
list(APPEND QUILLET_WIN_SOURCES ${nmh_sources})
file(GLOB core_folders LIST_DIRECTORIES true ${QUILLET_SRC}/core/*)
foreach(folder ${core_folders})
  get_filename_component(name ${folder} NAME)
  if(IS_DIRECTORY ${folder} AND NOT name IN_LIST QUILLET_WIN_SKIPPED_CORE_FOLDERS)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.cpp)
    list(APPEND QUILLET_WIN_SOURCES ${sources})
  endif()
endforeach()

add_library(quillet_win_core STATIC ${QUILLET_WIN_SOURCES})
target_include_directories(quillet_win_core PUBLIC ${QUILLET_SRC} ${QUILLET_WIN_INCLUDE})
target_compile_definitions(quillet_win_core PUBLIC
  _WIN32_WINNT=0x0A00 UNICODE _UNICODE
  FMT_HEADER_ONLY BOOST_ASIO_NO_DEPRECATED QT_NO_KEYWORDS)
# -Wrestrict: GCC 12 reports a false overlap inside libstdc++'s string concatenation at -O2.
target_compile_options(quillet_win_core PRIVATE -Wall -Wextra -Wno-restrict)
target_link_libraries(quillet_win_core PUBLIC shell32 ws2_32 mswsock bcrypt user32 dwmapi)

# A console test of the OS layer; it prints "N passed, N failed" and runs under wine when present.
add_executable(platform_console_test ${CMAKE_SOURCE_DIR}/tests/windows/platform_console_test.cpp)
target_link_libraries(platform_console_test PRIVATE quillet_win_core)
target_link_options(platform_console_test PRIVATE -static)

add_executable(gemini_quillet_nmh ${QUILLET_SRC}/nmh/main.cpp)
target_link_libraries(gemini_quillet_nmh PRIVATE quillet_win_core)
target_link_options(gemini_quillet_nmh PRIVATE -static)
