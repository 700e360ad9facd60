# Prints the presets of a CMakePresets.json one per line, for the shell tests:
#   configure <name> <binaryDir>
#   build <name> <configurePreset>
#   workflow <name> <type>:<name> ...
# Usage: cmake -DPRESETS=<file> -P presets.cmake
file(READ "${PRESETS}" json)

function(print_presets kind key)
  string(JSON count ERROR_VARIABLE missing LENGTH "${json}" ${kind}Presets)
  if(missing)
    return()
  endif()
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${json}" ${kind}Presets ${i} name)
    string(JSON value ERROR_VARIABLE none GET "${json}" ${kind}Presets ${i} ${key})
    message("${kind} ${name} ${value}")
  endforeach()
endfunction()

print_presets(configure binaryDir)
print_presets(build configurePreset)

string(JSON count ERROR_VARIABLE missing LENGTH "${json}" workflowPresets)
if(NOT missing)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${json}" workflowPresets ${i} name)
    string(JSON steps LENGTH "${json}" workflowPresets ${i} steps)
    set(line "workflow ${name}")
    math(EXPR last_step "${steps} - 1")
    foreach(s RANGE ${last_step})
      string(JSON type GET "${json}" workflowPresets ${i} steps ${s} type)
      string(JSON step GET "${json}" workflowPresets ${i} steps ${s} name)
      string(APPEND line " ${type}:${step}")
    endforeach()
    message("${line}")
  endforeach()
endif()
