#include "platform/linux/linux_backend.h"

namespace mivra::platform::linux_backend {

namespace {

// Not wired to GTK yet: every dialog is answered as cancelled.
class GtkFileDialogs : public FileDialogs {
public:
    std::string SaveFileDialog(const std::string&, const std::string&, const std::string&,
                               const std::vector<FileFilter>&) override {
        return {};
    }
    std::string OpenFileDialog(const std::string&, const std::vector<FileFilter>&) override { return {}; }
};

}  // namespace

std::unique_ptr<FileDialogs> newGtkFileDialogs() { return std::make_unique<GtkFileDialogs>(); }

}  // namespace mivra::platform::linux_backend
