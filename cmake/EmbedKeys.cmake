# cmake -DKEYS=FILE -DOUT=FILE.cpp -P EmbedKeys.cmake
# Writes the source that builds the public keys of FILE (lines "korvane-ed25519 HEX NAME",
# blank lines and '#' comments allowed) into a program; no KEYS: a program without keys.
# A line that is not a key stops the build.
set(text "")
if(KEYS)
  if(NOT EXISTS "${KEYS}")
    message(FATAL_ERROR "trusted keys file not found: ${KEYS}")
  endif()
  file(STRINGS "${KEYS}" lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    set(hex "")
    if(line MATCHES "^korvane-ed25519[ \t]+([0-9a-fA-F]+)([ \t].*)?$")
      set(hex "${CMAKE_MATCH_1}")
    endif()
    string(LENGTH "${hex}" digits)
    if(NOT digits EQUAL 64)
      message(FATAL_ERROR "${KEYS}:${number}: not a public key (korvane-ed25519 and 64 hex digits)")
    endif()
    string(APPEND text "korvane-ed25519 ${hex}\\n")
  endforeach()
  if(text STREQUAL "")
    message(FATAL_ERROR "${KEYS} holds no public key")
  endif()
endif()
file(CONFIGURE OUTPUT "${OUT}" CONTENT "// Generated from the trusted keys file at build time.
#include \"app/TrustedKeys.h\"

extern const char kTrustedKeyText[] = \"${text}\";
")
