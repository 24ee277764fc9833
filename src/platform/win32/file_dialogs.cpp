/*
 * Runs the common Open and Save dialogs of comdlg32. A request holds an OPENFILENAMEW together
 * with the buffer, title, default extension and filter list it points into, so it is built on the
 * heap and must live until the dialog returns. Each dialog call builds a request, shows the dialog
 * on the calling thread and reads the chosen path back as UTF-8, or gives an empty string.
 */
#include <algorithm>

#include "platform/win32/win32_backend.h"

namespace mivra::platform::win32 {

namespace {

// Counted in wchar_t units with the terminator included, so a chosen path has at most 1023. A
// longer one makes the dialog call fail, which reads as no choice.
constexpr DWORD kFileBufferUnits = 1024;

// The Win32 calls would cut such text at its zero, so a title, name or extension holding one is
// left out altogether.
bool holdsZero(const std::string& text) { return text.find('\0') != std::string::npos; }

// Pairs of zero-terminated label and pattern, with the list closed by one more zero: {"PNG
// images", "*.png"} gives "PNG images\0*.png\0\0".
std::vector<wchar_t> filterList(const std::vector<FileFilter>& filters) {
    std::vector<wchar_t> out;
    for (const FileFilter& f : filters) {
        for (const std::string* s : {&f.label, &f.pattern}) {
            const std::wstring w = toUtf16(*s);
            out.insert(out.end(), w.begin(), w.end());
            out.push_back(L'\0');
        }
    }
    out.push_back(L'\0');
    return out;
}

std::unique_ptr<fileDialogRequest> newRequest(const std::string& title, const std::string& defaultName,
                                              const std::string& defaultExtension,
                                              const std::vector<FileFilter>& filters, DWORD flags) {
    auto r = std::make_unique<fileDialogRequest>();
    r->file.assign(kFileBufferUnits, L'\0');
    if (!defaultName.empty() && !holdsZero(defaultName)) {
        const std::wstring name = toUtf16(defaultName);
        // With its terminating zero, at most the whole buffer.
        const size_t n = std::min<size_t>(name.size(), kFileBufferUnits - 1);
        std::copy_n(name.begin(), n, r->file.begin());
    }
    r->ofn.lStructSize = sizeof(OPENFILENAMEW);
    r->ofn.lpstrFile = r->file.data();
    r->ofn.nMaxFile = kFileBufferUnits;
    r->ofn.Flags = flags;
    if (!title.empty() && !holdsZero(title)) {
        r->title = toUtf16(title);
        r->ofn.lpstrTitle = r->title.c_str();
    }
    if (!defaultExtension.empty() && !holdsZero(defaultExtension)) {
        r->defExt = toUtf16(defaultExtension);
        r->ofn.lpstrDefExt = r->defExt.c_str();
    }
    if (!filters.empty()) {
        r->filter = filterList(filters);
        r->ofn.lpstrFilter = r->filter.data();
    }
    return r;
}

// Reads up to the first zero, which ends the one path the dialog wrote.
std::string chosen(const fileDialogRequest& r) {
    const auto end = std::find(r.file.begin(), r.file.end(), L'\0');
    return toUtf8(std::wstring_view(r.file.data(), static_cast<size_t>(end - r.file.begin())));
}

// No owner window: the dialogs leave the results and settings windows
// usable and run their own modal loop on the calling thread.
class ComdlgFileDialogs : public FileDialogs {
public:
    std::string SaveFileDialog(const std::string& title, const std::string& defaultName,
                               const std::string& defaultExtension, const std::vector<FileFilter>& filters) override {
        auto r = saveDialogRequest(title, defaultName, defaultExtension, filters);
        // FALSE, whether from a cancel or a failure, gives the empty string.
        return GetSaveFileNameW(&r->ofn) ? chosen(*r) : std::string();
    }
    std::string OpenFileDialog(const std::string& title, const std::vector<FileFilter>& filters) override {
        auto r = openDialogRequest(title, filters);
        return GetOpenFileNameW(&r->ofn) ? chosen(*r) : std::string();
    }
};

}  // namespace

std::unique_ptr<fileDialogRequest> saveDialogRequest(const std::string& title, const std::string& defaultName,
                                                     const std::string& defaultExtension,
                                                     const std::vector<FileFilter>& filters) {
    // Asks before overwriting an existing file, and OFN_NOCHANGEDIR keeps the dialog from changing
    // the process's current directory.
    return newRequest(title, defaultName, defaultExtension, filters,
                      OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_EXPLORER);
}

std::unique_ptr<fileDialogRequest> openDialogRequest(const std::string& title, const std::vector<FileFilter>& filters) {
    // Accepts only an existing file, with no preset name or extension.
    return newRequest(title, "", "", filters, OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_EXPLORER);
}

std::unique_ptr<FileDialogs> newFileDialogs() { return std::make_unique<ComdlgFileDialogs>(); }

}  // namespace mivra::platform::win32
