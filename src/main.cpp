#include <memory>

#include "app/startup.h"
#include "core/ffmpeg.h"
#include "platform/backend.h"
#include "platform/ffmpeg_system.h"
#include "platform/file_replace.h"
#include "platform/process.h"
#include "platform/secret_store.h"
#include "platform/update_system.h"

int main(int argc, char** argv) {
    auto args = mivra::platform::ProgramArguments(argc, argv);
    if (auto helper = mivra::platform::RunHelperMode(args)) return *helper;
    mivra::RecordingServices services;
    services.update = std::make_shared<const mivra::UpdateSystem>(mivra::platform::NativeUpdateSystem());
    auto backend = mivra::platform::NativeBackend();
    services.startProcess = mivra::platform::StartProcess;
    services.ffmpeg = std::make_shared<mivra::FFmpegProvider>(mivra::platform::NativeFFmpegSystem(backend->Folders()));
    services.replaceFile = mivra::platform::ReplaceFileAtomically;
    services.httpSend = mivra::platform::HttpSend;
    services.secrets = mivra::platform::NativeSecretStore();
    return mivra::RunMain(*backend, args, std::move(services));
}
