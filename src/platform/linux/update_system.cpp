/*
 * Provides the Linux pieces of the update system: waiting for a process to end, starting programs
 * detached from this one, and checking a download's ECDSA P-256 signature over SHA-256 with
 * OpenSSL. NativeUpdateSystem gathers these into an UpdateSystem, together with the build's update
 * address and release key. A signature check is installed only when the build supplies a non-empty
 * key.
 */
#include "platform/update_system.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "core/executable_format.h"
#include "core/utf8_path.h"
#include "core/version.h"
#include "platform/http_client.h"
#include "platform/process.h"

// posix_spawn is handed this process's environment, so the spawned program inherits it.
extern char** environ;

namespace mivra::platform {

// Set by the build (MIVRA_UPDATE_URL, MIVRA_RELEASE_KEY: the base64 of the
// release key's DER SubjectPublicKeyInfo, empty without one).
#if !defined(MIVRA_UPDATE_URL) || !defined(MIVRA_RELEASE_KEY)
#error "the build defines MIVRA_UPDATE_URL and MIVRA_RELEASE_KEY"
#endif

namespace {

#ifndef SYS_pidfd_open
// Used only when the system headers do not define the constant.
constexpr long SYS_pidfd_open = 434;
#endif

// The message is the call's name and strerror's text, for example "kill: No such process".
Error systemError(const char* call, int code) { return Error{std::string(call) + ": " + std::strerror(code)}; }

// Without pidfds (kernels before 5.3) the process is asked after at intervals.
Status pollForExit(pid_t pid) {
    while (kill(pid, 0) == 0 || errno == EPERM) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (errno == ESRCH) return {};
    return systemError("kill", errno);
}

struct SpawnAttr {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnAttr() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnAttr() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

// A new session of its own, so that the end of this program's session or
// process group does not take it along; no terminal, no inherited streams.
Status spawnDetached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    SpawnAttr s;
    sigset_t none;
    sigemptyset(&none);
    // The child would otherwise inherit the calling thread's blocked signals;
    // POSIX_SPAWN_SETSIGMASK applies this empty set instead.
    posix_spawnattr_setsigmask(&s.attr, &none);
    posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    const std::string folder = program.parent_path().string();
    // The child starts in the program's own folder; a bare file name has no folder, and the child
    // keeps the current one.
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&s.actions, folder.c_str());
    for (int fd : {0, 1, 2}) {
        // Standard input is read from /dev/null, and output and errors are written there.
        posix_spawn_file_actions_addopen(&s.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    std::vector<std::string> argv = {program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    // posix_spawn takes non-const char pointers; the strings in argv outlive the call.
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn reports failure in its return value, not errno, and uses the path as given, with
    // no PATH search.
    const int rc = posix_spawn(&pid, argv[0].c_str(), &s.actions, &s.attr, cargv.data(), environ);
    if (rc != 0) return systemError("posix_spawn", rc);
    return {};
}

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct DigestFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

Status WaitForProcessExit(uint32_t pid) {
    // Above pid_t's range no process can exist.
    if (pid > 0x7fffffffu) return {};
    // A pidfd becomes readable once its process has exited.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0) {
        // A process that is gone, or a pid the call does not accept, counts as already ended.
        if (errno == ESRCH || errno == EINVAL) return {};
        if (errno == ENOSYS) return pollForExit(static_cast<pid_t>(pid));
        return systemError("pidfd_open", errno);
    }
    pollfd p{fd, POLLIN, 0};
    int rc;
    // An infinite timeout blocks until exit; a signal only restarts the wait.
    while ((rc = poll(&p, 1, -1)) < 0 && errno == EINTR) {
    }
    // Saved before close, which could change errno.
    const int err = errno;
    close(fd);
    if (rc < 0) return systemError("poll", err);
    return {};
}

Status StartDetached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    return spawnDetached(program, args);
}

Status StartProgram(const std::filesystem::path& program) { return spawnDetached(program, {}); }

Status VerifyReleaseSignature(std::string_view publicKeyDer, const std::filesystem::path& file,
                              std::string_view signature) {
    // A key of another type or curve is refused before OpenSSL parses it.
    if (!P256PointFromPublicKeyInfo(publicKeyDer)) return Error{"release key is not an ECDSA P-256 key"};
    const auto* der = reinterpret_cast<const unsigned char*>(publicKeyDer.data());
    std::unique_ptr<EVP_PKEY, KeyFree> key(d2i_PUBKEY(nullptr, &der, static_cast<long>(publicKeyDer.size())));
    if (!key) return Error{"release key unreadable"};
    std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        return Error{"EVP_DigestVerifyInit failed"};
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return Error{"cannot open the download"};
    // The file is read in 64 KiB pieces rather than all at once.
    std::string buffer(64 * 1024, '\0');
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read is short and ends the loop, yet gcount still counts its bytes: a 100 KiB
        // file is verified as 64 KiB and then 36 KiB.
        const auto n = static_cast<size_t>(in.gcount());
        if (n && EVP_DigestVerifyUpdate(ctx.get(), buffer.data(), n) != 1)
            return Error{"EVP_DigestVerifyUpdate failed"};
    }
    // bad() separates a read error from the normal end of the file.
    if (in.bad()) return Error{"cannot read the download"};
    const int ok =
        EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size());
    if (ok != 1) return Error{"bad signature"};
    return {};
}

UpdateSystem NativeUpdateSystem() {
    UpdateSystem s;
    // The package's build has no update address (not even the environment's).
    s.packaged = PackageBuild();
    // A packaged build leaves baseUrl empty.
    if (!s.packaged) s.baseUrl = UpdateBaseUrl(MIVRA_UPDATE_URL);
    // /proc/self/exe: the kernel has already resolved symbolic links.
    s.currentExe = ExecutablePath;
    s.httpGet = HttpGetWithOptions;
    s.executableKind = ExecutableKind::Elf64X86;
    // The configuration has checked the key; a build with one never goes
    // without the check, even should the key not decode.
    if (constexpr std::string_view key = MIVRA_RELEASE_KEY; !key.empty()) {
        // A key that does not decode becomes empty DER. With no key to parse, verification then
        // reports an error instead of being skipped.
        s.verifySignature = [der = DecodeBase64(key).value_or("")](const std::filesystem::path& file,
                                                                   const std::string& signature) {
            return VerifyReleaseSignature(der, file, signature);
        };
    }
    s.waitForExit = WaitForProcessExit;
    s.startDetached = StartDetached;
    s.startProgram = StartProgram;
    // Converted to uint32_t to match WaitForProcessExit's parameter.
    s.currentPid = [] { return static_cast<uint32_t>(getpid()); };
    return s;
}

}  // namespace mivra::platform
