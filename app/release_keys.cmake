# Turns a list of release keys (ID=FILE;...) into a C++ source that builds them into the updater.
# Each key is checked here, so that a wrong value stops the configuration with its reason instead
# of producing an updater that refuses every release, or worse, accepts them unverified.

# Writes `output` defining lumen::BuiltInReleaseKeys() (app/release_keys.h) for the keys in
# `spec`; relative files are taken from `base`. An empty spec builds no key in.
function(lumen_release_keys_source spec base output)
  set(entries "")
  set(seen_ids "")
  foreach(item IN LISTS spec)
    if(NOT item MATCHES "^([^=]*)=(.+)$")
      message(FATAL_ERROR "LUMEN_RELEASE_KEYS: '${item}' is not ID=FILE")
    endif()
    set(id "${CMAKE_MATCH_1}")
    set(file "${CMAKE_MATCH_2}")
    string(LENGTH "${id}" id_length)
    if(NOT id MATCHES "^[a-z0-9][a-z0-9._-]*$" OR id_length GREATER 32)
      message(FATAL_ERROR "LUMEN_RELEASE_KEYS: the key id '${id}' must be 1 to 32 characters of "
                          "a-z 0-9 . _ -, starting with a letter or digit")
    endif()
    if(id IN_LIST seen_ids)
      message(FATAL_ERROR "LUMEN_RELEASE_KEYS: the key id '${id}' is given twice")
    endif()
    list(APPEND seen_ids "${id}")
    if(NOT IS_ABSOLUTE "${file}")
      set(file "${base}/${file}")
    endif()
    if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
      message(FATAL_ERROR "LUMEN_RELEASE_KEYS: the key file '${file}' of '${id}' does not exist")
    endif()
    file(READ "${file}" pem)
    # Exactly one public key in its armour and nothing else: a private key given by mistake must
    # never end up inside a program that is handed out.
    if(NOT pem MATCHES "^-----BEGIN PUBLIC KEY-----\r?\n[A-Za-z0-9+/=\r\n]+-----END PUBLIC KEY-----\r?\n?$")
      message(FATAL_ERROR "LUMEN_RELEASE_KEYS: '${file}' of '${id}' is not one PEM public key "
                          "(-----BEGIN PUBLIC KEY-----, as `openssl pkey -pubout` writes it)")
    endif()
    # The updater refuses a key of another curve or type at run time, which would make it refuse
    # every release; better said now. Without the openssl program the run-time check remains.
    find_program(LUMEN_OPENSSL_PROGRAM openssl)
    if(LUMEN_OPENSSL_PROGRAM)
      execute_process(COMMAND ${LUMEN_OPENSSL_PROGRAM} pkey -pubin -in "${file}" -noout -text
                      OUTPUT_VARIABLE key_text ERROR_QUIET RESULT_VARIABLE key_result)
      if(NOT key_result EQUAL 0 OR NOT key_text MATCHES "ASN1 OID: prime256v1")
        message(FATAL_ERROR "LUMEN_RELEASE_KEYS: '${file}' of '${id}' is not a P-256 "
                            "(prime256v1) public key")
      endif()
    endif()
    string(APPEND entries "      {\"${id}\", R\"lumenkey(${pem})lumenkey\"},\n")
    if(NOT CMAKE_SCRIPT_MODE_FILE)
      # A key file that changes reconfigures the build, so the program never keeps an old key.
      set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    endif()
  endforeach()
  if(entries STREQUAL "")
    set(body "  return {};\n")
  else()
    set(body "  static const TBuiltInReleaseKey keys[] = {\n${entries}  };\n  return keys;\n")
  endif()
  file(CONFIGURE OUTPUT "${output}" CONTENT
"// The release keys this updater was configured with (generated; edit LUMEN_RELEASE_KEYS instead).
#include \"app/release_keys.h\"

namespace lumen {

std::span<const TBuiltInReleaseKey> BuiltInReleaseKeys() {
@body@}

}  // namespace lumen
" @ONLY)
endfunction()
