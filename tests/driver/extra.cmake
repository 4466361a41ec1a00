if(TARGET settings_tool_test)
  target_compile_definitions(settings_tool_test PRIVATE VELTMORA_VERSION="${PROJECT_VERSION}")
endif()

# The other tests that hold a copy at a gate.
foreach(gated overlap_test kill_test program_file_swap_test)
  if(TARGET ${gated})
    add_dependencies(${gated} fault_gate veltmora)
    target_compile_definitions(${gated} PRIVATE FAULT_GATE_LIBRARY="$<TARGET_FILE:fault_gate>")
  endif()
endforeach()
