// A sound source writing raw PCM into a file beside a screen recording.
#pragma once

namespace mivra {

class AudioCapture {
public:
    virtual ~AudioCapture() = default;
    // Ends the capture and returns once its file is closed.
    virtual void Stop() = 0;
};

}  // namespace mivra
