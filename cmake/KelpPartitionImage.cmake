# kelp_add_partition_image(<target>
#     CSV <file> SIZE <size> OUTPUT <file>
#     [VERSION 1|2] [INPUTKEY <keys.bin>] [WORKING_DIRECTORY <dir>] [ALL])
#
# Adds a custom target that makes a partition image from a CSV file at build
# time with kelp_partition_gen (`generate`, or `encrypt --inputkey` when
# INPUTKEY is given). The generator runs in WORKING_DIRECTORY, the directory
# the CSV's "file" rows are relative to (default: the CSV file's directory).
# The image is remade when the CSV file, the keys file or any file the CSV's
# rows read changes: kelp_partition_tool derives those from the CSV into a
# depfile. Relative CSV and INPUTKEY paths are taken from the current source
# directory, a relative OUTPUT from the current binary directory; OUTPUT must
# end in .bin.
#
# Any file name works, with Make and Ninja alike: the rule names the CSV
# file, the keys file and the files the rows read by symbolic links in a
# directory of the target's own (Make, Ninja and CMake's depfile reader each
# misread some characters), and an OUTPUT whose name holds anything but
# letters, digits, blanks and "_ . / + , @ ~ -" is made beside a stamp file
# that stands for it in the rule (such an image is remade when its inputs
# change, not when it is deleted).
include_guard(GLOBAL)

function(_kelp_tool_executable name out_var)
  if(TARGET kelp::${name})
    set(${out_var} "$<TARGET_FILE:kelp::${name}>" PARENT_SCOPE)
  elseif(TARGET ${name})
    set(${out_var} "$<TARGET_FILE:${name}>" PARENT_SCOPE)
  else()
    message(FATAL_ERROR "kelp_add_partition_image: the ${name} executable is not available "
                        "(install kelp with its tools, or build it with KELP_BUILD_TOOLS on)")
  endif()
endfunction()

# A path as one element of a list: its semicolons escaped.
function(_kelp_list_element path out_var)
  string(REPLACE ";" "\\;" escaped "${path}")
  set(${out_var} "${escaped}" PARENT_SCOPE)
endfunction()

function(kelp_add_partition_image target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ALL" "CSV;SIZE;OUTPUT;VERSION;INPUTKEY;WORKING_DIRECTORY"
                        "")
  foreach(required CSV SIZE OUTPUT)
    if(NOT DEFINED arg_${required})
      message(FATAL_ERROR "kelp_add_partition_image(${target}): ${required} is required")
    endif()
  endforeach()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kelp_add_partition_image(${target}): unknown arguments: "
                        "${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT DEFINED arg_VERSION)
    set(arg_VERSION 2)
  elseif(NOT arg_VERSION MATCHES "^[12]$")
    message(FATAL_ERROR "kelp_add_partition_image(${target}): VERSION must be 1 or 2")
  endif()

  cmake_path(ABSOLUTE_PATH arg_CSV BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
             NORMALIZE OUTPUT_VARIABLE csv)
  cmake_path(ABSOLUTE_PATH arg_OUTPUT BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
             NORMALIZE OUTPUT_VARIABLE output)
  if(NOT output MATCHES "\\.bin$")
    message(FATAL_ERROR "kelp_add_partition_image(${target}): OUTPUT must end in .bin")
  endif()
  if(DEFINED arg_WORKING_DIRECTORY)
    cmake_path(ABSOLUTE_PATH arg_WORKING_DIRECTORY BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
               NORMALIZE OUTPUT_VARIABLE working_directory)
  else()
    cmake_path(GET csv PARENT_PATH working_directory)
  endif()

  # The target's own directory: the links the rule names the inputs by, the
  # depfile, and the stamp when there is one.
  set(own "${CMAKE_CURRENT_BINARY_DIR}/kelp_partition_images/${target}")
  file(MAKE_DIRECTORY "${own}")
  file(CREATE_LINK "${csv}" "${own}/csv" SYMBOLIC)
  set(inputs "${own}/csv")
  if(output MATCHES "^[A-Za-z0-9_./+,@~ -]+$")
    set(made "${output}")
    set(stamp_command "")
  else()
    set(made "${own}/image.stamp")
    set(stamp_command COMMAND "${CMAKE_COMMAND}" -E touch "${made}")
  endif()

  _kelp_tool_executable(kelp_partition_gen generator)
  _kelp_tool_executable(kelp_partition_tool tool)
  _kelp_list_element("${csv}" csv_element)
  _kelp_list_element("${output}" output_element)
  set(generate generate "${csv_element}" "${output_element}" "${arg_SIZE}" --version
               "${arg_VERSION}")
  if(DEFINED arg_INPUTKEY)
    cmake_path(ABSOLUTE_PATH arg_INPUTKEY BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
               NORMALIZE OUTPUT_VARIABLE inputkey)
    file(CREATE_LINK "${inputkey}" "${own}/keys" SYMBOLIC)
    list(APPEND inputs "${own}/keys")
    _kelp_list_element("${inputkey}" inputkey_element)
    set(generate encrypt "${csv_element}" "${output_element}" "${arg_SIZE}" --version
                 "${arg_VERSION}" --inputkey "${inputkey_element}")
  endif()

  add_custom_command(OUTPUT "${made}"
    COMMAND "${tool}" deps "${csv}" --target "${made}" -o "${own}/image.d" --link-dir
            "${own}/links"
    COMMAND "${generator}" ${generate}
    ${stamp_command}
    DEPENDS ${inputs} "${generator}" "${tool}"
    DEPFILE "${own}/image.d"
    WORKING_DIRECTORY "${working_directory}"
    COMMENT "Generating partition image ${arg_OUTPUT}"
    VERBATIM)
  if(arg_ALL)
    add_custom_target(${target} ALL DEPENDS "${made}")
  else()
    add_custom_target(${target} DEPENDS "${made}")
  endif()
  set_target_properties(${target} PROPERTIES KELP_PARTITION_IMAGE "${output}")
endfunction()
