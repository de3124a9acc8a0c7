# Builds the reelbay-cli man page from the tool's own help texts, so the two never differ.
# cmake -DCLI=path/to/reelbay-cli -DOUT=reelbay-cli.1 -DVERSION=x.y.z -P make_manpage.cmake

# Text as roff lines shown as written: backslashes escaped, no line read as a request.
function(roff_literal text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND "${CLI}" --help OUTPUT_VARIABLE overview RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${CLI} --help failed: ${status}")
endif()

# The commands: the indented lines between "Commands:" and the next blank line.
string(REGEX MATCH "Commands:\n(([ ]+[^\n]+\n)+)" listing "${overview}")
set(commands "")
string(REPLACE "\n" ";" lines "${CMAKE_MATCH_1}")
foreach(line ${lines})
  if(line MATCHES "^  ([a-z]+) ")
    list(APPEND commands "${CMAKE_MATCH_1}")
  endif()
endforeach()

roff_literal("${overview}" overviewRoff)
set(page ".TH REELBAY-CLI 1 \"\" \"reelbay-cli ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\nreelbay-cli \\- offload takes from a CineStation and inspect .cine files\n")
string(APPEND page ".SH SYNOPSIS\n.B reelbay-cli\n.I COMMAND\n[\\fIOPTIONS\\fR]\n")
string(APPEND page ".SH DESCRIPTION\n.nf\n${overviewRoff}.fi\n.SH COMMANDS\n")
foreach(command ${commands})
  execute_process(COMMAND "${CLI}" ${command} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CLI} ${command} --help failed: ${status}")
  endif()
  roff_literal("${help}" helpRoff)
  string(APPEND page ".SS ${command}\n.nf\n${helpRoff}.fi\n")
endforeach()
string(APPEND page ".SH ENVIRONMENT\n.TP\n.B REELBAY_INTERFACES\n"
                   "Comma-separated interface names the station search is confined to.\n")
file(WRITE "${OUT}" "${page}")
