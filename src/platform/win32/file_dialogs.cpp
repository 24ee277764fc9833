#include "platform/win32/win32_backend.h"

namespace mivra::platform::win32 {

namespace {

// Not wired to comdlg32 yet: every dialog is answered as cancelled.
class ComdlgFileDialogs : public FileDialogs {
public:
    std::string SaveFileDialog(const std::string&, const std::string&, const std::string&,
                               const std::vector<FileFilter>&) override {
        return {};
    }
    std::string OpenFileDialog(const std::string&, const std::vector<FileFilter>&) override { return {}; }
};

}  // namespace

std::unique_ptr<FileDialogs> newFileDialogs() { return std::make_unique<ComdlgFileDialogs>(); }

}  // namespace mivra::platform::win32
