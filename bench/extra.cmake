# The floor of the scan benchmark: only the unavoidable work per message file.
add_executable(scan_floor ${CMAKE_CURRENT_SOURCE_DIR}/scan_floor.cpp)
target_compile_definitions(scan_bench PRIVATE SCAN_FLOOR_EXE="$<TARGET_FILE:scan_floor>")
