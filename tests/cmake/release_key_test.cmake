# The configuration's check of the release key (cmake/ReleaseKey.cmake), run
# as "cmake -DSOURCE_DIR=<repo> -DWORK_DIR=<folder> -P release_key_test.cmake"
# (or "-DKEY=<file>" to check one file): each key file of the table below is
# checked in a cmake of its own, since a refused key ends the configuration.
if(DEFINED KEY)
  include("${SOURCE_DIR}/cmake/ReleaseKey.cmake")
  mivra_release_key("${KEY}" base64)
  message("accepted ${base64}")
  return()
endif()

set(p256 "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEB1s6FDzEmqMNS3iODS4nJulsmFoF8uGsAC+/UbNJ1SoYmW4cI9NvN94dC8VJg8wv6KW4gJonoorrU9r7ZhYTBA==")
# The same key with one byte of its point changed: off the curve.
set(off_curve "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEB1s6FDzEmqMNS3iODS4nJulsmFoF8uGsAC+/UbNJ1SoYmW4cI9NvN94dC8VJg8wvAKW4gJonoorrU9r7ZhYTBA==")
set(p384 "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEPEVS1pAUTXLinPrnVlfp4KuyqNzmVjAgbbh85JfPs/NbFDbe2HsONsMkwkD969m6uvYCIaKAPlB2WB5G/L0tL9E+phcIvlcmpa8csB2wYyn/5xbgrJO7qH++vKir16mh")
set(rsa "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDWwkv2MSPSgSPEIR9GqmFD9He3touEf60AuffPe4OtNzf22/w6FIm47qcRP0K5O66LiOngNrXVizPxfgJ0Cq3yVHLjpCQftaev1SLGMhL5qQR5ro5qel03mfK1PdkwmkxVZcM3X0cdw458GdAb+vF1bO9S3lBR9YYDCnx3darXuwIDAQAB")
set(ed25519 "MCowBQYDK2VwAyEAXgM9TdIPn0+iOw8M3b2B0pyQr5LhD0DEQvZMz7jUpRU=")

# In lines of 64 characters, as OpenSSL writes them.
function(pem file body)
  set(lines "")
  string(LENGTH "${body}" length)
  foreach(at RANGE 0 ${length} 64)
    if(at LESS length)
      string(SUBSTRING "${body}" ${at} 64 line)
      string(APPEND lines "${line}\n")
    endif()
  endforeach()
  file(WRITE "${WORK_DIR}/${file}" "-----BEGIN PUBLIC KEY-----\n${lines}-----END PUBLIC KEY-----\n")
endfunction()
file(MAKE_DIRECTORY "${WORK_DIR}")
pem(p256.pem "${p256}")
pem(off-curve.pem "${off_curve}")
pem(p384.pem "${p384}")
pem(rsa.pem "${rsa}")
pem(ed25519.pem "${ed25519}")
pem(not-base64.pem "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE*this is not base64 at all, though it sits in the armour*xx==")
file(WRITE "${WORK_DIR}/private.pem" "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIA==\n-----END EC PRIVATE KEY-----\n")
file(WRITE "${WORK_DIR}/empty.pem" "")

# file | what the check must print ("accepted <base64>" or its error)
set(cases
  "p256.pem|accepted ${p256}"
  "off-curve.pem|is not a valid ECDSA P-256 public key"
  "p384.pem|is not an ECDSA P-256 public key"
  "rsa.pem|is not an ECDSA P-256 public key"
  "ed25519.pem|is not an ECDSA P-256 public key"
  "not-base64.pem|is not an ECDSA P-256 public key"
  "private.pem|holds no PEM public key"
  "empty.pem|holds no PEM public key"
  "missing.pem|no such file")
set(failures "")
foreach(case IN LISTS cases)
  string(FIND "${case}" "|" bar)
  string(SUBSTRING "${case}" 0 ${bar} file)
  math(EXPR from "${bar} + 1")
  string(SUBSTRING "${case}" ${from} -1 expected)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${SOURCE_DIR} -DKEY=${WORK_DIR}/${file}
                          -P "${CMAKE_CURRENT_LIST_FILE}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # cmake wraps its messages: compared with one space for any run of white space.
  string(REGEX REPLACE "[ \t\r\n]+" " " said "${out}${err}")
  string(FIND "${said}" "${expected}" found)
  if(expected MATCHES "^accepted")
    set(ok_rc 0)
  else()
    set(ok_rc 1)
  endif()
  if(rc EQUAL 0)
    set(got_rc 0)
  else()
    set(got_rc 1)
  endif()
  if(found EQUAL -1 OR NOT got_rc EQUAL ok_rc)
    string(APPEND failures "${file}: expected \"${expected}\" (exit ${ok_rc}), got exit ${rc}:\n${said}\n")
  elseif(NOT ok_rc EQUAL 0 AND NOT said MATCHES "MIVRA_RELEASE_KEY: ")
    string(APPEND failures "${file}: the message does not name MIVRA_RELEASE_KEY:\n${said}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
list(LENGTH cases count)
message("all ${count} release keys checked as expected")
