# The memory that the start times of listed processes take under churn: many
# short processes while process lists are made, beside a control that makes
# none. Run: cmake --build build --target bench_listed_starts
if(TARGET vyr_engine_core)
  add_executable(listed_starts_bench ${CMAKE_CURRENT_LIST_DIR}/listed_starts.cpp)
  target_link_libraries(listed_starts_bench PRIVATE vyr_engine_core)
  add_custom_target(bench_listed_starts
    COMMAND listed_starts_bench
    DEPENDS listed_starts_bench
    USES_TERMINAL)
endif()
