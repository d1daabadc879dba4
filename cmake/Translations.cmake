# The window's texts in every language: a folder of JSON files, one per
# language tag (en.json, de.json, pt-BR.json, zh-Hans.json, ...), becomes a
# C++ source with the table Translations reads.
#
# en.json is the reference: its keys, in its order, are the texts there are.
# Every other file must give every one of them, as a non-empty string, and
# nothing else; anything short of that stops the build naming the file and
# the key, so no language ships with a text missing.
#
# include() it and call updater_write_translations(DIR OUTPUT), or run it as
# a script at build time:
#   cmake -DTRANSLATIONS_DIR=dir -DOUTPUT=Translations.cpp -P Translations.cmake

cmake_minimum_required(VERSION 3.22)
set(_UPDATER_TRANSLATIONS_DIR "${CMAKE_CURRENT_LIST_DIR}")

# Reads one file into out_var as JSON text; stops on anything but an object.
function(_updater_read_translation file out_var)
  file(READ "${file}" _json)
  string(JSON _type ERROR_VARIABLE _error TYPE "${_json}")
  if(_error OR NOT _type STREQUAL "OBJECT")
    message(FATAL_ERROR "${file}: not a JSON object of texts (${_error})")
  endif()
  set(${out_var} "${_json}" PARENT_SCOPE)
endfunction()

function(updater_write_translations dir output)
  set(_reference "${dir}/en.json")
  if(NOT EXISTS "${_reference}")
    message(FATAL_ERROR "${dir}: en.json, the reference texts, is missing")
  endif()
  _updater_read_translation("${_reference}" _en)
  string(JSON _count LENGTH "${_en}")
  if(_count EQUAL 0)
    message(FATAL_ERROR "${_reference}: no texts")
  endif()
  math(EXPR _last "${_count} - 1")
  set(_keys "")
  foreach(_i RANGE ${_last})
    string(JSON _key MEMBER "${_en}" ${_i})
    list(APPEND _keys "${_key}")
  endforeach()

  file(GLOB _files "${dir}/*.json")
  list(SORT _files)
  set(_rows "")
  set(_languages 0)
  foreach(_file IN LISTS _files)
    get_filename_component(_tag "${_file}" NAME_WE)
    # A tag as the lookup writes it: language, then script or region.
    if(NOT _tag MATCHES "^[a-z][a-z][a-z]?(-[A-Z][a-z][a-z][a-z])?(-[A-Z][A-Z])?$")
      message(FATAL_ERROR "${_file}: the file name is not a language tag such as de, pt-BR or zh-Hans")
    endif()
    _updater_read_translation("${_file}" _json)
    string(JSON _members LENGTH "${_json}")
    if(_members GREATER 0)
      math(EXPR _last_member "${_members} - 1")
      foreach(_i RANGE ${_last_member})
        string(JSON _member MEMBER "${_json}" ${_i})
        if(NOT _member IN_LIST _keys)
          message(FATAL_ERROR "${_file}: \"${_member}\" is no text of en.json (misspelt?)")
        endif()
      endforeach()
    endif()
    set(_texts "")
    foreach(_key IN LISTS _keys)
      string(JSON _type ERROR_VARIABLE _error TYPE "${_json}" "${_key}")
      if(_error)
        message(FATAL_ERROR "${_file}: the text \"${_key}\" is missing")
      endif()
      if(NOT _type STREQUAL "STRING")
        message(FATAL_ERROR "${_file}: the text \"${_key}\" is not a string")
      endif()
      string(JSON _text GET "${_json}" "${_key}")
      if(_text STREQUAL "")
        message(FATAL_ERROR "${_file}: the text \"${_key}\" is empty")
      endif()
      if(_text MATCHES "\\)updater_text\"")
        message(FATAL_ERROR "${_file}: the text \"${_key}\" holds the generated source's quote mark")
      endif()
      string(APPEND _texts "      R\"updater_text(${_text})updater_text\",\n")
    endforeach()
    string(APPEND _rows "  {\"${_tag}\",\n    {\n${_texts}    }},\n")
    math(EXPR _languages "${_languages} + 1")
  endforeach()

  set(_key_lines "")
  foreach(_key IN LISTS _keys)
    string(APPEND _key_lines "    \"${_key}\",\n")
  endforeach()
  set(UPDATER_TRANSLATION_KEY_COUNT ${_count})
  set(UPDATER_TRANSLATION_KEYS "${_key_lines}")
  set(UPDATER_TRANSLATION_LANGUAGE_COUNT ${_languages})
  set(UPDATER_TRANSLATION_ROWS "${_rows}")
  configure_file("${_UPDATER_TRANSLATIONS_DIR}/Translations.cpp.in" "${output}" @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  updater_write_translations("${TRANSLATIONS_DIR}" "${OUTPUT}")
endif()
