# The release keys compiled into the updater: a keys file (one base64
# Ed25519 public key per line, blank lines and lines starting with "#"
# ignored) becomes a C++ source defining ReleaseSignature::compiledKeys().
#
# include() it and call updater_write_release_keys(KEYS_FILE OUTPUT), or run
# it as a script at build time:
#   cmake -DKEYS_FILE=keys.txt -DOUTPUT=ReleaseKeys.cpp -P ReleaseKeys.cmake
# An empty KEYS_FILE compiles no key in: signatures are then not checked.
# A line that is not a key stops the build with the file and line named.

set(_UPDATER_RELEASE_KEYS_DIR "${CMAKE_CURRENT_LIST_DIR}")

function(updater_write_release_keys keys_file output)
  set(_lines "")
  if(keys_file)
    if(NOT EXISTS "${keys_file}")
      message(FATAL_ERROR "UPDATER_RELEASE_KEYS names a missing file: ${keys_file}")
    endif()
    file(READ "${keys_file}" _text)
    # Lists take ";" as a separator and brackets as quoting: no key holds
    # either, so mark them and report their line like any other garbage.
    string(REPLACE ";" "<semicolon>" _text "${_text}")
    string(REPLACE "[" "<bracket>" _text "${_text}")
    string(REPLACE "]" "<bracket>" _text "${_text}")
    string(REPLACE "\r" "" _text "${_text}")
    string(REPLACE "\n" ";" _text_lines "${_text}")
    set(_number 0)
    foreach(_line IN LISTS _text_lines)
      math(EXPR _number "${_number} + 1")
      string(STRIP "${_line}" _key)
      if(_key STREQUAL "" OR _key MATCHES "^#")
        continue()
      endif()
      # 32 bytes are 43 base64 characters and one "=", the last character
      # before it one whose two low bits are zero (canonical form).
      string(LENGTH "${_key}" _length)
      if(NOT _length EQUAL 44 OR NOT _key MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
        message(FATAL_ERROR "${keys_file}:${_number}: not an Ed25519 public key (the base64 of 32 bytes, "
                            "one per line, as 'resources-server keygen' prints it)")
      endif()
      string(APPEND _lines "      \"${_key}\",\n")
    endforeach()
  endif()
  set(UPDATER_RELEASE_KEY_LINES "${_lines}")
  configure_file("${_UPDATER_RELEASE_KEYS_DIR}/ReleaseKeys.cpp.in" "${output}" @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  updater_write_release_keys("${KEYS_FILE}" "${OUTPUT}")
endif()
