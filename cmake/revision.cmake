# PENVORA_REVISION: the short git revision of the source tree, "unknown" outside a checkout. Computed
# once per configure run; the module's own Windows build includes it too.
include_guard(GLOBAL)
find_package(Git QUIET)
set(PENVORA_REVISION unknown)
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short HEAD
        WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/..
        OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE revisionResult ERROR_QUIET)
    if(revisionResult EQUAL 0 AND NOT revision STREQUAL "")
        set(PENVORA_REVISION ${revision})
    endif()
    unset(revision)
    unset(revisionResult)
endif()
