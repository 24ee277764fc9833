// The real system behind the self-update: the update server's address, the
// HTTPS client, the checks of a downloaded build and the restart helper's
// process steps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/update.h"

namespace mivra::platform {

// Made once in main and handed to the application.
UpdateSystem NativeUpdateSystem();

// Waits without a time limit for the process to end; one that has already
// gone is success.
Status WaitForProcessExit(uint32_t pid);

// The helper: hidden, detached from this program's session, its folder as
// the working folder.
Status StartDetached(const std::filesystem::path& program, const std::vector<std::string>& args);
// The new build: no arguments, its folder as the working folder.
Status StartProgram(const std::filesystem::path& program);

// The detached ECDSA P-256 / SHA-256 signature (DER, as "openssl dgst
// -sha256 -sign" writes it) of the file under the public key (DER
// SubjectPublicKeyInfo), checked by the system's own cryptography.
Status VerifyReleaseSignature(std::string_view publicKeyDer, const std::filesystem::path& file,
                              std::string_view signature);

}  // namespace mivra::platform
