// The Credential Manager: one generic credential a secret, named
// "Mivra/<name>", kept for the user on this machine (not roamed). Its blob
// holds the secret's UTF-8 bytes.
#include "platform/secret_store.h"

#include "platform/win32/win32_backend.h"
// After <windows.h>, which it needs.
#include <wincred.h>

#include <cstdio>

namespace mivra::platform {

namespace {

// Every secret lives under the prefix, so the name "token" becomes the target "Mivra/token".
std::wstring targetName(std::string_view name) { return win32::toUtf16("Mivra/" + std::string(name)); }

Error credError(const char* call, DWORD code) {
    // The missing-session code gets its own message because Available treats it as the store being
    // absent. Other codes are reported with the call's name, cut to fit the buffer.
    if (code == ERROR_NO_SUCH_LOGON_SESSION) return Error{"no credential store"};
    char text[96];
    std::snprintf(text, sizeof text, "%s failed: %lu", call, static_cast<unsigned long>(code));
    return Error{text};
}

class CredentialManagerStore : public SecretStore {
public:
    // A session without credentials (a service's, some remote ones) answers
    // every call with ERROR_NO_SUCH_LOGON_SESSION.
    bool Available() override {
        PCREDENTIALW cred = nullptr;
        const std::wstring target = targetName("probe");
        if (CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
            CredFree(cred);
            return true;
        }
        // A successful read shows a working store, and so does a failure such as ERROR_NOT_FOUND
        // for the probe name. Only the missing-session code means there is none.
        return GetLastError() != ERROR_NO_SUCH_LOGON_SESSION;
    }

    Result<std::string> Read(std::string_view name) override {
        PCREDENTIALW cred = nullptr;
        const std::wstring target = targetName(name);
        if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
            const DWORD code = GetLastError();
            if (code == ERROR_NOT_FOUND) return Error{"not found"};
            return credError("CredReadW", code);
        }
        // The blob is taken as raw bytes of the given size, so embedded zero bytes survive. It is
        // then wiped before the API's copy is freed.
        std::string secret(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
        SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
        CredFree(cred);
        return secret;
    }

    Status Write(std::string_view name, std::string_view secret) override {
        // The blob may hold at most CRED_MAX_CREDENTIAL_BLOB_SIZE bytes.
        if (secret.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) return Error{"secret too long"};
        std::wstring target = targetName(name);
        std::wstring user = L"Mivra";
        // This copy is writable because CredentialBlob takes a non-const pointer. It is wiped
        // after the call, whether or not the call succeeded.
        std::string blob(secret);
        CREDENTIALW cred{};
        cred.Type = CRED_TYPE_GENERIC;
        cred.TargetName = target.data();
        cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
        cred.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
        cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
        cred.UserName = user.data();
        const bool ok = CredWriteW(&cred, 0);
        // The error code is read right after CredWriteW, before the wipe, so no call in between
        // can change it.
        const DWORD code = GetLastError();
        SecureZeroMemory(blob.data(), blob.size());
        if (!ok) return credError("CredWriteW", code);
        return {};
    }

    Status Remove(std::string_view name) override {
        const std::wstring target = targetName(name);
        if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
            const DWORD code = GetLastError();
            // Removing a name that was never stored counts as success, so removal can be repeated.
            if (code == ERROR_NOT_FOUND) return {};
            return credError("CredDeleteW", code);
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<SecretStore> NativeSecretStore() { return std::make_unique<CredentialManagerStore>(); }

}  // namespace mivra::platform
