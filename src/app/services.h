// The outside services the features reach FFmpeg, the network and the
// credential store through; tests put fakes in their place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/audio_mux.h"
#include "core/ffmpeg.h"
#include "core/result.h"
#include "core/update.h"
#include "core/video_edit.h"
#include "platform/backend.h"
#include "platform/secret_store.h"

namespace mivra {

// What the features reach outside the program through, beside the backend:
// FFmpeg, the threads of background work, the self-update's system, the
// network and the credential store. Tests put fakes in their place.
struct AppServices {
    // Starts FFmpeg; without one no recording can start.
    platform::ProcessStarter startProcess;
    // Which FFmpeg runs and where it is downloaded from; without one none is
    // found and none can be downloaded. Shared with downloads still running
    // after the App is gone.
    std::shared_ptr<FFmpegProvider> ffmpeg;
    // Puts the muxed recording in place of the silent one in one step.
    FileReplacer replaceFile = replaceByRename;
    // Gives each background task its thread (the App's task runner hands
    // them out through it); without one each task gets a thread of its own.
    std::function<void(std::function<void()>)> runTask;
    // The self-update's system; without one every update step fails. Shared
    // with an attempt's task.
    std::shared_ptr<const UpdateSystem> update;
    // Edits a video for the results window; its processes come from startProcess.
    std::function<Status(const std::string& ffmpegPath, const std::string& src, const std::string& dst,
                         const VideoEdit& e, const Settings& s, EditCancel& cancel)>
        editVideo;
    // Publishing: the HTTPS upload and the credential store of its token;
    // without them an upload fails and no token can be kept.
    platform::HttpSender httpSend;
    std::shared_ptr<platform::SecretStore> secrets;
};

}  // namespace mivra
