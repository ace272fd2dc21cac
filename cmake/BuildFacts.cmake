# Writes the source of the build facts: the commit and state of the source tree, the time of the
# build, the platform and target, and the versions of the libraries the build found. Run as a
# script at every build:
#   cmake -DSOURCE_DIR=<tree> -DOUTPUT=<file.cpp> -DPLATFORM=<text> -DARCHITECTURE=<text>
#         -DCOMPONENTS=<name=version;...> -P BuildFacts.cmake
# The file is written anew, with a new build time, only when what it records changes (a commit, a
# change to the tree, another target), so a build of an unchanged tree rebuilds and relinks nothing.

set(describe "unknown")
set(commit "unknown")
set(dirty false)
set(tree_state "")

find_program(MB_GIT git)
if(MB_GIT)
  # No optional locks: the facts are read while the developer may be committing.
  set(git ${MB_GIT} --no-optional-locks -C ${SOURCE_DIR})
  execute_process(COMMAND ${git} rev-parse --short=8 HEAD
                  OUTPUT_VARIABLE head RESULT_VARIABLE head_failed
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT head_failed AND head MATCHES "^[0-9a-f]+$")
    execute_process(COMMAND ${git} describe --always --dirty --abbrev=8
                    OUTPUT_VARIABLE described RESULT_VARIABLE describe_failed
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT describe_failed AND described)
      set(commit ${head})
      set(describe ${described})
      if(describe MATCHES "-dirty$")
        set(dirty true)
        execute_process(COMMAND ${git} diff HEAD OUTPUT_VARIABLE changes ERROR_QUIET)
        execute_process(COMMAND ${git} status --porcelain OUTPUT_VARIABLE listing ERROR_QUIET)
        string(SHA1 tree_state "${changes}${listing}")
      endif()
    endif()
  endif()
endif()

set(key "${describe} ${tree_state} ${PLATFORM} ${ARCHITECTURE} ${COMPONENTS}")
string(SHA1 key "${key}")
if(EXISTS ${OUTPUT})
  file(STRINGS ${OUTPUT} first_line LIMIT_COUNT 1)
  if(first_line STREQUAL "// facts ${key}")
    return()
  endif()
endif()

string(TIMESTAMP stamp "%Y%m%d%H%M%S" UTC)

function(c_text out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

c_text(describe_c "${describe}")
c_text(commit_c "${commit}")
c_text(platform_c "${PLATFORM}")
c_text(architecture_c "${ARCHITECTURE}")
set(rows "")
foreach(entry IN LISTS COMPONENTS)
  string(FIND "${entry}" "=" split)
  string(SUBSTRING "${entry}" 0 ${split} name)
  math(EXPR after "${split} + 1")
  string(SUBSTRING "${entry}" ${after} -1 version)
  c_text(name_c "${name}")
  c_text(version_c "${version}")
  string(APPEND rows "        { ${name_c}, ${version_c} },\n")
endforeach()

file(WRITE ${OUTPUT}.part
"// facts ${key}
// Written by cmake/BuildFacts.cmake at build time; do not edit.
#include \"appkit/BuildFacts.h\"

namespace brightloom::appkit
{
namespace
{
constexpr BuildFacts::Library libraries[] = {
${rows}};
} // namespace

const BuildFacts& buildFacts() noexcept
{
    static const BuildFacts facts { ${describe_c}, ${commit_c}, ${dirty}, ${stamp}LL, ${platform_c}, ${architecture_c},
                                    libraries, sizeof (libraries) / sizeof (libraries[0]) };
    return facts;
}
} // namespace brightloom::appkit
")
file(RENAME ${OUTPUT}.part ${OUTPUT})
