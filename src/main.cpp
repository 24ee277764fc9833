/*
 * Starts the program. A version request is answered before anything else, and a helper-process
 * start runs its own code instead of the program. Otherwise the platform's update, process,
 * FFmpeg, file-replacement, HTTP and secret-store services are gathered into AppServices and
 * passed with the backend and arguments to RunMain, whose result becomes the exit code.
 */
#include <memory>

#include "app/startup.h"
#include "core/ffmpeg.h"
#include "core/version.h"
#include "platform/backend.h"
#include "platform/ffmpeg_system.h"
#include "platform/file_replace.h"
#include "platform/process.h"
#include "platform/secret_store.h"
#include "platform/update_system.h"

int main(int argc, char** argv) {
    auto args = mivra::platform::ProgramArguments(argc, argv);
    // Printed before anything starts: no instance check, no window, no tray.
    if (mivra::VersionRequested(args))
        return mivra::platform::WriteStandardOutput(mivra::VersionLine(mivra::PackageBuild()) + "\n") ? 0 : 1;
    // A helper start returns its own exit code before any backend is created.
    if (auto helper = mivra::platform::RunHelperMode(args)) return *helper;
    mivra::AppServices services;
    services.update = std::make_shared<const mivra::UpdateSystem>(mivra::platform::NativeUpdateSystem());
    auto backend = mivra::platform::NativeBackend();
    services.startProcess = mivra::platform::StartProcess;
    // The FFmpeg system takes its folders from the backend, so the backend must exist first.
    services.ffmpeg = std::make_shared<mivra::FFmpegProvider>(mivra::platform::NativeFFmpegSystem(backend->Folders()));
    services.replaceFile = mivra::platform::ReplaceFileAtomically;
    services.httpSend = mivra::platform::HttpSend;
    services.secrets = mivra::platform::NativeSecretStore();
    return mivra::RunMain(*backend, args, std::move(services));
}
