# The fault tests preload a small library into copies of the program that
# holds it at a chosen point (before opening a file, before a write).
add_library(fault_gate SHARED ${CMAKE_CURRENT_SOURCE_DIR}/driver/fault_gate.cpp)
# Not instrumented: it is loaded ahead of the sanitizers' run time.
target_compile_options(fault_gate PRIVATE -fno-sanitize=all)
target_link_options(fault_gate PRIVATE -fno-sanitize=all)
target_link_libraries(fault_gate PRIVATE ${CMAKE_DL_LIBS})
if(TARGET faults_test)
  add_dependencies(faults_test fault_gate veltmora)
  target_compile_definitions(faults_test PRIVATE FAULT_GATE_LIBRARY="$<TARGET_FILE:fault_gate>")
endif()
# The shared helper for held copies (support/gated_run.cpp) names the gate too.
target_compile_definitions(test_support PUBLIC FAULT_GATE_LIBRARY_PATH="$<TARGET_FILE:fault_gate>")
add_dependencies(test_support fault_gate veltmora)
