// The system's sound endpoints.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/audio_capture.h"
#include "core/result.h"

namespace mivra::platform {

struct AudioDevice {
    std::string ID;    // the endpoint's identifier
    std::string Name;  // its friendly name, or the identifier when it has none
};

class AudioSystem {
public:
    virtual ~AudioSystem() = default;
    // The active output and input endpoints in the order the system reports
    // them; empty when they cannot be listed.
    virtual std::vector<AudioDevice> AudioOutputDevices() = 0;
    virtual std::vector<AudioDevice> AudioInputDevices() = 0;
    // Starts capturing into outPath and returns once the device streams:
    // loopback = what an output plays (deviceID an output's), else an input.
    // An empty or vanished deviceID means the default device of that kind.
    // On an error a file it created may be left for the caller to delete.
    virtual Result<std::unique_ptr<AudioCapture>> StartAudioCapture(const std::string& deviceID, bool loopback,
                                                                    const std::string& outPath) = 0;
};

}  // namespace mivra::platform
