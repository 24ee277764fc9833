#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/app.h"
#include "app/flag_guard.h"
#include "app/select_region.h"
#include "core/history.h"
#include "core/utf8_path.h"

namespace mivra {

namespace {

// Time for the selection overlay to leave the screen before FFmpeg starts
// grabbing it.
constexpr auto kOverlayGoneDelay = std::chrono::milliseconds(80);

}  // namespace

void App::ToggleRecording() {
    if (recorder->IsRunning()) {
        stopRecording();
        return;
    }
    ensureFFmpeg([this] { startRecording(); });
}

void App::ensureFFmpeg(std::function<void()> after) {
    if (services_.hasFFmpeg(cfg->Get().FFmpegPath)) {
        after();
        return;
    }
    // A download is under way; asking again would start a second one.
    if (dlBusy) return;
    // Without a download address for this system a download could only end
    // in an error, after a long wait.
    if (!services_.canDownloadFFmpeg()) {
        errorBox(t("ffmpeg.install"));
        return;
    }
    if (!mw->AskYesNo("Mivra", t("ffmpeg.prompt"))) return;
    dlBusy = true;
    showTip(trayTip::downloading);
    auto download = [this, gate = gate, download = services_.downloadFFmpeg, after = std::move(after)] {
        int shown = -1;
        auto path = download([&](int64_t done, int64_t total) {
            if (total < 1) return;  // no declared length: no percentage
            const int percent = static_cast<int>(done * 100 / total);
            if (percent == shown) return;
            shown = percent;
            gate->Post([this, percent] { showTip(trayTip::downloading, percent); });
        });
        // Posted after every progress update, so it runs after them too.
        gate->Post([this, ok = path.ok(), after] {
            dlBusy = false;
            if (tip == trayTip::downloading) showTip(trayTip::idle);
            if (!ok) {
                errorBox(t("err.download"));
                return;
            }
            after();
        });
    };
    // Quitting ends the transfer and removes what it has written so far.
    if (!tasks->Run(std::move(download), [ffmpeg = services_.ffmpeg] { ffmpeg->RemoveDownloadLeftovers(); })) {
        dlBusy = false;
        showTip(trayTip::idle);
    }
}

void App::startRecording() {
    // Tray clicks are still dispatched while the overlay's loop runs.
    if (busy) return;
    FlagGuard guard(busy);

    platform::Screens& screens = backend_.screens();
    Selection sel = SelectRegion(screens, backend_.layered(), t("overlay.hint"), nullptr, screens.TopLevelWindows(),
                                 [this] { warm(WarmEvent::SelectionShown); });
    warm(WarmEvent::SelectionEnded);
    if (!sel.ok) return;
    rememberRegion(sel.rect);
    std::this_thread::sleep_for(kOverlayGoneDelay);

    auto path = NewHistoryPath(folders_.history(), "mp4");
    if (!path) {
        errorBox(t("err.ffmpeg"));
        return;
    }
    recOutPath = pathToUtf8(*path);
    if (Status st = recorder->Start(sel.rect, recOutPath, cfg->Get()); !st) {
        recOutPath.clear();
        errorBox(t("err.ffmpeg"));
        return;
    }
    recUI = NewRecordingUI(screens, backend_.layered(), sel.rect, [this] { stopRecording(); });
    showTip(trayTip::recording);
}

void App::stopRecording() {
    if (!recorder->IsRunning()) return;
    // Already handed to its finishing task, which has not stopped the
    // recorder yet.
    if (recOutPath.empty()) return;
    recUI.reset();
    showTip(trayTip::idle);
    // The results window follows once the file is finished.
    warm(WarmEvent::RecordingStopped);

    const std::string path = std::exchange(recOutPath, {});
    ++finishing;
    std::function<void()> finish = [this, path] {
        // A failed mux keeps the silent video, which is still handed over; a
        // video FFmpeg never wrote is not.
        const bool soundLost = recorder->Finish().soundDeviceLost;
        std::error_code ec;
        const auto size = std::filesystem::file_size(utf8ToPath(path), ec);
        if (ec || size == 0) {
            post([this] { errorBox(t("err.ffmpeg")); });
        } else {
            post([this, path, soundLost] {
                (void)backend_.clipboard().CopyFile(utf8ToPath(path));
                addResult(path, true);
                // The recording is whole, but part of its sound is silence.
                if (soundLost) errorBox(t("err.soundDeviceLost"));
            });
        }
        --finishing;
    };
    // Without a task of its own (quitting, or no thread to be had) the file
    // is still finished, here.
    if (!tasks->Run(finish)) finish();
}

void App::showTip(trayTip what, int percent) {
    tip = what;
    tipPercent = percent;
    if (tray) tray->SetTooltip(tipText());
}

std::string App::tipText() const {
    // The countdown is short and the user waits for it; a recording's or a
    // download's tooltip comes back after it.
    if (countdown.running()) return withSeconds(t("tray.countdown"), countdown.remaining());
    switch (tip) {
        case trayTip::recording:
            return t("tray.recording");
        case trayTip::downloading:
            // Without a declared length there is no percentage to show.
            if (tipPercent < 0) return t("ffmpeg.downloading");
            return t("ffmpeg.downloading") + " " + std::to_string(tipPercent) + "%";
        case trayTip::idle:
            break;
    }
    return t("tray.tooltip");
}

void App::recordingEnded(const std::string& outPath) {
    // Already stopped (the stop raced FFmpeg's end), or a later recording.
    if (recOutPath.empty() || recOutPath != outPath) return;
    // Finished and handed over as if stopped: the file so far is kept.
    stopRecording();
    errorBox(t("err.recordingEnded"));
}

}  // namespace mivra
