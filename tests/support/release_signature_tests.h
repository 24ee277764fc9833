// Tests of the release signature check, shared by both backends' test
// programs (each includes this header once): a fixed ECDSA P-256 key and a
// signature made with "openssl dgst -sha256 -sign", so that the system's own
// cryptography (libcrypto, CNG) is checked against what the README's release
// step produces.
#pragma once

#include <gtest/gtest.h>

#include "core/executable_format.h"
#include "platform/update_system.h"
#include "support/temp_dir.h"

namespace mivra::testing {

inline const char* const kReleaseKey =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEB1s6FDzEmqMNS3iODS4nJulsmFoF8uGsAC+/"
    "UbNJ1SoYmW4cI9NvN94dC8VJg8wv6KW4gJonoorrU9r7ZhYTBA==";
inline const char* const kSignedText = "A build of Mivra, signed for the tests.\n";
inline const char* const kSignature =
    "MEUCIQDUIjPuI5QygQ9V8SSrRZvR0ieUGOcUA+5puSiR3tt+4AIgVkZ2YrkhG/1dNE+XVuUEVb6VClPcLbyUAeGi3cjOhdw=";
// Another P-256 public key: the curve's generator as its point.
inline const char* const kOtherKey =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEaxfR8uEsQkf4vOblY6RA8ncDfYEt6zOg9KE5RdiYwpZP40Li/"
    "hp/m47n60p8D54WK84zV2sxXs7LtkBoN79R9Q==";

TEST(ReleaseSignature, CheckedByTheSystemsCryptography) {
    TempDir dir;
    const auto file = dir.path() / "mivra.new";
    writeFile(file, kSignedText);
    const std::string key = *DecodeBase64(kReleaseKey), other = *DecodeBase64(kOtherKey);
    const std::string signature = *DecodeBase64(kSignature);

    Status good = platform::VerifyReleaseSignature(key, file, signature);
    EXPECT_TRUE(good.ok()) << good.error().text;

    std::string flipped = signature;
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    struct Case {
        const char* what;
        std::string key, signature;
    };
    const std::vector<Case> bad = {
        {"another key", other, signature},
        {"a changed signature", key, flipped},
        {"no signature", key, ""},
        {"text for a signature", key, "not a signature at all"},
    };
    for (const Case& c : bad) {
        Status s = platform::VerifyReleaseSignature(c.key, file, c.signature);
        EXPECT_FALSE(s.ok()) << c.what;
    }
    writeFile(file, std::string(kSignedText) + "tampered");
    EXPECT_FALSE(platform::VerifyReleaseSignature(key, file, signature).ok()) << "a changed file";
    EXPECT_FALSE(platform::VerifyReleaseSignature(key, dir.path() / "missing", signature).ok());
}

}  // namespace mivra::testing
