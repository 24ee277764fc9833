// The Secret Service through libsecret's synchronous calls, which run their
// own D-Bus exchange and need no main loop of the caller's.
#include "platform/secret_store.h"

#include <libsecret/secret.h>

namespace mivra::platform {

namespace {

// Secrets of this program are told apart by one attribute, their name.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.mivra.Secret",
        SECRET_SCHEMA_NONE,
        {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    return &s;
}

// The error's text is the store's own message, which never holds the secret.
Error storeError(GError* error) {
    std::string text = "no credential store";
    if (error) {
        if (error->domain != G_DBUS_ERROR && error->domain != G_IO_ERROR) text = error->message;
        g_error_free(error);
    }
    return Error{text};
}

class LibsecretStore : public SecretStore {
public:
    bool Available() override {
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        if (!service) {
            if (error) g_error_free(error);
            return false;
        }
        g_object_unref(service);
        return true;
    }

    Result<std::string> Read(std::string_view name) override {
        const std::string key(name);
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "name", key.c_str(), nullptr);
        if (error) return storeError(error);
        if (!secret) return Error{"not found"};
        std::string out = secret;
        secret_password_free(secret);
        return out;
    }

    Status Write(std::string_view name, std::string_view secret) override {
        const std::string key(name), value(secret), label = "Mivra: " + key;
        GError* error = nullptr;
        if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                        &error, "name", key.c_str(), nullptr)) {
            return storeError(error);
        }
        return {};
    }

    Status Remove(std::string_view name) override {
        const std::string key(name);
        GError* error = nullptr;
        secret_password_clear_sync(schema(), nullptr, &error, "name", key.c_str(), nullptr);
        if (error) return storeError(error);
        return {};
    }
};

}  // namespace

std::unique_ptr<SecretStore> NativeSecretStore() { return std::make_unique<LibsecretStore>(); }

}  // namespace mivra::platform
