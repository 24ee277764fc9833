/*
 * Supplies the Windows side of self-update: NativeUpdateSystem fills an UpdateSystem with
 * callbacks for starting and waiting on processes, renaming files and checking downloads. A
 * download is checked two ways. VerifyReleaseSignature hashes it with SHA-256 through CNG and
 * verifies an ECDSA P-256 signature against the build's release key. checkSameSigner compares the
 * download's Authenticode signer with that of the running executable.
 */
#include "platform/update_system.h"

#include "platform/win32/win32_backend.h"
// After <windows.h>, which they need.
#include <bcrypt.h>
#include <softpub.h>
#include <wintrust.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "core/executable_format.h"
#include "core/unique_resource.h"
#include "core/version.h"
#include "platform/http_client.h"
#include "platform/process.h"

namespace mivra::platform {

// Set by the build (MIVRA_UPDATE_URL, MIVRA_RELEASE_KEY: the base64 of the
// release key's DER SubjectPublicKeyInfo, empty without one).
#if !defined(MIVRA_UPDATE_URL) || !defined(MIVRA_RELEASE_KEY)
#error "the build defines MIVRA_UPDATE_URL and MIVRA_RELEASE_KEY"
#endif

namespace {

using win32::quoteArgument;
using win32::toUtf16;

// Win32 error codes are printed in decimal, e.g. "OpenProcess failed: 5".
Error callFailed(const char* call, unsigned long code) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed: %lu", call, code);
    return Error{text};
}

Error statusFailed(const char* call, NTSTATUS status) {
    char text[96];
    std::snprintf(text, sizeof text, "%s: 0x%08lx", call, static_cast<unsigned long>(status));
    return Error{text};
}

Status createProcess(const std::filesystem::path& program, const std::vector<std::string>& args, DWORD flags,
                     bool hidden) {
    const std::wstring application = program.wstring();
    // The program's quoted path leads the command line as its first argument. Each argument
    // follows, converted to UTF-16, quoted and separated by single spaces.
    std::wstring commandLine = quoteArgument(application);
    for (const std::string& arg : args) commandLine += L" " + quoteArgument(toUtf16(arg));
    const std::wstring folder = program.parent_path().wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (hidden) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command-line buffer, hence the non-const data(). The child
    // starts in the program's own folder, or in the current one when the path has no folder, and
    // inherits no handles.
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
        return callFailed("CreateProcessW", GetLastError());
    }
    // Nothing here waits on the child, so both handles are closed at once while the process goes
    // on running.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return {};
}

// These deleters define how the UniqueResource wrappers below close each kind of BCrypt handle.
struct CloseAlgorithm {
    void operator()(BCRYPT_ALG_HANDLE h) const { BCryptCloseAlgorithmProvider(h, 0); }
};
struct DestroyKey {
    void operator()(BCRYPT_KEY_HANDLE h) const { BCryptDestroyKey(h); }
};
struct DestroyHash {
    void operator()(BCRYPT_HASH_HANDLE h) const { BCryptDestroyHash(h); }
};
using BcryptAlgorithm = UniqueResource<BCRYPT_ALG_HANDLE, CloseAlgorithm>;
using KeyHandle = UniqueResource<BCRYPT_KEY_HANDLE, DestroyKey>;
using HashHandle = UniqueResource<BCRYPT_HASH_HANDLE, DestroyHash>;

// The provider of the algorithm, or the status that refused it.
Result<BcryptAlgorithm> openAlgorithm(const wchar_t* id) {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (NTSTATUS st = BCryptOpenAlgorithmProvider(&h, id, nullptr, 0); !BCRYPT_SUCCESS(st)) {
        return statusFailed("BCryptOpenAlgorithmProvider", st);
    }
    return BcryptAlgorithm(h);
}

Result<std::string> sha256OfFile(const std::filesystem::path& file) {
    auto alg = openAlgorithm(BCRYPT_SHA256_ALGORITHM);
    if (!alg) return alg.error();
    BCRYPT_HASH_HANDLE created = nullptr;
    if (NTSTATUS st = BCryptCreateHash(alg->get(), &created, nullptr, 0, nullptr, 0, 0); !BCRYPT_SUCCESS(st)) {
        return statusFailed("BCryptCreateHash", st);
    }
    const HashHandle hash(created);
    std::ifstream in(file, std::ios::binary);
    if (!in) return Error{"cannot open the download"};
    // The file is read in 64 KiB chunks, so a 150 KiB file hashes as 64, 64 and 22 KiB. The last
    // short read ends the stream's good state, but gcount still reports its bytes, so they are
    // hashed before the loop stops.
    std::string buffer(64 * 1024, '\0');
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto n = static_cast<ULONG>(in.gcount());
        if (n == 0) continue;
        if (NTSTATUS st = BCryptHashData(hash.get(), reinterpret_cast<PUCHAR>(buffer.data()), n, 0);
            !BCRYPT_SUCCESS(st)) {
            return statusFailed("BCryptHashData", st);
        }
    }
    // Reaching the end sets eof and fail, which is normal; only bad marks a read error.
    if (in.bad()) return Error{"cannot read the download"};
    // The result is the 32 raw digest bytes, not hex text.
    std::string digest(32, '\0');
    if (NTSTATUS st = BCryptFinishHash(hash.get(), reinterpret_cast<PUCHAR>(digest.data()), 32, 0);
        !BCRYPT_SUCCESS(st)) {
        return statusFailed("BCryptFinishHash", st);
    }
    return digest;
}

// Who signed the file (its signing certificate's encoded subject and
// issuer), or an error when it carries no valid Authenticode signature.
Result<std::string> authenticodeSigner(const std::filesystem::path& file) {
    const std::wstring path = file.wstring();
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE as the window means no user interaction, and a return of 0 means the
    // signature is trusted.
    const LONG rc = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    std::string signer;
    if (rc == 0) {
        CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* sgnr = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        if (sgnr && sgnr->csCertChain > 0 && sgnr->pasCertChain[0].pCert) {
            const CERT_INFO* cert = sgnr->pasCertChain[0].pCert->pCertInfo;
            // The signer is the encoded subject, a zero byte, then the encoded issuer;
            // checkSameSigner compares it as a whole.
            signer.assign(reinterpret_cast<const char*>(cert->Subject.pbData), cert->Subject.cbData);
            signer += '\0';
            signer.append(reinterpret_cast<const char*>(cert->Issuer.pbData), cert->Issuer.cbData);
        }
    }
    // The state opened by the verify call is closed whether or not verification succeeded, and
    // before any return.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (rc != 0) return callFailed("WinVerifyTrust", static_cast<unsigned long>(rc));
    if (signer.empty()) return Error{"no signer"};
    return signer;
}

// The running executable with symbolic links and junctions resolved, else
// as the system reports it.
std::filesystem::path resolvedExecutable() {
    const std::filesystem::path exe = ExecutablePath();
    if (exe.empty()) return exe;
    HANDLE file = CreateFileW(exe.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return exe;
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    // When the buffer is too small, the call returns the size needed including the terminator. A
    // 300-character path returns 301, and the second try then gets room for 302.
    if (n >= path.size()) {
        path.resize(n + 1);
        n = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    }
    CloseHandle(file);
    // A zero return is failure, and a size not below the buffer means the second call still lacked
    // room. Both fall back to the path as reported.
    if (n == 0 || n >= path.size()) return exe;
    path.resize(n);
    // "\\?\C:\..." and "\\?\UNC\server\..." back to the ordinary forms.
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

// A signed build is only replaced by one its own publisher signed.
Status checkSameSigner(const std::filesystem::path& download) {
    auto running = authenticodeSigner(ExecutablePath());
    // An unsigned or invalidly signed running build skips the check. Otherwise the download must
    // carry a valid signature with the same signer bytes.
    if (!running) return {};
    auto fresh = authenticodeSigner(download);
    if (!fresh) return fresh.error();
    if (*fresh != *running) return Error{"signed by another publisher"};
    return {};
}

}  // namespace

Status WaitForProcessExit(uint32_t pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) {
        const DWORD code = GetLastError();
        // OpenProcess reports ERROR_INVALID_PARAMETER for a pid with no process, which is taken as
        // the process having already exited.
        if (code == ERROR_INVALID_PARAMETER) return {};  // no such process
        return callFailed("OpenProcess", code);
    }
    const DWORD waited = WaitForSingleObject(process, INFINITE);
    // The error code is saved before CloseHandle, which could replace it.
    const DWORD code = GetLastError();
    CloseHandle(process);
    if (waited == WAIT_FAILED) return callFailed("WaitForSingleObject", code);
    return {};
}

Status StartDetached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // The child gets no console, its own process group and no attachment to this process's
    // console, with its window hidden.
    return createProcess(program, args, CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS, true);
}

Status StartProgram(const std::filesystem::path& program) { return createProcess(program, {}, 0, false); }

Status VerifyReleaseSignature(std::string_view publicKeyDer, const std::filesystem::path& file,
                              std::string_view signature) {
    // The key must yield a point and the signature its raw form before the file is even hashed.
    auto point = P256PointFromPublicKeyInfo(publicKeyDer);
    if (!point) return Error{"release key is not an ECDSA P-256 key"};
    auto raw = P256SignatureToRaw(signature);
    if (!raw) return Error{"bad signature"};
    auto digest = sha256OfFile(file);
    if (!digest) return digest.error();

    auto alg = openAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
    if (!alg) return alg.error();
    // BCRYPT_ECCPUBLIC_BLOB is a header naming the curve and a 32-byte coordinate size, followed
    // by X then Y. The appended point must therefore be 64 bytes for the import to accept it.
    std::string blob(sizeof(BCRYPT_ECCKEY_BLOB), '\0');
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::memcpy(blob.data(), &header, sizeof header);
    blob += *point;
    BCRYPT_KEY_HANDLE imported = nullptr;
    if (NTSTATUS st = BCryptImportKeyPair(alg->get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &imported,
                                          reinterpret_cast<PUCHAR>(blob.data()), static_cast<ULONG>(blob.size()), 0);
        !BCRYPT_SUCCESS(st)) {
        return statusFailed("BCryptImportKeyPair", st);
    }
    const KeyHandle key(imported);
    // The 32-byte digest is checked against the 64-byte raw signature. ECDSA takes no padding
    // info, hence the null. Any failing status is reported only as a bad signature.
    const NTSTATUS st = BCryptVerifySignature(key.get(), nullptr, reinterpret_cast<PUCHAR>(digest->data()), 32,
                                              reinterpret_cast<PUCHAR>(raw->data()), 64, 0);
    if (!BCRYPT_SUCCESS(st)) return Error{"bad signature"};
    return {};
}

UpdateSystem NativeUpdateSystem() {
    UpdateSystem s;
    // The package's build has no update address (not even the environment's).
    s.packaged = PackageBuild();
    // Only an unpackaged build gets a base address; a packaged one keeps UpdateSystem's default.
    if (!s.packaged) s.baseUrl = UpdateBaseUrl(MIVRA_UPDATE_URL);
    s.currentExe = resolvedExecutable;
    s.httpGet = HttpGetWithOptions;
    s.executableKind = ExecutableKind::Pe64X86Gui;
    // The configuration has checked the key; a build with one never goes
    // without the check, even should the key not decode.
    if (constexpr std::string_view key = MIVRA_RELEASE_KEY; !key.empty()) {
        // The key is decoded once, here, and its bytes are captured. A key that fails to decode is
        // captured as an empty string, so verification is still installed and runs on every
        // download.
        s.verifySignature = [der = DecodeBase64(key).value_or("")](const std::filesystem::path& file,
                                                                   const std::string& signature) {
            return VerifyReleaseSignature(der, file, signature);
        };
    }
    s.verifyBuild = checkSameSigner;
    // A virus scanner may still hold the fresh download: tried again briefly.
    s.rename = [](const std::filesystem::path& from, const std::filesystem::path& to) {
        return win32::moveFileRetrying(from.wstring(), to.wstring());
    };
    s.waitForExit = WaitForProcessExit;
    s.startDetached = StartDetached;
    s.startProgram = StartProgram;
    s.currentPid = [] { return static_cast<uint32_t>(GetCurrentProcessId()); };
    return s;
}

}  // namespace mivra::platform
