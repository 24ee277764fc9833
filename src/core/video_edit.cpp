/*
 * Makes an edited copy of a recording with ffmpeg, preferring a stream copy and falling back to a
 * re-encode. EditVideo reads the source's movie box and asks PlanStreamCopy whether the edit is
 * only a cut of the start; if so it copies from the key frame before the cut and checks the result
 * with checkCopy. Otherwise, or when that fails, it encodes with editArgs and retries once without
 * the audio options. Both write "<dst>.tmp.mp4", renamed to dst only under EditCancel's lock,
 * which Watch and Cancel share so a cancel kills the running ffmpeg.
 */
#include "core/video_edit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/ffmpeg.h"
#include "core/recorder.h"
#include "core/utf8_path.h"

namespace mivra {

namespace {

// Times within a millisecond count as equal, so a start of 0.0004 s counts as no cut.
constexpr double kTimeEpsilon = 0.001;
// A copy's length may differ from the source's rest by the duration of a
// frame or of a sound packet. Recordings run at 5 fps or more.
constexpr double kFrameSlack = 0.2;

// Three decimals: 2.5 gives "2.500".
std::string seconds(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

// Rounds down to an even size for yuv420p, never below 2: 641 becomes 640 and 3 becomes 2.
int64_t evenDown(int64_t v) { return std::max<int64_t>(2, v - v % 2); }

const Error kCanceled{"edit canceled"};

bool canceled(const EditCancel* cancel) { return cancel && cancel->Canceled(); }

Status run(const platform::ProcessStarter& start, const platform::Command& cmd, EditCancel* cancel) {
    if (!start) return Error{"cannot start processes"};
    // A cancel before the start means no process is started at all.
    if (canceled(cancel)) return kCanceled;
    auto process = start(cmd, {});
    if (!process) return process.error();
    // Watch kills at once if Cancel came after the check above; Unwatch runs before `process` is
    // destroyed at return, so Cancel never reaches a freed process.
    if (cancel) cancel->Watch(process->get());
    const int code = (*process)->Wait();
    if (cancel) cancel->Unwatch();
    // A killed ffmpeg exits non-zero, so the cancel is tested before the exit code to be reported
    // as a cancel.
    if (canceled(cancel)) return kCanceled;
    if (code != 0) return Error{"ffmpeg exited with " + std::to_string(code)};
    return {};
}

void dropUnfinishedCopy(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
}

// Checks that the copy in `tmp` shows the planned span: its edit list hides
// the lead-in, and it is as long as the rest of the source from the cut, to
// within a frame.
Status checkCopy(const std::filesystem::path& tmp, const StreamCopyPlan& plan, double sourceSeconds) {
    auto box = ReadMovieBox(tmp);
    if (!box) return box.error();
    auto movie = ParseMovie(box->bytes);
    if (!movie) return movie.error();
    const Mp4Track* video = movie->Find("vide");
    // Only one edit that hides the lead-in is accepted. Length example: a 60 s source cut at 12 s
    // wants 48 s; 48.15 passes, 48.3 fails.
    if (!video || video->edits.size() != 1 || video->edits[0].mediaTime < 0) return Error{"copy without edit list"};
    const double want = sourceSeconds - plan.start;
    if (std::abs(movie->Seconds() - want) > kFrameSlack) return Error{"copy of another length"};
    return {};
}

}  // namespace

void EditCancel::Cancel() {
    std::lock_guard lock(mu_);
    canceled_ = true;
    // Kill happens under the lock, so it cannot race with Unwatch clearing the pointer.
    if (running_) running_->Kill();
}

bool EditCancel::Canceled() const {
    std::lock_guard lock(mu_);
    return canceled_;
}

void EditCancel::Watch(platform::Process* p) {
    std::lock_guard lock(mu_);
    running_ = p;
    if (canceled_) p->Kill();
}

void EditCancel::Unwatch() {
    std::lock_guard lock(mu_);
    running_ = nullptr;
}

// Cancel takes the same lock, so once fn has begun a cancel waits until fn ends and then finds the
// work done.
bool EditCancel::RunUnlessCanceled(const std::function<void()>& fn) {
    std::lock_guard lock(mu_);
    if (canceled_) return false;
    fn();
    return true;
}

std::vector<std::string> editArgs(const std::string& src, const std::string& out, const VideoEdit& e,
                                  const Settings& s) {
    std::vector<std::string> args{"-y", "-hide_banner", "-i", src};
    // -ss after -i seeks by decoding, so the cut is exact wherever the key frames fall. Start 2,
    // End 5 gives "-ss 2.000 -t 3.000"; Start 0, End 5 only "-t 5.000"; an End not past Start runs
    // to the end.
    const bool fromStart = e.Start <= kTimeEpsilon;
    if (!fromStart) args.insert(args.end(), {"-ss", seconds(e.Start)});
    if (e.End > e.Start + kTimeEpsilon) args.insert(args.end(), {"-t", seconds(fromStart ? e.End : e.End - e.Start)});
    if (e.CropW > 1 && e.CropH > 1) {
        // Width and height are evened and negative offsets clamped to 0, e.g. CropW 641 at CropX
        // -3 gives "crop=640:...:0:...".
        const std::string crop = "crop=" + std::to_string(evenDown(e.CropW)) + ":" + std::to_string(evenDown(e.CropH)) +
                                 ":" + std::to_string(std::max<int64_t>(0, e.CropX)) + ":" +
                                 std::to_string(std::max<int64_t>(0, e.CropY));
        args.insert(args.end(), {"-vf", crop});
    }
    const ProfileParams p = profileParams(s.Profile, s.Codec);
    args.insert(args.end(), {"-c:v", s.Codec, "-preset", p.preset, p.rateFlag, p.rateVal, "-pix_fmt", "yuv420p", "-c:a",
                             "aac", "-b:a", "160k", "-movflags", "+faststart", out});
    return args;
}

StreamCopyPlan PlanStreamCopy(const VideoEdit& e, const Mp4Movie* source) {
    StreamCopyPlan p;
    auto no = [&p](const char* why) {
        p.reason = why;
        return p;
    };
    // A stream copy serves only a cut of the start: a crop, an end cut, or a source track whose
    // edit list is more than one plain entry (media time set, rate 0x10000, 1.0 in 16.16 fixed
    // point) goes to the encode.
    if (e.CropW > 1 && e.CropH > 1) return no("crop");
    if (!source || source->Seconds() <= 0) return no("source unreadable");
    const Mp4Track* video = source->Find("vide");
    if (!video || video->keyTimes.empty()) return no("no video key frames");
    for (const Mp4Track& t : source->tracks) {
        if (t.handler != "vide" && t.handler != "soun") continue;
        if (t.edits.size() > 1 || (t.edits.size() == 1 && (t.edits[0].mediaTime < 0 || t.edits[0].rate != 0x10000)))
            return no("source edit list");
    }
    const double duration = source->Seconds();
    const double start = e.Start <= kTimeEpsilon ? 0 : e.Start;
    const double end = e.End > e.Start + kTimeEpsilon ? std::min(e.End, duration) : duration;
    if (start >= end - kTimeEpsilon) return no("empty span");
    // The pane counts an end handle within this of the end as none.
    constexpr double kEndSlack = 0.05;
    // Example: with a 10 s source, End 9.97 is no end cut and End 9.9 is one.
    const bool cutsEnd = end < duration - kEndSlack;
    if (start == 0 && !cutsEnd) return no("nothing to cut");
    if (cutsEnd) return no("end cut");
    // Finds the last key time at or before the start plus epsilon: with keys 0, 2, 4 and start 3
    // the copy begins at 2 with a 1 s lead-in; at start 2.0005 the lead-in is under epsilon and
    // taken as 0.
    const auto after = std::upper_bound(video->keyTimes.begin(), video->keyTimes.end(), start + kTimeEpsilon);
    if (after == video->keyTimes.begin()) return no("no key frame before the cut");
    const double lead = start - *(after - 1);
    p.copy = true;
    p.start = start;
    p.leadIn = lead > kTimeEpsilon ? lead : 0;
    p.sound = source->Find("soun") != nullptr;
    return p;
}

std::vector<std::string> copyArgs(const std::string& src, const std::string& out, const StreamCopyPlan& plan) {
    std::vector<std::string> args{"-y", "-hide_banner"};
    // -ss before -i seeks the input, and with -c copy the output begins at the key frame before
    // the cut.
    if (plan.start > 0) args.insert(args.end(), {"-ss", seconds(plan.start)});
    args.insert(args.end(), {"-i", src});
    // Only the first video and first sound streams go into the copy.
    args.insert(args.end(), {"-map", "0:v:0"});
    if (plan.sound) args.insert(args.end(), {"-map", "0:a:0"});
    // The edit list is what hides the lead-in; it is written even where
    // FFmpeg would not need one.
    args.insert(args.end(), {"-c", "copy", "-use_editlist", "1", "-movflags", "+faststart", out});
    return args;
}

std::vector<std::string> stripAudioCodec(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (size_t i = 0; i < args.size(); ++i) {
        // Drops each of these flags together with the value after it; a flag with nothing after it
        // is kept.
        if ((args[i] == "-c:a" || args[i] == "-b:a") && i + 1 < args.size()) {
            ++i;
            continue;
        }
        out.push_back(args[i]);
    }
    return out;
}

Status EditVideo(const FFmpegProvider& ffmpeg, const std::string& ffmpegPath, const std::string& src,
                 const std::string& dst, const VideoEdit& e, const Settings& s, const platform::ProcessStarter& start,
                 EditCancel* cancel) {
    if (!ffmpeg.Has(ffmpegPath)) return Error{"ffmpeg missing"};
    const std::string tmp = dst + ".tmp.mp4";
    const std::filesystem::path tmpPath = utf8ToPath(tmp), dstPath = utf8ToPath(dst);

    StreamCopyPlan plan;
    double sourceSeconds = 0;
    // An unreadable source leaves the plan as constructed and sourceSeconds at 0.
    if (auto box = ReadMovieBox(utf8ToPath(src))) {
        if (auto movie = ParseMovie(box->bytes)) {
            plan = PlanStreamCopy(e, &*movie);
            sourceSeconds = movie->Seconds();
        }
    }
    bool written = false;
    if (plan.copy) {
        // A copy that fails or comes out other than planned gives way to the
        // encode; only a cancel ends the edit here.
        Status copied = run(start, ffmpeg.Cmd(ffmpegPath, copyArgs(src, tmp, plan)), cancel);
        if (copied) copied = checkCopy(tmpPath, plan, sourceSeconds);
        if (!copied) dropUnfinishedCopy(tmpPath);
        // Tested after the cleanup so a cancel during the copy leaves no temporary file.
        if (canceled(cancel)) return kCanceled;
        written = copied.ok();
    }

    const std::vector<std::string> args = editArgs(src, tmp, e, s);
    // A copy that passed its check skips the encode.
    Status first = written ? Status{} : run(start, ffmpeg.Cmd(ffmpegPath, args), cancel);
    if (!first) {
        dropUnfinishedCopy(tmpPath);
        if (canceled(cancel)) return kCanceled;
        // The retry lets ffmpeg choose its own audio settings; if it fails too, the first run's
        // error is returned unless the edit was canceled.
        if (Status retry = run(start, ffmpeg.Cmd(ffmpegPath, stripAudioCodec(args)), cancel); !retry) {
            dropUnfinishedCopy(tmpPath);
            return canceled(cancel) ? kCanceled : first;
        }
    }
    // The finished file takes its name only while no cancel can come
    // between: a quit never finds a new history file appearing after it.
    std::error_code ec;
    auto place = [&] {
        // Any earlier file at dst is removed first; `ec` holds only the rename's error.
        dropUnfinishedCopy(dstPath);
        std::filesystem::rename(tmpPath, dstPath, ec);
    };
    // Without a cancel object the file is placed directly.
    const bool placed = cancel ? cancel->RunUnlessCanceled(place) : (place(), true);
    if (!placed || ec) {
        dropUnfinishedCopy(tmpPath);
        // A cancel that came first leaves the temporary file removed and reports kCanceled.
        return placed ? Error{"rename failed: " + ec.message()} : kCanceled;
    }
    return {};
}

}  // namespace mivra
