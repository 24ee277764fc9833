// Runs a command-line tool (ffmpeg, ffprobe) to its end and returns what it
// wrote to its standard output.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace mivra::testing {

// "failed" in place of the output when the tool could not be started or did
// not exit with 0.
inline std::string runTool(const std::string& program, std::vector<std::string> args) {
    auto out = std::make_shared<std::string>();
    auto mu = std::make_shared<std::mutex>();
    platform::ProcessStreams streams;
    streams.onStdout = [out, mu](std::string_view b) {
        std::lock_guard lock(*mu);
        out->append(b);
    };
    auto p = platform::StartProcess({program, std::move(args)}, std::move(streams));
    if (!p || (*p)->Wait() != 0) return "failed";
    std::lock_guard lock(*mu);
    return *out;
}

}  // namespace mivra::testing
