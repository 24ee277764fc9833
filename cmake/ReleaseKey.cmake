# mivra_release_key(<pem-file> <out-var>)
# Sets <out-var> to the base64 of the release key's DER SubjectPublicKeyInfo,
# read from a PEM public key file. Anything but an ECDSA P-256 public key stops
# the configuration: the program could not check a signature with it, so the
# build would either take unsigned updates or refuse every one.
function(mivra_release_key file out)
  set(how "make one with \"openssl ec -in release-private.pem -pubout -out release-public.pem\"")
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "MIVRA_RELEASE_KEY: no such file: ${file}")
  endif()
  file(READ "${file}" pem)
  if(NOT pem MATCHES "-----BEGIN PUBLIC KEY-----(.*)-----END PUBLIC KEY-----")
    message(FATAL_ERROR "MIVRA_RELEASE_KEY: ${file} holds no PEM public key (\"-----BEGIN PUBLIC KEY-----\"); ${how}")
  endif()
  string(REGEX REPLACE "[ \t\r\n]" "" key "${CMAKE_MATCH_1}")
  # Every uncompressed P-256 key has the same 27 bytes first (id-ecPublicKey,
  # prime256v1, a bit string of 66 bytes, 04), then X and Y of 32 bytes each:
  # 91 bytes, whose base64 is 124 characters ending in one of A, Q, g or w
  # (4 bits of the last byte) and "==".
  set(prefix "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE")
  string(LENGTH "${key}" length)
  string(FIND "${key}" "${prefix}" at)
  if(NOT length EQUAL 124 OR NOT at EQUAL 0 OR NOT key MATCHES "^[A-Za-z0-9+/]+[AQgw]==$")
    message(FATAL_ERROR "MIVRA_RELEASE_KEY: ${file} is not an ECDSA P-256 public key "
                        "(prime256v1, uncompressed); ${how}")
  endif()
  # The point itself must lie on the curve; OpenSSL tells, where it is installed.
  find_program(MIVRA_OPENSSL_PROGRAM openssl)
  if(MIVRA_OPENSSL_PROGRAM)
    execute_process(COMMAND "${MIVRA_OPENSSL_PROGRAM}" pkey -pubin -in "${file}" -pubcheck -noout
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "MIVRA_RELEASE_KEY: ${file} is not a valid ECDSA P-256 public key "
                          "(OpenSSL does not accept its point); ${how}")
    endif()
  endif()
  set(${out} "${key}" PARENT_SCOPE)
endfunction()
