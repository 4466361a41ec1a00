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

# The other tests that hold a copy at a gate.
foreach(gated overlap_test kill_test program_file_swap_test)
  if(TARGET ${gated})
    add_dependencies(${gated} fault_gate veltmora)
    target_compile_definitions(${gated} PRIVATE FAULT_GATE_LIBRARY="$<TARGET_FILE:fault_gate>")
  endif()
endforeach()
