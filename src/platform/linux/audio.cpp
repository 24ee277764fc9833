#include "platform/linux/linux_backend.h"

namespace mivra::platform::linux_backend {

namespace {

// Not wired to PulseAudio yet: no endpoints are listed.
class PulseAudioSystem : public AudioSystem {
public:
    std::vector<AudioDevice> AudioOutputDevices() override { return {}; }
    std::vector<AudioDevice> AudioInputDevices() override { return {}; }
    Result<std::unique_ptr<AudioCapture>> StartAudioCapture(const std::string&, bool, const std::string&) override {
        return Error{"no audio endpoint"};
    }
};

}  // namespace

std::unique_ptr<AudioSystem> newPulseAudioSystem() { return std::make_unique<PulseAudioSystem>(); }

}  // namespace mivra::platform::linux_backend
