if(TARGET settings_tool_test)
  target_compile_definitions(settings_tool_test PRIVATE VELTMORA_VERSION="${PROJECT_VERSION}")
endif()
