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
if(TARGET settings_tool_test)
  add_dependencies(settings_tool_test veltmora veltmora-settings)
  target_compile_definitions(settings_tool_test PRIVATE VELTMORA_VERSION="${PROJECT_VERSION}")
endif()
