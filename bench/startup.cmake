# Start-up timing: bare Qt programs that open one window and end after its first
# frame (empty, one line of text, or the first screen's kinds of content), the
# baselines for Quorvix run with QUORVIX_EXIT_AFTER_FIRST_FRAME.
add_executable(bare_window_baseline ${CMAKE_CURRENT_LIST_DIR}/bare_window_baseline.cpp)
target_link_libraries(bare_window_baseline PRIVATE Qt6::Widgets)
target_compile_definitions(bare_window_baseline PRIVATE
  QUORVIX_APP_ICON="${CMAKE_SOURCE_DIR}/assets/icons/Icon-mac-128.png"
  QUORVIX_ICON_FONT="/usr/share/fonts/truetype/materialdesignicons-webfont/materialdesignicons-webfont.ttf")
configure_file(${CMAKE_CURRENT_LIST_DIR}/startup_bench.sh ${CMAKE_BINARY_DIR}/bin/startup_bench.sh COPYONLY)
