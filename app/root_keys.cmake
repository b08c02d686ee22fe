# Turns the root keys (ID=FILE;...) and their threshold into a C++ source that builds them into the
# updater. Each value is checked here, so that a wrong one stops the configuration with its reason
# instead of producing an updater that refuses every release, or worse, accepts them unverified.

# Writes `output` defining lumen::BuiltInAnchorText() (app/root_keys.h) for the keys in `spec`, of which
# `threshold` must sign a key set, anchored at key set `keyset_version` and release `min_serial`;
# relative files are taken from `base`. An empty spec builds no key in.
function(lumen_root_keys_source spec threshold keyset_version min_serial base output)
  set(entries "")
  set(seen_ids "")
  foreach(item IN LISTS spec)
    if(NOT item MATCHES "^([^=]*)=(.+)$")
      message(FATAL_ERROR "LUMEN_ROOT_KEYS: '${item}' is not ID=FILE")
    endif()
    set(id "${CMAKE_MATCH_1}")
    set(file "${CMAKE_MATCH_2}")
    string(LENGTH "${id}" id_length)
    if(NOT id MATCHES "^[a-z0-9][a-z0-9._-]*$" OR id_length GREATER 32)
      message(FATAL_ERROR "LUMEN_ROOT_KEYS: the key id '${id}' must be 1 to 32 characters of "
                          "a-z 0-9 . _ -, starting with a letter or digit")
    endif()
    if(id IN_LIST seen_ids)
      message(FATAL_ERROR "LUMEN_ROOT_KEYS: the key id '${id}' is given twice")
    endif()
    list(APPEND seen_ids "${id}")
    if(NOT IS_ABSOLUTE "${file}")
      set(file "${base}/${file}")
    endif()
    if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
      message(FATAL_ERROR "LUMEN_ROOT_KEYS: the key file '${file}' of '${id}' does not exist")
    endif()
    file(READ "${file}" pem)
    # Exactly one public key in its armour and nothing else: a private key given by mistake must
    # never end up inside a program that is handed out.
    if(NOT pem MATCHES "^-----BEGIN PUBLIC KEY-----\r?\n[A-Za-z0-9+/=\r\n]+-----END PUBLIC KEY-----\r?\n?$")
      message(FATAL_ERROR "LUMEN_ROOT_KEYS: '${file}' of '${id}' is not one PEM public key "
                          "(-----BEGIN PUBLIC KEY-----, as `openssl pkey -pubout` writes it)")
    endif()
    # The updater refuses a key of another curve or type at run time, which would make it refuse
    # every release; better said now. Without the openssl program the run-time check remains.
    find_program(LUMEN_OPENSSL_PROGRAM openssl)
    if(LUMEN_OPENSSL_PROGRAM)
      execute_process(COMMAND ${LUMEN_OPENSSL_PROGRAM} pkey -pubin -in "${file}" -noout -text
                      OUTPUT_VARIABLE key_text ERROR_QUIET RESULT_VARIABLE key_result)
      if(NOT key_result EQUAL 0 OR NOT key_text MATCHES "ASN1 OID: prime256v1")
        message(FATAL_ERROR "LUMEN_ROOT_KEYS: '${file}' of '${id}' is not a P-256 "
                            "(prime256v1) public key")
      endif()
    endif()
    # The anchor's key line holds the PEM's base64 DER without its armour and line breaks.
    string(REGEX REPLACE "-----(BEGIN|END) PUBLIC KEY-----|\r|\n" "" der_base64 "${pem}")
    string(APPEND entries "root ${id} ${der_base64}\n")
    if(NOT CMAKE_SCRIPT_MODE_FILE)
      # A key file that changes reconfigures the build, so the program never keeps an old key.
      set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    endif()
  endforeach()
  list(LENGTH seen_ids key_count)
  foreach(number_name IN ITEMS threshold keyset_version min_serial)
    set(number "${${number_name}}")
    string(LENGTH "${number}" number_length)
    if(NOT number MATCHES "^(0|[1-9][0-9]*)$" OR number_length GREATER 18)
      message(FATAL_ERROR "LUMEN_ROOT_KEYS: the ${number_name} '${number}' is not a whole number")
    endif()
  endforeach()
  if(key_count GREATER 0 AND (threshold LESS 1 OR threshold GREATER key_count))
    message(FATAL_ERROR "LUMEN_ROOT_THRESHOLD: ${threshold} is not between 1 and the "
                        "${key_count} root keys given")
  endif()
  if(keyset_version LESS 1)
    message(FATAL_ERROR "LUMEN_ROOT_KEYSET_VERSION: key sets are counted from 1")
  endif()
  if(entries STREQUAL "")
    set(body "  return {};\n")
  else()
    # One string literal, so that the text lies in the program as one run of bytes that a
    # publisher can find and read; see release/trust_anchor.h for its format.
    set(body "  static constexpr char kAnchor[] = R\"lumenanchor(lumen-courier-anchor 1\nroot-threshold ${threshold}\nkeyset ${keyset_version}\nmin-serial ${min_serial}\n${entries})lumenanchor\";\n  return kAnchor;\n")
  endif()
  file(CONFIGURE OUTPUT "${output}" CONTENT
"// The trust this updater was configured with (generated; edit LUMEN_ROOT_KEYS instead).
#include \"app/root_keys.h\"

namespace lumen {

std::string_view BuiltInAnchorText() {
@body@}

}  // namespace lumen
" @ONLY)
endfunction()
