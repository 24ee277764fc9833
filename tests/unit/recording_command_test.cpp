#include "app/recording_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/screenshot_command.h"
#include "core/config.h"
#include "core/i18n.h"
#include "core/task_runner.h"
#include "core/utf8_path.h"
#include "support/app_loop.h"
#include "support/capture_home.h"
#include "support/fake_backend.h"
#include "support/temp_dir.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using ::testing::ElementsAre;
using Kind = platform::OverlayEvent::Kind;
using BarKind = platform::ControlBarEvent::Kind;
using testing::FakeBackend;
using testing::TempDir;
using testing::writeFile;

std::string en(const char* key) { return translate("en", key); }

// FFmpeg as the recorder sees it: it logs what it is sent and ends at once.
class FakeFFmpeg : public platform::Process {
public:
    FakeFFmpeg(std::shared_ptr<std::vector<std::string>> log, std::string video)
        : log_(std::move(log)), video_(std::move(video)) {}
    bool WriteStdin(std::string_view bytes) override {
        log_->push_back("stdin " + std::string(bytes));
        return true;
    }
    void CloseStdin() override { log_->push_back("close"); }
    void Kill() override { log_->push_back("kill"); }
    int Wait() override {
        log_->push_back("wait");
        // The finished MP4 is there once FFmpeg has exited.
        if (!video_.empty()) writeFile(video_, "mp4");
        return 0;
    }

private:
    std::shared_ptr<std::vector<std::string>> log_;
    std::string video_;
};

class RecordingFakes;

// FFmpeg found or downloaded as the fixture's fields say; the rest of the
// provider is the real one over an empty system.
class FakeProvider : public FFmpegProvider {
public:
    explicit FakeProvider(RecordingFakes& f) : f_(f) {}
    bool Has(const std::string&) const override;
    bool CanDownload() const override;
    Result<std::string> Download(const std::function<void(int64_t done, int64_t total)>& progress) override;

private:
    RecordingFakes& f_;
};

// The outside world of a recording, common to both fixtures below: the
// settings, a drag on the overlay, FFmpeg and its download as fakes, and the
// background tasks held back until the test runs them.
class RecordingFakes : public ::testing::Test {
protected:
    friend class FakeProvider;

    RecordingFakes() {
        backend.folders.config = dir.path() / "config";
        backend.folders.home = dir.path() / "home";
        backend.folders.temp = dir.path() / "tmp";
        writeFile(dir.path() / "config" / "Mivra" / "settings.json", R"({"language":"en"})");
        // A drag from (100, 100) to (741, 461): 641 x 361 pixels.
        backend.fakeLayered.overlayEvents = {{Kind::LeftDown, {100, 100}},
                                             {Kind::MouseMove, {400, 300}},
                                             {Kind::MouseMove, {741, 461}},
                                             {Kind::LeftUp, {741, 461}}};

        services.ffmpeg = std::make_shared<FakeProvider>(*this);
        services.runTask = [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
        services.startProcess = [this](const platform::Command& c,
                                       platform::ProcessStreams s) -> Result<std::unique_ptr<platform::Process>> {
            commands.push_back(c);
            streams.push_back(std::move(s));
            if (startFails) return Error{"No such file or directory"};
            return std::unique_ptr<platform::Process>(new FakeFFmpeg(ffmpegLog, writesVideo ? c.args.back() : ""));
        };
    }

    // Runs the background tasks handed out so far, as their threads would.
    void runTasks() {
        auto now = std::exchange(tasks, {});
        for (auto& task : now) task();
    }

    void clickStop() {
        const Rect b = backend.fakeLayered.log.barHandArea;
        backend.fakeLayered.barEvent(BarKind::LeftUp, {b.min.x + 5, b.min.y + 5});
    }

    int count(const std::string& prefix) const {
        return static_cast<int>(std::count_if(backend.log.events.begin(), backend.log.events.end(),
                                              [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
    }

    std::string lastTooltip() const { return backend.log.tooltips.empty() ? "" : backend.log.tooltips.back(); }

    TempDir dir;
    FakeBackend backend;
    AppServices services;

    bool ffmpegPresent = true;
    bool downloadOk = true;
    bool downloadAddressKnown = true;
    int downloads = 0;
    std::vector<std::pair<int64_t, int64_t>> progressSteps;
    std::vector<std::function<void()>> tasks;
    bool startFails = false;
    bool writesVideo = true;
    std::vector<platform::Command> commands;
    std::vector<platform::ProcessStreams> streams;
    std::shared_ptr<std::vector<std::string>> ffmpegLog = std::make_shared<std::vector<std::string>>();
};

bool FakeProvider::Has(const std::string&) const { return f_.ffmpegPresent; }

bool FakeProvider::CanDownload() const { return f_.downloadAddressKnown; }

Result<std::string> FakeProvider::Download(const std::function<void(int64_t done, int64_t total)>& progress) {
    ++f_.downloads;
    for (auto [done, total] : f_.progressSteps) progress(done, total);
    if (!f_.downloadOk) return Error{"download failed: HTTP 404"};
    f_.ffmpegPresent = true;
    return std::string("/data/Mivra/ffmpeg");
}

// The command with the tray it shows its state in, the region memory and a
// task runner on the fakes' tasks, and nothing else of the program: what it
// delivers, its error boxes and its questions are only recorded, and the
// answer to a question is `answerYes`.
class RecordingCommandTest : public RecordingFakes {
protected:
    // What an error box told the user, and how many recordings had been
    // delivered by then.
    struct Told {
        std::string message;
        size_t delivered;
    };

    RecordingCommandTest() = default;
    ~RecordingCommandTest() override { letGo(); }

    // Builds the command and shows the tray whose record item toggles it,
    // then runs `script` as the first step of the loop; the loop then runs
    // what was posted and ends when nothing is left.
    void run(std::function<void()> script) {
        letGo();
        ASSERT_NO_FATAL_FAILURE(home.build(backend, std::move(script)));
        taskRunner = std::make_unique<TaskRunner>(services.runTask);
        cmd = std::make_unique<RecordingCommand>(
            RecordingCommand::Needs{shared(), services, *taskRunner, [this](const std::string& question) {
                                        questions.push_back(question);
                                        return answerYes;
                                    }});
        TrayActions actions;
        actions.record = [this] { cmd->Toggle(); };
        ASSERT_NO_FATAL_FAILURE(home.run(std::move(actions)));
    }

    // What a command here is handed; the web engine's warm-up is the App's
    // business.
    CaptureNeeds shared() {
        return home.needs(
            backend, [](WarmEvent) {}, [this](const std::string& path) { delivered.push_back(path); },
            [this](const std::string& message) {
                errors.push_back({message, delivered.size()});
            });
    }

    // A toggle as the recording hotkey brings it: posted to the UI thread.
    void pressHotkey() {
        home.mw->Post([this] { cmd->Toggle(); });
    }

    // What a save in the settings window does to the tray: the store takes
    // the record, and the tray's texts are read again on a later turn of the
    // loop.
    void saveLanguage(const std::string& language) {
        Settings s = home.cfg->Get();
        s.Language = language;
        (void)home.cfg->Save(s);
        home.gate->Post([this] { home.tray->RefreshTexts(); });
    }

    // Error boxes that told `message`.
    int told(const std::string& message) const {
        return static_cast<int>(
            std::count_if(errors.begin(), errors.end(), [&](const Told& e) { return e.message == message; }));
    }

    // Ends a run's command (its Recorder stops a recording still running)
    // and the rest of it; tasks never run count as ended.
    void letGo() {
        cmd.reset();
        tasks.clear();
        taskRunner.reset();
        home.reset();
    }

    testing::CaptureHome home;
    std::unique_ptr<TaskRunner> taskRunner;
    std::unique_ptr<RecordingCommand> cmd;
    bool answerYes = false;
    std::vector<std::string> delivered;
    std::vector<Told> errors;
    std::vector<std::string> questions;
};

// The whole App around the command, for what the App wires to it: the
// hotkey, Quit, the end of the session and the results.
class RecordingInAppTest : public RecordingFakes {
protected:
    // Runs the application's loop with `script` as its first step; the loop
    // then runs what was posted and ends when nothing is left.
    void run(std::function<void()> script) { testing::runApp(backend, services, std::move(script), app); }

    std::unique_ptr<App> app;
};

TEST_F(RecordingCommandTest, WithFFmpegTheToggleGoesStraightToSelectionAndRecords) {
    run([&] {
        cmd->Toggle();
        EXPECT_TRUE(questions.empty());
        ASSERT_EQ(backend.fakeLayered.log.overlays.size(), 1u);
        ASSERT_EQ(commands.size(), 1u);
        const auto& args = commands[0].args;
        EXPECT_NE(std::find(args.begin(), args.end(), "640x360"), args.end());
        ASSERT_FALSE(args.empty());
        EXPECT_EQ(std::filesystem::path(args.back()).parent_path(), dir.path() / "home" / "Documents" / "Mivra");
        EXPECT_EQ(std::filesystem::path(args.back()).extension(), ".mp4");

        // The frame and the bar show while the recording runs.
        EXPECT_THAT(backend.fakeLayered.log.canvases, ElementsAre(Rect{{97, 97}, {744, 464}}));
        EXPECT_EQ(backend.fakeLayered.log.canvasesOpen, 1);
        ASSERT_EQ(backend.fakeLayered.log.bars.size(), 1u);
        EXPECT_EQ(backend.fakeLayered.log.bars[0].min.y, 461 + 9);
        EXPECT_EQ(backend.fakeLayered.log.barsOpen, 1);
        EXPECT_EQ(lastTooltip(), en("tray.recording"));

        // The tray command stops it: the frame and bar go at once.
        backend.tray->actions[1].triggered();
        EXPECT_EQ(backend.fakeLayered.log.canvasesOpen, 0);
        EXPECT_EQ(backend.fakeLayered.log.barsOpen, 0);
        EXPECT_EQ(lastTooltip(), en("tray.tooltip"));
        EXPECT_EQ(count("clipboard.file"), 0);  // only once the file is finished
        ASSERT_EQ(tasks.size(), 1u);
        runTasks();
        EXPECT_THAT(*ffmpegLog, ElementsAre("stdin q", "close", "wait"));
    });
    EXPECT_EQ(count("clipboard.file Mivra_"), 1);
    ASSERT_EQ(backend.fakeClipboard.files.size(), 1u);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(utf8ToPath(delivered[0]), backend.fakeClipboard.files[0]);
    EXPECT_TRUE(errors.empty());
}

TEST_F(RecordingCommandTest, StopButtonReactsOnlyToAReleaseOverIt) {
    run([&] {
        cmd->Toggle();
        const Rect b = backend.fakeLayered.log.barHandArea;
        backend.fakeLayered.barEvent(BarKind::LeftUp, {b.min.x - 1, b.min.y + 5});
        backend.fakeLayered.barEvent(BarKind::LeftUp, {b.max.x, b.min.y + 5});
        EXPECT_EQ(backend.fakeLayered.log.barsOpen, 1);
        EXPECT_TRUE(tasks.empty());
        clickStop();
        EXPECT_EQ(tasks.size(), 1u);
        runTasks();
    });
    EXPECT_EQ(count("clipboard.file"), 1);
}

// A save in the settings window re-reads the tray's texts in the saved
// language; the tooltip still tells that a recording runs.
TEST_F(RecordingCommandTest, SavingSettingsDuringARecordingKeepsItsTooltip) {
    const auto ru = [](const char* key) { return translate("ru", key); };
    run([&] {
        cmd->Toggle();
        ASSERT_EQ(lastTooltip(), en("tray.recording"));
        saveLanguage("ru");
        // Runs after the tray's refresh that the save posted.
        home.mw->Post([&] {
            EXPECT_EQ(backend.tray->command(testing::FakeTray::kQuit).text, ru("tray.quit"));
            EXPECT_EQ(lastTooltip(), ru("tray.recording"));
            EXPECT_EQ(backend.fakeLayered.log.barsOpen, 1);  // the recording goes on
            cmd->Toggle();
            EXPECT_EQ(lastTooltip(), ru("tray.tooltip"));
            runTasks();
        });
    });
    EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(RecordingCommandTest, SavingSettingsDuringADownloadKeepsItsTooltip) {
    ffmpegPresent = false;
    answerYes = true;
    backend.fakeLayered.overlayEvents = {{Kind::KeyEscape, {}}};
    progressSteps = {{0, 1000}, {420, 1000}};
    size_t before = 0;
    run([&] {
        before = backend.log.tooltips.size();
        cmd->Toggle();
        saveLanguage("ru");
        home.mw->Post([&] { runTasks(); });
    });
    const std::string d = translate("ru", "ffmpeg.downloading");
    std::vector<std::string> shown(backend.log.tooltips.begin() + before, backend.log.tooltips.end());
    EXPECT_THAT(shown,
                ElementsAre(en("ffmpeg.downloading"), d, d + " 0%", d + " 42%", translate("ru", "tray.tooltip")));
}

TEST_F(RecordingCommandTest, DeclinedPromptDoesNothing) {
    ffmpegPresent = false;
    answerYes = false;
    run([&] {
        const size_t tooltips = backend.log.tooltips.size();
        cmd->Toggle();
        EXPECT_EQ(backend.log.tooltips.size(), tooltips);
    });
    EXPECT_THAT(questions, ElementsAre(en("ffmpeg.prompt")));
    EXPECT_EQ(downloads, 0);
    EXPECT_TRUE(tasks.empty());
    EXPECT_TRUE(backend.fakeLayered.log.overlays.empty());
    EXPECT_TRUE(commands.empty());
}

// A Linux build without a download address for its system: a download
// could only fail, so the user is told to install the package instead.
TEST_F(RecordingCommandTest, WithoutADownloadAddressTheUserIsToldToInstallFFmpeg) {
    ffmpegPresent = false;
    downloadAddressKnown = false;
    answerYes = true;
    run([&] { cmd->Toggle(); });
    EXPECT_TRUE(questions.empty()) << "no download is offered";
    EXPECT_EQ(told(en("ffmpeg.install")), 1);
    EXPECT_EQ(downloads, 0);
    EXPECT_TRUE(tasks.empty());
    EXPECT_TRUE(backend.fakeLayered.log.overlays.empty());
}

TEST_F(RecordingCommandTest, DownloadShowsEachWholePercentageOnceThenSelects) {
    ffmpegPresent = false;
    answerYes = true;
    backend.fakeLayered.overlayEvents = {{Kind::KeyEscape, {}}};
    progressSteps = {{0, 1000}, {5, 1000}, {9, 1000}, {10, 1000}, {15, 1000}, {990, 1000}, {999, 1000}, {1000, 1000}};
    size_t before = 0;
    run([&] {
        before = backend.log.tooltips.size();
        cmd->Toggle();
        EXPECT_EQ(lastTooltip(), en("ffmpeg.downloading"));
        // A second request while the download runs is dropped without asking.
        cmd->Toggle();
        EXPECT_EQ(questions.size(), 1u);
        ASSERT_EQ(tasks.size(), 1u);
        runTasks();
    });
    const std::string d = en("ffmpeg.downloading");
    std::vector<std::string> shown(backend.log.tooltips.begin() + before, backend.log.tooltips.end());
    EXPECT_THAT(shown, ElementsAre(d, d + " 0%", d + " 1%", d + " 99%", d + " 100%", en("tray.tooltip")));
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(backend.fakeLayered.log.overlays.size(), 1u);  // the selection followed the download
    EXPECT_TRUE(errors.empty());
}

TEST_F(RecordingCommandTest, DownloadWithoutLengthShowsNoPercentage) {
    ffmpegPresent = false;
    answerYes = true;
    backend.fakeLayered.overlayEvents = {{Kind::KeyEscape, {}}};
    progressSteps = {{100, -1}, {5000, -1}, {7000, 0}};
    size_t before = 0;
    run([&] {
        before = backend.log.tooltips.size();
        cmd->Toggle();
        runTasks();
    });
    std::vector<std::string> shown(backend.log.tooltips.begin() + before, backend.log.tooltips.end());
    EXPECT_THAT(shown, ElementsAre(en("ffmpeg.downloading"), en("tray.tooltip")));
}

TEST_F(RecordingCommandTest, FailedDownloadShowsTheDownloadError) {
    ffmpegPresent = false;
    downloadOk = false;
    answerYes = true;
    run([&] {
        cmd->Toggle();
        runTasks();
        // Posted after the download's end: the download flag is down again
        // by then, so this request asks again.
        pressHotkey();
    });
    EXPECT_EQ(told(en("err.download")), 1);
    EXPECT_TRUE(backend.fakeLayered.log.overlays.empty());
    EXPECT_EQ(questions.size(), 2u);
    const auto& t = backend.log.tooltips;
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[t.size() - 2], en("tray.tooltip"));  // back to rest before the second download began
}

// The screenshot command shares the region memory, as in the program: while
// the recording's selection is on screen neither command opens another.
TEST_F(RecordingCommandTest, RequestsDuringTheSelectionAreIgnored) {
    std::unique_ptr<ScreenshotCommand> screenshots;
    backend.fakeLayered.log.onModal = [&] {
        backend.fakeLayered.log.onModal = nullptr;
        backend.tray->actions[1].triggered();  // the tray's record command
        screenshots->Take();                   // and a screenshot
    };
    run([&] {
        screenshots = std::make_unique<ScreenshotCommand>(shared());
        cmd->Toggle();
    });
    screenshots.reset();
    EXPECT_EQ(backend.fakeLayered.log.overlays.size(), 1u);
    EXPECT_EQ(commands.size(), 1u);
    EXPECT_EQ(backend.fakeScreens.captured.size(), 0u);
}

TEST_F(RecordingCommandTest, CancelledSelectionDoesNothing) {
    backend.fakeLayered.overlayEvents = {{Kind::LeftDown, {100, 100}}, {Kind::KeyEscape, {}}};
    size_t before = 0;
    run([&] {
        before = backend.log.tooltips.size();
        cmd->Toggle();
    });
    EXPECT_EQ(backend.fakeLayered.log.overlays.size(), 1u);
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(backend.fakeLayered.log.canvases.empty());
    EXPECT_TRUE(backend.fakeLayered.log.bars.empty());
    EXPECT_EQ(backend.log.tooltips.size(), before);
    EXPECT_TRUE(errors.empty());
}

TEST_F(RecordingCommandTest, StartFailuresShowTheFFmpegError) {
    const struct {
        const char* name;
        bool processFails;
        bool noHome;
    } cases[] = {
        {"FFmpeg does not start", true, false},
        {"no history folder", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startFails = c.processFails;
        if (c.noHome) backend.folders.home.reset();
        errors.clear();
        backend.fakeLayered.log.overlays.clear();
        run([&] {
            cmd->Toggle();
            EXPECT_EQ(backend.fakeLayered.log.barsOpen, 0);
            EXPECT_TRUE(backend.fakeLayered.log.canvases.empty());
            EXPECT_NE(lastTooltip(), en("tray.recording"));
            // Nothing is running: the next toggle selects again.
            cmd->Toggle();
        });
        EXPECT_EQ(told(en("err.ffmpeg")), 2);
        EXPECT_EQ(backend.fakeLayered.log.overlays.size(), 2u);
        EXPECT_TRUE(tasks.empty());
        backend.folders.home = dir.path() / "home";
    }
}

TEST_F(RecordingCommandTest, AVideoFFmpegNeverWroteIsAnErrorNotAResult) {
    writesVideo = false;
    run([&] {
        cmd->Toggle();
        clickStop();
        runTasks();
    });
    EXPECT_THAT(*ffmpegLog, ElementsAre("stdin q", "close", "wait"));
    EXPECT_EQ(told(en("err.ffmpeg")), 1);
    EXPECT_EQ(count("clipboard.file"), 0);
    EXPECT_TRUE(delivered.empty());
}

// FFmpeg ends the recording by itself (the lock screen, an elevation
// prompt): the frame and bar go, the file so far is handed over as after a
// stop, and the user is told why the recording ended.
TEST_F(RecordingCommandTest, ARecordingFFmpegEndsIsHandedOverAndExplained) {
    run([&] {
        cmd->Toggle();
        ASSERT_EQ(backend.fakeLayered.log.barsOpen, 1);
        ASSERT_EQ(streams.size(), 1u);
        ASSERT_TRUE(static_cast<bool>(streams[0].onStderrEnd));
        std::thread([&] { streams[0].onStderrEnd(); }).join();  // FFmpeg's stderr reader sees the end
        home.mw->Post([&] {
            EXPECT_EQ(backend.fakeLayered.log.barsOpen, 0);
            EXPECT_EQ(backend.fakeLayered.log.canvasesOpen, 0);
            EXPECT_EQ(lastTooltip(), en("tray.tooltip"));
            ASSERT_EQ(tasks.size(), 1u);
            runTasks();
        });
    });
    EXPECT_THAT(*ffmpegLog, ElementsAre("stdin q", "close", "wait"));
    EXPECT_EQ(told(en("err.recordingEnded")), 1);
    EXPECT_EQ(count("clipboard.file"), 1);
    EXPECT_EQ(delivered.size(), 1u);
}

// A microphone that writes a little sound and may lose its device while
// the recording runs, as a headset unplugged halfway does.
class FakeMicrophone : public AudioCapture {
public:
    explicit FakeMicrophone(bool lost) : lost_(lost) {
        Format = "s16le";
        Rate = 48000;
        Channels = 1;
        StartWall = std::chrono::system_clock::now();
    }
    void Stop() override {}
    bool DeviceLost() const override { return lost_; }

private:
    bool lost_;
};

// The recording whose sound device went away is still finished, muxed and
// handed over; then the user is told that its sound is silent from that
// moment on. One whose device stayed is handed over without a word.
class LostSoundDeviceTest : public RecordingCommandTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LostSoundDeviceTest, IsToldAfterTheRecordingIsHandedOver) {
    const bool unplugged = GetParam();
    writeFile(dir.path() / "config" / "Mivra" / "settings.json",
              R"({"language":"en","mic":true,"micDevice":"headset-1"})");
    std::vector<std::string> opened;
    backend.fakeAudio.starter = [&](const std::string& device, bool loopback,
                                    const std::string& path) -> Result<std::unique_ptr<AudioCapture>> {
        opened.push_back((loopback ? "sys " : "mic ") + device);
        writeFile(path, "pcm");
        return std::unique_ptr<AudioCapture>(new FakeMicrophone(unplugged));
    };
    run([&] {
        cmd->Toggle();
        clickStop();
        runTasks();
    });
    EXPECT_THAT(opened, ElementsAre("mic headset-1"));
    ASSERT_EQ(commands.size(), 2u) << "the sound was muxed in";
    EXPECT_EQ(count("clipboard.file"), 1);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(told(en("err.soundDeviceLost")), unplugged ? 1 : 0);
    EXPECT_EQ(errors.size(), unplugged ? 1u : 0u);
    if (unplugged && !errors.empty()) {
        // After the hand-over: the result is there when the user reads it.
        EXPECT_EQ(errors[0].delivered, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(DeviceStayedOrWasUnplugged, LostSoundDeviceTest, ::testing::Bool());

TEST_F(RecordingCommandTest, AnEndAfterTheStopRequestChangesNothing) {
    run([&] {
        cmd->Toggle();
        clickStop();
        streams[0].onStderrEnd();  // FFmpeg answering the stop request, before the task ran
        home.mw->Post([&] { runTasks(); });
    });
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(count("clipboard.file"), 1);
    EXPECT_EQ(delivered.size(), 1u);
}

// The recording the command hands over is listed as a video, with the file
// that went onto the clipboard.
TEST_F(RecordingInAppTest, TheFinishedRecordingIsAVideoResult) {
    run([&] {
        app->ToggleRecording();
        backend.tray->actions[1].triggered();
        runTasks();
    });
    ASSERT_EQ(backend.fakeClipboard.files.size(), 1u);
    auto results = app->resultItems();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].Video);
    EXPECT_EQ(results[0].ID, 1);
    EXPECT_EQ(std::filesystem::path(results[0].Path), backend.fakeClipboard.files[0]);
}

// The hotkey reaches the command through the App, which posts its toggle to
// the UI thread: one pressed while a stopped recording is still being
// finished runs after the finishing task's hand-over.
TEST_F(RecordingInAppTest, StopRequestedTwiceHandsTheFileOverOnce) {
    run([&] {
        app->ToggleRecording();
        ASSERT_EQ(backend.fakeLayered.log.barsOpen, 1);
        clickStop();
        EXPECT_EQ(backend.fakeLayered.log.barsOpen, 0);
        EXPECT_EQ(backend.fakeLayered.log.canvasesOpen, 0);
        // The finishing task has not stopped the recorder yet: the recorder
        // still counts as running when the hotkey asks again.
        app->ToggleRecording();
        backend.hotkeyCallbacks.OnVideo();  // posted: runs after the task below
        EXPECT_EQ(tasks.size(), 1u);
        runTasks();
    });
    EXPECT_EQ(count("clipboard.file"), 1);
    EXPECT_EQ(app->resultItems().size(), 1u);
    EXPECT_THAT(*ffmpegLog, ElementsAre("stdin q", "close", "wait"));
    // The posted toggle found the recorder idle and opened a new selection.
    EXPECT_EQ(backend.fakeLayered.log.overlays.size(), 2u);
}

TEST_F(RecordingInAppTest, QuitFinishesTheRecordingWithoutHandingItOver) {
    run([&] {
        app->ToggleRecording();
        ASSERT_EQ(backend.fakeLayered.log.barsOpen, 1);
        backend.tray->actions.back().triggered();  // Quit
        EXPECT_EQ(backend.fakeLayered.log.barsOpen, 0);
        EXPECT_EQ(backend.fakeLayered.log.canvasesOpen, 0);
        EXPECT_THAT(*ffmpegLog, ElementsAre("stdin q", "close", "wait"));
    });
    EXPECT_TRUE(tasks.empty());
    EXPECT_EQ(count("clipboard.file"), 0);
    EXPECT_TRUE(app->resultItems().empty());
}

// Signing out or shutting down during a recording: the system is asked to
// wait, with a reason, and the recording is finished as Quit does it.
TEST_F(RecordingInAppTest, TheEndOfTheSessionFinishesTheRecordingAsQuitDoes) {
    run([&] {
        ASSERT_TRUE(static_cast<bool>(backend.session.hasWork));
        ASSERT_TRUE(static_cast<bool>(backend.session.finish));
        EXPECT_EQ(backend.session.reason, en("session.finishing"));
        EXPECT_FALSE(backend.session.hasWork()) << "nothing to wait for while idle";
        app->ToggleRecording();
        EXPECT_TRUE(backend.session.hasWork());
        backend.session.finish();
        EXPECT_EQ(backend.fakeLayered.log.barsOpen, 0);
        EXPECT_THAT(*ffmpegLog, ElementsAre("stdin q", "close", "wait")) << "finished before the session ends";
        EXPECT_FALSE(backend.session.hasWork());
    });
    EXPECT_EQ(count("loop.quit"), 1);
    EXPECT_EQ(count("clipboard.file"), 0);
}

TEST_F(RecordingInAppTest, TheSessionWaitsForARecordingStillBeingFinished) {
    run([&] {
        app->ToggleRecording();
        clickStop();
        EXPECT_TRUE(backend.session.hasWork()) << "handed to its finishing task, not finished";
        runTasks();
        EXPECT_FALSE(backend.session.hasWork());
    });
}

// With real threads: Quit waits for a recording that is still being
// finished, so the program never ends halfway through the file.
TEST_F(RecordingInAppTest, QuitWaitsForTheFinishingTask) {
    services.runTask = nullptr;
    std::atomic<bool> finished{false};
    services.startProcess = [&](const platform::Command&,
                                platform::ProcessStreams) -> Result<std::unique_ptr<platform::Process>> {
        class SlowFFmpeg : public platform::Process {
        public:
            explicit SlowFFmpeg(std::atomic<bool>& finished) : finished_(finished) {}
            bool WriteStdin(std::string_view) override { return true; }
            void CloseStdin() override {}
            void Kill() override {}
            int Wait() override {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                finished_ = true;
                return 0;
            }

        private:
            std::atomic<bool>& finished_;
        };
        return std::unique_ptr<platform::Process>(new SlowFFmpeg(finished));
    };
    run([&] {
        app->ToggleRecording();
        app->ToggleRecording();
        backend.tray->actions.back().triggered();  // Quit
        EXPECT_TRUE(finished);
    });
}

// With real threads: Quit during an FFmpeg download that waits for a silent
// server ends the transfer and returns only once the download's task has
// ended, so the task never outlives the App; nothing of it is left behind.
TEST_F(RecordingInAppTest, QuitEndsADownloadWaitingForTheServer) {
    services.runTask = nullptr;
    std::mutex m;
    std::condition_variable cv;
    bool waiting = false;
    std::atomic<bool> transferEnded{false};
    FFmpegSystem sys;
    sys.executableName = "ffmpeg";
    sys.archiveSuffix = "bin/ffmpeg";
    sys.downloadUrl = "https://downloads.example.test/ffmpeg.zip";
    sys.downloadPath = dir.path() / "data" / "ffmpeg";
    sys.tempDir = dir.path() / "tmp";
    sys.httpGet = [&](const std::string&, std::chrono::milliseconds, const platform::HttpGetHandlers& h) -> Status {
        {
            std::lock_guard lock(m);
            waiting = true;
        }
        cv.notify_all();
        if (!h.cancelled) return Error{"timed out"};  // a transfer nobody can end
        // As the HTTP client does while the server is silent.
        while (!h.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        transferEnded = true;
        return Error{"cancelled"};
    };
    services.ffmpeg = std::make_shared<FFmpegProvider>(sys);
    backend.answerYes = true;  // to the download's question
    run([&] {
        app->ToggleRecording();
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return waiting; });
        }
        app->Quit();
        EXPECT_TRUE(transferEnded) << "Quit returned while the download was still running";
    });
    app.reset();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "ffmpeg"));
    EXPECT_EQ(count("errorBox"), 0) << "nobody is told of a download given up at quit";
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
