// The real system behind FFmpeg provisioning: where this platform keeps the
// downloaded executable, what it is called, how processes start and how the
// archive is fetched.
#pragma once

#include "core/ffmpeg.h"
#include "platform/backend.h"

namespace mivra::platform {

// The program's FFmpegProvider is made of it at start-up. Without a local
// data folder there is no download location.
FFmpegSystem NativeFFmpegSystem(const UserFolders& folders);

}  // namespace mivra::platform
