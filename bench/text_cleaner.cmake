# The UI text cleaner on long texts: runs of blanks of growing length, with and
# without a parenthesis after them. Run: cmake --build build --target bench_text_cleaner
if(TARGET vyr_desk_guard_module)
  add_custom_target(bench_text_cleaner
    COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${VYR_DIST_DIR} QT_QPA_PLATFORM=offscreen
            ${Python_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/text_cleaner.py
    DEPENDS vyr_desk_guard_module
    USES_TERMINAL)
endif()
