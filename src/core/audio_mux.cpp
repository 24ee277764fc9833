/*
 * Adds recorded sound tracks to a finished screen recording with FFmpeg. liveTracks keeps only
 * tracks with data, muxArgs builds one filter chain per track that lines it up with the video's
 * first frame, and muxAudio runs FFmpeg into a temporary file, then renames that over the video. A
 * failed FFmpeg run leaves the silent recording and still returns no error.
 */
#include "core/audio_mux.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/ffmpeg.h"
#include "core/utf8_path.h"

namespace mivra {

namespace {

// Start offsets within 5 ms count as aligned and get neither a trim nor a delay.
constexpr auto kAlignTolerance = std::chrono::nanoseconds(5'000'000);

// Output longer than 127 characters is cut off by snprintf.
std::string format(const char* fmt, auto... args) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

}  // namespace

Status replaceByRename(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::rename(utf8ToPath(from), utf8ToPath(to), ec);
    if (ec) return Error{ec.message()};
    return {};
}

// offset is video start minus sound start. For example, sound starting 250 ms before the video
// gives atrim=start=0.250.
std::string alignFilter(std::chrono::nanoseconds offset) {
    std::string first = "anull";
    if (offset > kAlignTolerance) {
        // The sound began earlier: its lead-in goes and its time restarts at 0.
        first = format("atrim=start=%.3f,asetpts=PTS-STARTPTS", static_cast<double>(offset.count()) / 1e9);
    } else if (offset < -kAlignTolerance) {
        // The sound began later, so it is delayed by whole milliseconds on every channel: -120.7
        // ms gives adelay=120.
        first = format("adelay=%lld:all=1", static_cast<long long>(-offset.count() / 1'000'000));
    }
    // Every chain ends as 48 kHz planar-float stereo, so amix gets matching inputs.
    return first + ",aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo";
}

std::vector<muxTrack> liveTracks(const std::vector<audioTrack>& tracks) {
    std::vector<muxTrack> live;
    for (const audioTrack& t : tracks) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(utf8ToPath(t.path), ec);
        // Tracks are skipped when the file is missing or empty or the track has no capture.
        if (ec || size == 0 || !t.cap) continue;
        live.push_back({t.path, t.cap->Format, t.cap->Rate, t.cap->Channels, t.cap->StartWall});
    }
    return live;
}

std::vector<std::string> muxArgs(const std::string& videoPath, const std::vector<muxTrack>& live,
                                 std::chrono::system_clock::time_point videoStart) {
    std::vector<std::string> args{"-y", "-i", videoPath};
    std::string graph;
    for (size_t i = 0; i < live.size(); ++i) {
        const muxTrack& t = live[i];
        // Raw PCM has no header, so its sample format, rate and channel count must be given before
        // its -i.
        for (const std::string& a : {std::string("-f"), t.format, std::string("-ar"), std::to_string(t.rate),
                                     std::string("-ac"), std::to_string(t.channels), std::string("-i"), t.path}) {
            args.push_back(a);
        }
        if (i > 0) graph += ";";
        // FFmpeg input i+1 is track i because input 0 is the video. The chains are labelled a0, a1
        // and so on.
        graph += "[" + std::to_string(i + 1) + ":a]" +
                 alignFilter(std::chrono::duration_cast<std::chrono::nanoseconds>(videoStart - t.startWall)) + "[a" +
                 std::to_string(i) + "]";
    }
    if (live.size() == 1) {
        graph += ";[a0]anull[a]";
    } else {
        graph += ";";
        for (size_t i = 0; i < live.size(); ++i) graph += "[a" + std::to_string(i) + "]";
        // normalize=0 keeps each track at its own level instead of scaling down. Two tracks give
        // [a0][a1]amix=inputs=2.
        graph += "amix=inputs=" + std::to_string(live.size()) + ":duration=longest:normalize=0[a]";
    }
    // The video stream is copied without re-encoding. The output name must match tmp in muxAudio.
    for (const std::string& a :
         {std::string("-filter_complex"), graph, std::string("-map"), std::string("0:v:0"), std::string("-map"),
          std::string("[a]"), std::string("-c:v"), std::string("copy"), std::string("-c:a"), std::string("aac"),
          std::string("-b:a"), std::string("160k"), std::string("-shortest"), std::string("-movflags"),
          std::string("+faststart"), videoPath + ".mux.mp4"}) {
        args.push_back(a);
    }
    return args;
}

Status muxAudio(const FFmpegProvider& ffmpeg, const std::string& ffmpegPath, const std::string& videoPath,
                const std::vector<audioTrack>& tracks, ffmpegLog& log, const platform::ProcessStarter& startProcess,
                const FileReplacer& replaceFile) {
    const std::vector<muxTrack> live = liveTracks(tracks);
    if (live.empty()) return {};
    // Without FFmpeg's word on its first frame the first track is the
    // reference, and any second one is lined up with it.
    const auto videoStart = log.videoStart().value_or(live[0].startWall);
    const std::string tmp = videoPath + ".mux.mp4";
    auto dropTmp = [&] {
        std::error_code ec;
        std::filesystem::remove(utf8ToPath(tmp), ec);
    };

    // A failed start or a non-zero exit drops the temporary file and keeps the recording
    // untouched.
    auto p = startProcess(ffmpeg.Cmd(ffmpegPath, muxArgs(videoPath, live, videoStart)), {});
    if (!p || (*p)->Wait() != 0) {
        dropTmp();
        return {};
    }
    // Replaced in one step: deleting the recording first would lose it for
    // good if the rename then failed. When it fails the silent recording
    // stays and the muxed one is left under its temporary name.
    return replaceFile(tmp, videoPath);
}

}  // namespace mivra
