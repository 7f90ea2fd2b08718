# Sanitizers for every target of ours, e.g. -DQUENBRIX_SANITIZE=address,undefined
# (CI builds the tests once more this way, in a build folder of its own).
set(QUENBRIX_SANITIZE "" CACHE STRING "Comma-separated -fsanitize= list for all targets")
if(QUENBRIX_SANITIZE)
    add_compile_options(-fsanitize=${QUENBRIX_SANITIZE} -fno-omit-frame-pointer
                        -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${QUENBRIX_SANITIZE})
endif()

option(QUENBRIX_WERROR "Treat warnings as errors (CI turns this on)" OFF)

# Every target of ours compiles with the same strict warnings, under gcc and clang
# alike. Shadowed names and silent narrowing or sign changes hide real faults in
# sizes and counts, so a conversion that is meant says so with a static_cast.
# Third-party headers come in as SYSTEM includes and stay quiet.
function(quenbrix_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                           -Wsign-conversion $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>)
    if(QUENBRIX_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
