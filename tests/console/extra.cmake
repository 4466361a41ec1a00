# The console exerciser that the tmux tests run on a real terminal.
add_executable(console_exerciser ${CMAKE_CURRENT_SOURCE_DIR}/console/console_exerciser.cpp)
target_link_libraries(console_exerciser PRIVATE console platform)
if(TARGET terminal_tmux_test)
  add_dependencies(terminal_tmux_test console_exerciser)
  target_compile_definitions(terminal_tmux_test PRIVATE
    CONSOLE_EXERCISER_EXE="$<TARGET_FILE:console_exerciser>")
endif()
