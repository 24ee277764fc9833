// Autostart through an XDG autostart entry: the session starts every valid
// desktop entry of the user's autostart folder at logon.
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/autostart_entry.h"
#include "core/utf8_path.h"
#include "platform/linux/linux_backend.h"

namespace mivra::platform::linux_backend {

namespace fs = std::filesystem;

namespace {

// The entry path is optional. Without a configuration folder, SetAutostart reports an error and
// IsAutostartEnabled reports false, and no file is touched.
class XdgAutostart final : public Autostart {
public:
    // The entry goes to <configDir>/autostart/Mivra.desktop. The executable lookup is only stored
    // here and called when an entry is written, so its failure shows up from SetAutostart(true).
    XdgAutostart(std::optional<fs::path> configDir, ExecutableLookup executable) : executable_(std::move(executable)) {
        if (configDir) entry_ = *configDir / "autostart" / "Mivra.desktop";
    }

    Status SetAutostart(bool enabled) override {
        if (!entry_) return Error{"configuration folder unknown"};
        return enabled ? write() : remove();
    }

    // Enabled only when the file exists, can be opened and its whole content passes
    // isValidAutostartEntry. A file with other content counts as disabled.
    bool IsAutostartEnabled() override {
        if (!entry_) return false;
        std::ifstream in(*entry_, std::ios::binary);
        if (!in) return false;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return isValidAutostartEntry(text);
    }

private:
    Status write() {
        auto executable = executable_();
        if (!executable) return executable.error();
        std::error_code ec;
        // Unlike the registry key of the Windows build, the folder is often
        // missing on a fresh account.
        fs::create_directories(entry_->parent_path(), ec);
        if (ec) return Error{"create autostart folder failed"};
        std::ofstream out(*entry_, std::ios::binary | std::ios::trunc);
        out << autostartDesktopEntry(pathToUtf8(*executable));
        // Closing before the check makes a failed final flush show in the stream state, so a
        // partly written entry is reported.
        out.close();
        if (!out) return Error{"write autostart entry failed"};
        return {};
    }

    Status remove() {
        std::error_code ec;
        fs::remove(*entry_, ec);  // a missing file is no error
        if (ec) return Error{"remove autostart entry failed"};
        return {};
    }

    std::optional<fs::path> entry_;
    ExecutableLookup executable_;
};

}  // namespace

// readlink fills the buffer completely when the path may have been cut. The buffer then doubles
// and the read is repeated: a 5000-byte path returns 4096, the buffer grows to 8192, and the next
// read returns 5000. readlink adds no terminating zero, so the string is built from the returned
// length.
Result<fs::path> currentExecutable() {
    std::vector<char> buffer(4096);
    while (true) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return Error{"readlink /proc/self/exe failed"};
        if (static_cast<size_t>(n) < buffer.size()) return fs::path(std::string(buffer.data(), static_cast<size_t>(n)));
        buffer.resize(buffer.size() * 2);
    }
}

std::unique_ptr<Autostart> newXdgAutostart(std::optional<fs::path> configDir, ExecutableLookup executable) {
    return std::make_unique<XdgAutostart>(std::move(configDir), std::move(executable));
}

}  // namespace mivra::platform::linux_backend
