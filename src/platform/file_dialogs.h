// The system's modal dialogs for choosing a file to save or to open.
#pragma once

#include <string>
#include <vector>

namespace mivra::platform {

// One entry of a dialog's type list: its label ("PNG (*.png)") and its
// patterns ("*.png", several separated by ';').
struct FileFilter {
    std::string label;
    std::string pattern;
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // Both are callable from any thread and return once the user has chosen:
    // the chosen path, or the empty text when the user cancelled.
    virtual std::string SaveFileDialog(const std::string& title, const std::string& defaultName,
                                       const std::string& defaultExtension, const std::vector<FileFilter>& filters) = 0;
    virtual std::string OpenFileDialog(const std::string& title, const std::vector<FileFilter>& filters) = 0;
};

}  // namespace mivra::platform
