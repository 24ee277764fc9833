// The system's credential store, which keeps the secret token of an upload
// destination out of the settings file: the Secret Service (libsecret) on
// Linux, the Credential Manager on Windows. Callable from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace mivra::platform {

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Whether a store can be reached at all; without one no token can be
    // kept, and a destination that needs one cannot be saved.
    virtual bool Available() = 0;
    // The secret kept under `name`; the error "not found" when there is none,
    // "no credential store" when the store cannot be reached.
    virtual Result<std::string> Read(std::string_view name) = 0;
    // Keeps `secret` under `name`, replacing what was there.
    virtual Status Write(std::string_view name, std::string_view secret) = 0;
    // Forgets the secret under `name`; one that is not there is no error.
    virtual Status Remove(std::string_view name) = 0;
};

// The store of the platform this program was built for.
std::unique_ptr<SecretStore> NativeSecretStore();

}  // namespace mivra::platform
