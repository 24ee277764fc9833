// The system's sound endpoints.
#pragma once

#include <string>
#include <vector>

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
};

}  // namespace mivra::platform
