#include "app/results_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/ui_gate.h"
#include "core/config.h"
#include "core/ffmpeg.h"
#include "core/history.h"
#include "core/i18n.h"
#include "core/image_files.h"
#include "core/seek_previews.h"
#include "core/task_runner.h"
#include "core/utf8_path.h"
#include "core/zip_reader.h"
#include "support/app_loop.h"
#include "support/fake_backend.h"
#include "support/mp4_builder.h"
#include "support/temp_dir.h"
#include "web/bindings_json.h"
#include "web/server.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Kind = platform::OverlayEvent::Kind;
using testing::FakeBackend;
using testing::FakeMainWindow;
using testing::FakeWebPage;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

std::string en(const char* key) { return translate("en", key); }

// ECMAScript regular expressions on every platform (GoogleTest's own are
// reduced on Windows).
MATCHER_P(matches, pattern, "matches " + std::string(pattern)) { return std::regex_match(arg, std::regex(pattern)); }

class ExitedFFmpeg : public platform::Process {
public:
    bool WriteStdin(std::string_view) override { return false; }
    void CloseStdin() override {}
    void Kill() override {}
    int Wait() override { return 0; }
};

// What both fixtures share: the user's folders in a temporary directory, the
// fake backend, and the page's side of the results window.
class ResultsPageFixture : public ::testing::Test {
protected:
    ResultsPageFixture() {
        backend.folders.config = dir.path() / "config";
        backend.folders.home = dir.path() / "home";
        backend.folders.temp = dir.path() / "tmp";
        writeFile(dir.path() / "config" / "Mivra" / "settings.json", R"({"language":"en"})");
    }

    FakeWebPage& page() { return *backend.webPages.back(); }

    // Calls a binding as the page does and returns its answer; a rejected
    // call fails the test.
    WebJson call(const std::string& method, const std::string& params = "[]") {
        const int id = ++callID;
        page().post(R"({"id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params + "}");
        const std::string head = "window.__mivraSettle && window.__mivraSettle(" + std::to_string(id) + ",true,";
        for (const std::string& e : page().evals) {
            if (e.rfind(head, 0) == 0) return WebJson::parse(e.substr(head.size(), e.size() - head.size() - 1));
        }
        ADD_FAILURE() << method << " was not answered";
        return nullptr;
    }

    // A history file that exists, named like a capture.
    std::string historyFile(const std::string& name, const std::string& content = "data") {
        auto p = dir.path() / "home" / "Documents" / "Mivra" / name;
        writeFile(p, content);
        return pathToUtf8(p);
    }

    // Where the seek-bar strips of the run are kept, as the program places them.
    std::filesystem::path previewRoot() const { return dir.path() / "tmp" / "Mivra" / "previews"; }

    // A video with an index of key frames (6 s, one every 2 s) in the history
    // folder, and an FFmpeg, named by the settings, that `start` runs: it
    // writes three pictures where it is told and exits, counted in ffmpegRuns.
    std::string seekBarVideo(platform::ProcessStarter& start) {
        const auto ffmpeg = dir.path() / "bin" / "ffmpeg";
        writeFile(ffmpeg, "#!");
        writeFile(dir.path() / "config" / "Mivra" / "settings.json",
                  R"({"language":"en","ffmpegPath":)" + WebJson(pathToUtf8(ffmpeg)).dump() + "}");
        start = [this](const platform::Command& c,
                       platform::ProcessStreams) -> Result<std::unique_ptr<platform::Process>> {
            ++ffmpegRuns;
            for (const char* n : {"1.jpg", "2.jpg", "3.jpg"}) {
                writeFile(utf8ToPath(c.args.back()).parent_path() / n, "jpg");
            }
            return std::unique_ptr<platform::Process>(new ExitedFFmpeg);
        };
        testing::FakeTrack video;
        video.samples = 150;  // 6 s at 25 fps, a key frame every 2 s
        video.keyEvery = 50;
        return historyFile("Mivra_b.mp4", testing::fakeMp4(testing::fakeMoov(1000, 6000, {video})));
    }

    TempDir dir;
    FakeBackend backend;
    int callID = 0;
    int ffmpegRuns = 0;
};

// The results window on its own: built from fakes of what it needs of the
// program, without the App, its tray or its main loop. The test's thread
// stands for the UI thread and the page's; what the window posts to the UI
// thread waits in the fake main window's queue until runPosts.
class ResultsWindowTest : public ResultsPageFixture {
protected:
    ResultsWindowTest() {
        auto history = HistoryDir(backend.folders.history());
        EXPECT_TRUE(history);
        auto started = startWebServer("", history ? std::optional(*history) : std::nullopt, {}, previews.Root());
        EXPECT_TRUE(started);
        if (started) web = std::move(started).value();
        gate->Open(mainWindow);
    }
    ~ResultsWindowTest() override { gate->Shut(); }

    // Loads the settings as they are now and builds the window (again: the
    // one built before goes first, as at the end of a run). Built by the
    // test, so that a failed setup stops it before it starts.
    void build() {
        results.reset();
        auto loaded = LoadConfig(backend.folders.config);
        ASSERT_TRUE(loaded);
        cfg = std::move(loaded).value();
        ASSERT_TRUE(web);
        results = std::make_unique<ResultsWindow>(ResultsWindow::Deps{
            .backend = backend,
            .web = *web,
            .cfg = *cfg,
            .tasks = runner,
            .previews = &previews,
            .folders = backend.folders,
            .appIconPath = "",
            .gate = gate,
            .warm = [this](WarmEvent e) { warmed.push_back(e); },
            .editVideo = [this](const std::string&, const std::string& src, const std::string& dst, const VideoEdit& e,
                                const Settings&, EditCancel&) -> Status {
                edits.push_back({src, dst, e});
                if (!editOk) return Error{"ffmpeg exited with 1"};
                writeFile(utf8ToPath(dst), "edited");
                return {};
            },
            .ffmpeg = std::make_shared<FFmpegProvider>(),
            .startProcess = startProcess,
            .httpSend = nullptr,
            .secrets = nullptr,
        });
    }

    // What was posted to the UI thread, run as its loop would.
    void runPosts() { mainWindow.RunLoop(); }

    void runTasks() {
        auto now = std::exchange(tasks, {});
        for (auto& task : now) task();
    }

    // The page's Close button in its dialog; the window is gone before any answer.
    void confirmClose() {
        page().post(R"({"id":)" + std::to_string(++callID) + R"(,"method":"mivraConfirmClose","params":[]})");
        EXPECT_FALSE(page().open);
    }

    int count(const std::string& prefix) const {
        return static_cast<int>(std::count_if(backend.log.events.begin(), backend.log.events.end(),
                                              [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
    }

    std::vector<int64_t> listedIDs() {
        std::vector<int64_t> ids;
        for (const auto& item : call("mivraGetItems")) ids.push_back(item["id"].get<int64_t>());
        return ids;
    }

    struct editCall {
        std::string src, dst;
        VideoEdit e;
    };

    FakeMainWindow mainWindow{backend.log, {}, nullptr, false};
    std::shared_ptr<UiGate> gate = std::make_shared<UiGate>();
    std::unique_ptr<Config> cfg;
    PreviewCache previews{previewRoot()};
    std::unique_ptr<webServer> web;
    platform::ProcessStarter startProcess;  // FFmpeg's runs for the seek-bar strips
    std::vector<WarmEvent> warmed;
    std::vector<editCall> edits;
    bool editOk = true;
    TaskRunner runner{[this](std::function<void()> task) { tasks.push_back(std::move(task)); }};
    // After the runner: a task never run is dropped before the runner waits for it.
    std::vector<std::function<void()>> tasks;
    std::unique_ptr<ResultsWindow> results;  // last: gone before anything it uses
};

TEST_F(ResultsWindowTest, FirstResultOpensTheWindowLaterOnesArePushedIntoIt) {
    build();
    const std::string a = historyFile("Mivra_2025-03-03_14-05-09.png");
    results->Add(a, false);
    ASSERT_EQ(backend.webPages.size(), 1u);
    EXPECT_EQ(page().options.title, en("results.title"));
    EXPECT_EQ(page().options.width, 1000);
    EXPECT_EQ(page().options.height, 720);
    ASSERT_EQ(page().navigations.size(), 1u);
    const std::string url = page().navigations[0];
    EXPECT_THAT(url, ::testing::EndsWith("/results"));
    for (const char* name : {"mivraI18n", "mivraGetItems", "mivraSave", "mivraCopy", "mivraPublish", "mivraSaveAll",
                             "mivraTransformVideo", "mivraConfirmClose"}) {
        EXPECT_THAT(page().options.bridgeScript, HasSubstr(std::string("\"") + name + "\""));
    }
    const std::string server = url.substr(0, url.size() - std::string("/results").size());
    EXPECT_EQ(call("mivraGetItems").dump(), R"([{"id":1,"name":"Mivra_2025-03-03_14-05-09.png","video":false,"url":")" +
                                                server + R"(/hist/Mivra_2025-03-03_14-05-09.png"}])");
    EXPECT_EQ(call("mivraI18n")["resultsTitle"], en("results.title"));

    const std::string b = historyFile("Mivra_2025-03-03_14-05-10.mp4");
    results->Add(b, true);
    EXPECT_EQ(backend.webPages.size(), 1u);  // the same window
    EXPECT_EQ(page().evals.back(),
              R"(window.mivraAddItem({"id":2,"name":"Mivra_2025-03-03_14-05-10.mp4","video":true,"url":")" + server +
                  R"(/hist/Mivra_2025-03-03_14-05-10.mp4"}))");
    EXPECT_EQ(page().focused, 1);
}

TEST_F(ResultsWindowTest, TheSixtyFifthResultDropsTheFirst) {
    build();
    for (int i = 0; i < 65; ++i) results->Add(historyFile("Mivra_" + std::to_string(i) + ".png"), false);
    auto ids = listedIDs();
    ASSERT_EQ(ids.size(), 64u);
    EXPECT_EQ(ids.front(), 2);
    EXPECT_EQ(ids.back(), 65);
    EXPECT_EQ(call("mivraSave", "[1]"), "error");  // no longer listed: no dialog
    EXPECT_EQ(count("saveDialog"), 0);
}

TEST_F(ResultsWindowTest, ClosingEmptiesTheListButIDsContinue) {
    build();
    for (int i = 0; i < 6; ++i) results->Add(historyFile("Mivra_" + std::to_string(i) + ".png"), false);
    // The close button asks the page first; the page's confirmation closes.
    EXPECT_FALSE(page().requestClose());
    EXPECT_EQ(page().evals.back(), "window.mivraRequestClose && window.mivraRequestClose()");
    confirmClose();
    EXPECT_FALSE(page().open);
    EXPECT_TRUE(results->Items().empty());

    results->Add(historyFile("Mivra_new.png"), false);
    ASSERT_EQ(backend.webPages.size(), 2u);
    EXPECT_THAT(listedIDs(), ElementsAre(7));
}

TEST_F(ResultsWindowTest, AWindowThatFailsToStartKeepsTheResultForTheNextOne) {
    backend.webViewFails = true;
    build();
    results->Add(historyFile("Mivra_a.png"), false);
    EXPECT_TRUE(backend.webPages.empty());
    backend.webViewFails = false;
    results->Add(historyFile("Mivra_b.png"), false);  // opens, since no window is listed
    ASSERT_EQ(backend.webPages.size(), 1u);
    EXPECT_THAT(listedIDs(), ElementsAre(1, 2));
}

TEST_F(ResultsWindowTest, SaveCopyAndPublishAnswers) {
    build();
    RgbaImage img(3, 2);
    std::fill(img.pixels.begin(), img.pixels.end(), 200);
    const std::string png = historyFile("Mivra_shot.png");
    ASSERT_TRUE(SavePNG(img, utf8ToPath(png)));
    results->Add(png, false);                                           // 1
    results->Add(historyFile("Mivra_clip.mp4", "movie"), true);         // 2
    results->Add(historyFile("Mivra_broken.png", "not a png"), false);  // 3

    const auto target = dir.path() / "out" / "copy.png";
    std::filesystem::create_directories(target.parent_path());
    backend.fakeFileDialogs.answers = {"", pathToUtf8(target), pathToUtf8(dir.path() / "missing" / "x.mp4")};
    EXPECT_EQ(call("mivraSave", "[1]"), "canceled");
    EXPECT_EQ(call("mivraSave", "[1]"), "saved");
    EXPECT_EQ(readFile(target), readFile(utf8ToPath(png)));
    EXPECT_EQ(call("mivraSave", "[2]"), "error");  // the folder does not exist
    EXPECT_THAT(backend.log.events,
                ::testing::Contains("saveDialog " + en("results.save") + " | Mivra_shot.png | png"));
    EXPECT_THAT(backend.log.events,
                ::testing::Contains("saveDialog " + en("results.save") + " | Mivra_clip.mp4 | mp4"));
    EXPECT_EQ(call("mivraSave", "[99]"), "error");

    EXPECT_EQ(call("mivraCopy", "[1]"), "copied");
    ASSERT_EQ(backend.fakeClipboard.images.size(), 1u);
    EXPECT_EQ(backend.fakeClipboard.images[0].width, 3);
    EXPECT_EQ(call("mivraCopy", "[2]"), "copied");
    ASSERT_EQ(backend.fakeClipboard.files.size(), 1u);
    EXPECT_EQ(call("mivraCopy", "[3]"), "error");  // cannot be decoded
    EXPECT_EQ(call("mivraCopy", "[99]"), "error");
    backend.fakeClipboard.fails = true;
    EXPECT_EQ(call("mivraCopy", "[2]"), "error");

    // No destination is set up.
    for (const char* id : {"[1]", "[2]", "[99]"}) EXPECT_EQ(call("mivraPublish", id), "error");
}

TEST_F(ResultsWindowTest, SaveAllZipsTheResultsListedNow) {
    build();
    // A result of an earlier window, closed since, is not in the archive.
    results->Add(historyFile("Mivra_a.png", "A"), false);
    page().requestClose();
    confirmClose();
    results->Add(historyFile("Mivra_b.mp4", "B"), true);
    results->Add(historyFile("Mivra_c.png", "C"), false);
    const auto zip = dir.path() / "all.zip";
    backend.fakeFileDialogs.answers = {pathToUtf8(zip)};
    EXPECT_EQ(call("mivraSaveAll"), "saved");
    ASSERT_EQ(count("saveDialog"), 1);
    EXPECT_THAT(backend.log.events.back(),
                matches("saveDialog " + en("results.saveAll") + " \\| Mivra_[0-9_-]+\\.zip \\| zip"));
    auto archive = ZipReader::Open(zip);
    ASSERT_TRUE(archive);
    ASSERT_EQ(archive->entries().size(), 2u);
    EXPECT_EQ(archive->entries()[0].name, "Mivra_b.mp4");
    EXPECT_EQ(archive->entries()[1].name, "Mivra_c.png");
}

// The page hears how Save all went; a listed file that has gone since fails
// the whole archive, which then is nowhere, not half there.
TEST_F(ResultsWindowTest, SaveAllAnswersCanceledAndErrorAndLeavesNoPartialArchive) {
    build();
    const std::string kept = historyFile("Mivra_a.png", "A");
    const std::string gone = historyFile("Mivra_b.mp4", "B");
    results->Add(kept, false);
    results->Add(gone, true);
    std::filesystem::remove(utf8ToPath(gone));
    const auto zip = dir.path() / "out" / "all.zip";
    std::filesystem::create_directories(zip.parent_path());
    backend.fakeFileDialogs.answers = {"", pathToUtf8(zip)};
    EXPECT_EQ(call("mivraSaveAll"), "canceled");
    EXPECT_EQ(call("mivraSaveAll"), "error");
    EXPECT_TRUE(std::filesystem::is_empty(zip.parent_path()));
}

TEST_F(ResultsWindowTest, SaveAllWithAnEmptyListOpensNoDialog) {
    build();
    results->Add(historyFile("Mivra_a.png"), false);
    // The list empties as the window goes; a call still in flight then finds nothing.
    auto keep = backend.webPages.back();
    keep->events->OnClosed();
    keep->events->OnMessage(R"({"id":1,"method":"mivraSaveAll","params":[]})");
    EXPECT_EQ(count("saveDialog"), 0);
}

// Without a destination nothing is offered; with a folder the publish runs as
// a task, one at a time, and its end reaches the page and the clipboard.
TEST_F(ResultsWindowTest, PublishingToAFolderFromTheResultsWindow) {
    const auto out = dir.path() / "www";
    std::filesystem::create_directories(out);
    build();
    results->Add(historyFile("Mivra_shot 1.png", "picture"), false);  // 1
    EXPECT_EQ(call("mivraPublishInfo"), WebJson::parse(R"({"available":false,"place":"","confirmed":false})"));
    EXPECT_EQ(call("mivraPublish", "[1]"), "error");
    EXPECT_TRUE(tasks.empty());
    writeFile(dir.path() / "config" / "Mivra" / "settings.json",
              R"({"language":"en","publishKind":"folder","publishLinkPrefix":"https://ex.test/s/","publishFolder":)" +
                  WebJson(pathToUtf8(out)).dump() + "}");
    const auto pushes = [&](const std::string& function) {
        std::vector<WebJson> out;
        const std::string head = "window." + function + "(";
        for (const std::string& e : page().evals) {
            const size_t at = e.find(head);
            if (at == std::string::npos) continue;
            const size_t from = at + head.size(), to = e.rfind(')');
            out.push_back(WebJson::parse(e.substr(from, to - from)));
        }
        return out;
    };
    build();
    results->Add(historyFile("Mivra_shot 1.png", "picture"), false);  // 1
    auto info = call("mivraPublishInfo");
    EXPECT_EQ(info["available"], true);
    EXPECT_EQ(info["confirmed"], false);
    EXPECT_EQ(info["place"], pathToUtf8(out));
    EXPECT_EQ(call("mivraPublish", "[7]"), "error");
    EXPECT_EQ(call("mivraPublish", "[1]"), "started");
    EXPECT_EQ(call("mivraPublish", "[1]"), "busy");
    EXPECT_EQ(call("mivraPublishInfo")["confirmed"], true) << "asked once";
    ASSERT_EQ(tasks.size(), 1u);
    runTasks();
    EXPECT_EQ(readFile(out / "Mivra_shot 1.png"), "picture");
    EXPECT_EQ(backend.fakeClipboard.texts, std::vector<std::string>{"https://ex.test/s/Mivra_shot%201.png"});
    auto done = pushes("mivraPublishDone");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], WebJson::parse(R"({"id":1,"ok":true,"error":""})"));
    EXPECT_FALSE(pushes("mivraPublishProgress").empty());

    // The folder gone: the page hears why, and the clipboard keeps the link.
    std::filesystem::remove_all(out);
    EXPECT_EQ(call("mivraPublish", "[1]"), "started");
    runTasks();
    done = pushes("mivraPublishDone");
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[1], (WebJson{{"id", 1}, {"ok", false}, {"error", en("results.pubFolder")}}));
    EXPECT_EQ(backend.fakeClipboard.texts.size(), 1u);
}

TEST_F(ResultsWindowTest, OneTransformationAtATimeAndItsReports) {
    build();
    const std::string shot = historyFile("Mivra_a.png");
    const std::string clip = historyFile("Mivra_b.mp4", "movie");
    results->Add(shot, false);                                // 1
    results->Add(clip, true);                                 // 2
    results->Add(historyFile("Mivra_c.mp4", "movie"), true);  // 3
    const std::string edit = R"({"start":2.5,"end":7.5,"cropX":10,"cropY":20,"cropW":640,"cropH":360})";

    EXPECT_EQ(call("mivraTransformVideo", "[1," + edit + "]"), "error");  // a screenshot
    EXPECT_EQ(call("mivraTransformVideo", "[42," + edit + "]"), "error");
    EXPECT_EQ(call("mivraTransformVideo", "[2," + edit + "]"), "started");  // xfID was left alone
    EXPECT_EQ(call("mivraTransformVideo", "[3," + edit + "]"), "busy");
    EXPECT_EQ(call("mivraTransformVideo", "[2," + edit + "]"), "busy");
    ASSERT_EQ(tasks.size(), 1u);
    runTasks();
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].src, clip);
    EXPECT_EQ(edits[0].e.Start, 2.5);
    EXPECT_EQ(edits[0].e.End, 7.5);
    EXPECT_EQ(edits[0].e.CropX, 10);
    EXPECT_EQ(edits[0].e.CropH, 360);
    const auto out = utf8ToPath(edits[0].dst);
    EXPECT_EQ(out.parent_path(), utf8ToPath(clip).parent_path());
    EXPECT_THAT(pathToUtf8(out.filename()), matches("Mivra_[0-9_-]+_[0-9]+\\.mp4"));

    const std::string name = pathToUtf8(out.filename());
    const std::string url = call("mivraGetItems")[1]["url"];
    EXPECT_EQ(page().evals[page().evals.size() - 2],
              R"(window.mivraTransformDone && window.mivraTransformDone({"id":2,"name":")" + name +
                  R"(","status":"ok","url":")" + url + R"("}))");
    auto listed = call("mivraGetItems");
    EXPECT_EQ(listed[1]["id"], 2);
    EXPECT_EQ(listed[1]["name"], name);
    EXPECT_THAT(url, ::testing::EndsWith("/hist/" + name));
    EXPECT_EQ(readFile(utf8ToPath(clip)), "movie");  // the earlier file stays

    // Save now copies the edited file.
    const auto target = dir.path() / "saved.mp4";
    backend.fakeFileDialogs.answers = {pathToUtf8(target)};
    EXPECT_EQ(call("mivraSave", "[2]"), "saved");
    EXPECT_EQ(readFile(target), "edited");

    // A failing edit reports exactly the ID and the status, and frees the slot.
    editOk = false;
    EXPECT_EQ(call("mivraTransformVideo", "[3," + edit + "]"), "started");
    runTasks();
    const size_t before = page().evals.size();
    EXPECT_EQ(page().evals.back(),
              R"(window.mivraTransformDone && window.mivraTransformDone({"id":3,"status":"error"}))");
    EXPECT_EQ(call("mivraTransformVideo", "[3,{}]"), "started");
    EXPECT_EQ(page().evals.size(), before + 1);  // only the answer
    runTasks();
}

TEST_F(ResultsWindowTest, AReportForAClosedWindowIsDroppedAndNoNewWindowIsTold) {
    build();
    results->Add(historyFile("Mivra_b.mp4"), true);
    EXPECT_EQ(call("mivraTransformVideo", R"([1,{"start":0,"end":0,"cropX":0,"cropY":0,"cropW":0,"cropH":0}])"),
              "started");
    page().requestClose();
    confirmClose();
    results->Add(historyFile("Mivra_c.png"), false);
    runTasks();
    ASSERT_EQ(backend.webPages.size(), 2u);
    for (const auto& e : page().evals) EXPECT_THAT(e, ::testing::Not(HasSubstr("mivraTransformDone")));
    EXPECT_THAT(listedIDs(), ElementsAre(2));
}

// A video's strip is made on a task and pushed to the page with its
// pictures' address; a video without an index of key frames gets none.
TEST_F(ResultsWindowTest, SeekBarPicturesArePushedWhenMade) {
    const std::string clip = seekBarVideo(startProcess);
    const std::string plain = historyFile("Mivra_c.mp4", "movie");
    build();
    results->Add(clip, true);
    results->Add(plain, true);
    results->Add(historyFile("Mivra_d.png"), false);
    EXPECT_EQ(call("mivraVideoPreviews", "[3]"), "error");
    EXPECT_EQ(call("mivraVideoPreviews", "[42]"), "error");
    EXPECT_EQ(call("mivraVideoPreviews", "[1]"), "started");
    EXPECT_EQ(call("mivraVideoPreviews", "[2]"), "started");
    runTasks();
    EXPECT_EQ(ffmpegRuns, 1);
    std::vector<std::string> pushes;
    for (const std::string& e : page().evals) {
        if (e.find("mivraPreviews") != std::string::npos) pushes.push_back(e);
    }
    ASSERT_EQ(pushes.size(), 1u);
    std::string prefix = page().navigations.at(0);
    prefix = prefix.substr(0, prefix.rfind("/results")) + "/prev/";
    EXPECT_THAT(pushes[0], HasSubstr(R"("id":1)"));
    EXPECT_THAT(pushes[0], HasSubstr(R"(/hist/Mivra_b.mp4")"));
    EXPECT_THAT(pushes[0], HasSubstr(R"("times":[0.0,2.0,4.0])"));
    EXPECT_THAT(pushes[0], HasSubstr(R"("url":")" + prefix));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(previewRoot()), {}), 1);
}

// The list keeps the newest 64; the window takes the engine when it opens and
// gives it back through the UI thread when it closes, taking its tabs along.
TEST_F(ResultsWindowTest, TheListKeepsTheNewestAndGoesWithTheWindow) {
    build();
    for (int i = 0; i < 65; ++i) results->Add(historyFile("Mivra_" + std::to_string(i) + ".png"), false);
    ASSERT_EQ(backend.webPages.size(), 1u) << "one window for every result";
    auto items = results->Items();
    ASSERT_EQ(items.size(), 64u);
    EXPECT_EQ(items.front().ID, 2);
    EXPECT_EQ(items.back().ID, 65);
    EXPECT_FALSE(results->Find(1).second);
    EXPECT_EQ(results->Find(65).first.Path, historyFile("Mivra_64.png"));
    EXPECT_THAT(warmed, ElementsAre(WarmEvent::WindowOpened));

    results->Close();
    EXPECT_FALSE(page().open);
    EXPECT_TRUE(results->Items().empty());
    runPosts();
    EXPECT_THAT(warmed, ElementsAre(WarmEvent::WindowOpened, WarmEvent::WindowClosed));
}

// One edit at a time; while it runs the end of the session waits for it, and
// once stopped no new one starts.
TEST_F(ResultsWindowTest, AnEditHoldsTheSlotUntilItsTaskEnds) {
    build();
    const std::string clip = historyFile("Mivra_a.mp4");
    results->Add(clip, true);                        // 1
    results->Add(historyFile("Mivra_b.mp4"), true);  // 2
    EXPECT_FALSE(results->EditRunning());
    EXPECT_EQ(call("mivraTransformVideo", R"([1,{"start":1,"end":2}])"), "started");
    EXPECT_TRUE(results->EditRunning());
    EXPECT_EQ(call("mivraTransformVideo", R"([2,{"start":1,"end":2}])"), "busy");
    ASSERT_EQ(tasks.size(), 1u);
    runTasks();
    EXPECT_FALSE(results->EditRunning());
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].src, clip);
    EXPECT_THAT(page().evals.back(), HasSubstr(R"("id":1,"name":")"));
    EXPECT_THAT(page().evals.back(), HasSubstr(R"("status":"ok")"));
    EXPECT_EQ(readFile(utf8ToPath(results->Find(1).first.Path)), "edited");

    results->StopEdits();
    EXPECT_EQ(call("mivraTransformVideo", R"([2,{"start":1,"end":2}])"), "error");
    EXPECT_TRUE(tasks.empty());
}

// The whole program around the window, for what the App wires to it: the
// captures it is handed, the web engine, and Quit's order.
class ResultsAppTest : public ResultsPageFixture {
protected:
    ResultsAppTest() {
        services.runTask = [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
    }

    // Runs `script` as the first step of the application's loop.
    void run(std::function<void()> script) { testing::runApp(backend, services, std::move(script), app); }

    void runTasks() {
        auto now = std::exchange(tasks, {});
        for (auto& task : now) task();
    }

    AppServices services;
    std::unique_ptr<App> app;
    // After the App: a task never run is dropped before its runner waits for it.
    std::vector<std::function<void()>> tasks;
};

// FFmpeg editing a video: it writes its output file at once and then works
// until it is killed, or gives up waiting after a long while and "finishes"
// (so that a Quit that waits for it ends the test with a failure, not a hang).
class EndlessEdit : public platform::Process {
public:
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        bool started = false;
        bool killed = false;
    };
    explicit EndlessEdit(std::shared_ptr<State> st) : st_(std::move(st)) {}
    bool WriteStdin(std::string_view) override { return false; }
    void CloseStdin() override {}
    void Kill() override {
        std::lock_guard lock(st_->mu);
        st_->killed = true;
        st_->cv.notify_all();
    }
    int Wait() override {
        std::unique_lock lock(st_->mu);
        st_->cv.wait_for(lock, std::chrono::seconds(60), [&] { return st_->killed; });
        return st_->killed ? -1 : 0;
    }

private:
    std::shared_ptr<State> st_;
};

// With real threads: Quit stops the edit instead of waiting for it.
TEST_F(ResultsAppTest, QuitStopsARunningTransformationAndLeavesNoFile) {
    services.runTask = nullptr;
    const auto ffmpeg = dir.path() / "bin" / "ffmpeg";
    writeFile(ffmpeg, "#!");
    writeFile(dir.path() / "config" / "Mivra" / "settings.json",
              R"({"language":"en","ffmpegPath":)" + WebJson(pathToUtf8(ffmpeg)).dump() + "}");
    auto st = std::make_shared<EndlessEdit::State>();
    std::vector<std::string> outputs;
    services.startProcess = [&](const platform::Command& c,
                                platform::ProcessStreams) -> Result<std::unique_ptr<platform::Process>> {
        writeFile(utf8ToPath(c.args.back()), "partial");
        std::lock_guard lock(st->mu);
        outputs.push_back(c.args.back());
        st->started = true;
        st->cv.notify_all();
        return std::unique_ptr<platform::Process>(new EndlessEdit(st));
    };
    const std::string clip = historyFile("Mivra_b.mp4", "movie");
    run([&] {
        app->addResult(clip, true);
        EXPECT_EQ(call("mivraTransformVideo", R"([1,{"start":1,"end":2}])"), "started");
        {
            std::unique_lock lock(st->mu);
            ASSERT_TRUE(st->cv.wait_for(lock, std::chrono::seconds(60), [&] { return st->started; }));
        }
        app->Quit();
        std::lock_guard lock(st->mu);
        EXPECT_TRUE(st->killed) << "FFmpeg was waited for instead of stopped";
        ASSERT_EQ(outputs.size(), 1u) << "no retry after the kill";
        EXPECT_THAT(outputs[0], ::testing::EndsWith(".tmp.mp4"));
    });
    // Only the source is left in the history folder: no temporary file, no new video.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(utf8ToPath(clip).parent_path())) {
        names.push_back(pathToUtf8(e.path().filename()));
    }
    EXPECT_THAT(names, ElementsAre("Mivra_b.mp4"));
    EXPECT_EQ(readFile(utf8ToPath(clip)), "movie");
}

// The strips the window had made are removed at quit.
TEST_F(ResultsAppTest, SeekBarPicturesGoAtQuit) {
    const std::string clip = seekBarVideo(services.startProcess);
    run([&] {
        app->addResult(clip, true);
        EXPECT_EQ(call("mivraVideoPreviews", "[1]"), "started");
        runTasks();
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(previewRoot()), {}), 1);
        app->Quit();
        EXPECT_FALSE(std::filesystem::exists(previewRoot()));
    });
}

TEST_F(ResultsAppTest, QuitClosesTheResultsWindow) {
    run([&] {
        app->addResult(historyFile("Mivra_a.png"), false);
        ASSERT_TRUE(page().open);
        app->Quit();
        EXPECT_FALSE(page().open);
    });
}

class ScreenshotResultTest : public ResultsAppTest {
protected:
    ScreenshotResultTest() { backend.fakeScreens.showGradient(800, 600); }
    void drag(Point a, Point b) {
        backend.fakeLayered.overlayEvents = {{Kind::LeftDown, a}, {Kind::MouseMove, b}, {Kind::LeftUp, b}};
    }
};

TEST_F(ScreenshotResultTest, AScreenshotIsSavedAndShownAsANewTab) {
    drag({100, 50}, {140, 80});
    run([&] {
        app->TakeScreenshot();
        auto items = app->resultItems();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_FALSE(items[0].Video);
        auto saved = LoadImage(utf8ToPath(items[0].Path));
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->width, 40);
        EXPECT_EQ(saved->height, 30);
        ASSERT_EQ(backend.webPages.size(), 1u);
        app->TakeScreenshot();
        EXPECT_EQ(backend.webPages.size(), 1u);
        EXPECT_THAT(page().evals.back(), ::testing::StartsWith(R"(window.mivraAddItem({"id":2,)"));
    });
}

// The results window's engine is started once the overlay is on screen, for
// the windows' own data folder, and only then; an Escape lets it go later
// (the timing is the warm-up's own decision table).
TEST_F(ScreenshotResultTest, TheOverlayStartsTheWebEngineForTheResultsWindow) {
    int overlays = 0;
    backend.fakeLayered.log.onModal = [&] {
        if (overlays++ == 0) {
            EXPECT_TRUE(backend.engineCalls.empty()) << "nothing before the overlay shows";
        }
    };
    backend.fakeLayered.overlayEvents = {{Kind::Timer, {}}, {Kind::KeyEscape, {}}};
    run([&] {
        EXPECT_TRUE(backend.engineCalls.empty()) << "idling starts nothing";
        app->TakeScreenshot();
        const std::string warm = "warm " + (dir.path() / "tmp" / "Mivra" / "WebView2").generic_string();
        EXPECT_THAT(backend.engineCalls, ElementsAre(warm));
        // A second selection while the engine is held starts nothing new.
        drag({100, 50}, {140, 80});
        app->TakeScreenshot();
        EXPECT_THAT(backend.engineCalls, ElementsAre(warm));
        ASSERT_EQ(backend.webPages.size(), 1u);
        EXPECT_EQ(page().options.dataFolder, dir.path() / "tmp" / "Mivra" / "WebView2") << "the folder warmed";
    });
}

TEST_F(ScreenshotResultTest, ASelectionBeyondAPictureTakenBeforeTheMonitorsChangedIsClipped) {
    // The overlay sees a larger screen than the grab did.
    backend.fakeScreens.afterCapture = [&] { backend.fakeScreens.virtualScreen = rectXYWH(0, 0, 1920, 1080); };
    drag({700, 500}, {900, 700});
    run([&] { app->TakeScreenshot(); });
    auto items = app->resultItems();
    ASSERT_EQ(items.size(), 1u);
    auto saved = LoadImage(utf8ToPath(items[0].Path));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->width, 100);
    EXPECT_EQ(saved->height, 100);
    EXPECT_EQ(saved->at(99, 99)[0], static_cast<uint8_t>(799));
    EXPECT_EQ(saved->at(99, 99)[1], static_cast<uint8_t>(599));
    ASSERT_EQ(backend.fakeClipboard.images.size(), 1u);
}

TEST_F(ScreenshotResultTest, ASelectionWhollyOutsideThePictureSavesNothing) {
    backend.fakeScreens.afterCapture = [&] { backend.fakeScreens.virtualScreen = rectXYWH(0, 0, 1920, 1080); };
    drag({1000, 700}, {1100, 800});
    run([&] { app->TakeScreenshot(); });
    EXPECT_TRUE(app->resultItems().empty());
    EXPECT_TRUE(backend.fakeClipboard.images.empty());
}

TEST_F(ScreenshotResultTest, OptionalHotkeysTakeTheWholeScreenAndTheLastRegion) {
    writeFile(dir.path() / "config" / "Mivra" / "settings.json",
              R"({"language":"en","hotkeyWholeScreen":"Ctrl+Shift+F"})");
    drag({100, 50}, {140, 80});
    run([&] {
        // Shown beside their items when set, and only then.
        EXPECT_EQ(backend.tray->command(testing::FakeTray::kWholeScreen).text, "Whole screen (Ctrl+Shift+F)");
        EXPECT_EQ(backend.tray->command(testing::FakeTray::kLastRegion).text, "Last region again");
        // Before any selection the last region is nothing; the whole screen
        // is every screen, without the overlay.
        backend.hotkeyCallbacks.OnLastRegion();
        backend.hotkeyCallbacks.OnWholeScreen();
        app->post([&] {
            EXPECT_EQ(app->resultItems().size(), 1u);
            EXPECT_TRUE(backend.fakeLayered.log.overlays.empty()) << "no overlay was opened";
            app->TakeScreenshot();
            backend.hotkeyCallbacks.OnLastRegion();
        });
    });
    auto items = app->resultItems();
    ASSERT_EQ(items.size(), 3u);
    auto whole = LoadImage(utf8ToPath(items[0].Path));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->width, 800);
    EXPECT_EQ(whole->height, 600);
    EXPECT_EQ(whole->at(799, 599)[0], static_cast<uint8_t>(799));
    auto again = LoadImage(utf8ToPath(items[2].Path));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->width, 40);
    EXPECT_EQ(again->height, 30);
    EXPECT_EQ(backend.fakeClipboard.images.size(), 3u);
}

// The countdown's own steps are Countdown's table; here what the user sees
// of it and what cancels it. No test waits for a tick.
TEST_F(ScreenshotResultTest, TheTimerCountsInTheTooltipAndTheScreenshotHotkeyCancelsIt) {
    writeFile(dir.path() / "config" / "Mivra" / "settings.json", R"({"language":"en","timerSeconds":10})");
    drag({100, 50}, {140, 80});
    std::string idle;
    run([&] {
        auto& timer = backend.tray->command(testing::FakeTray::kTimer);
        EXPECT_EQ(timer.text, "Screenshot in 10 s");
        idle = backend.tray->tooltip;
        timer.triggered();
        EXPECT_EQ(backend.tray->tooltip, "Screenshot in 10 s\u2026");
        EXPECT_EQ(timer.text, "Cancel the timer");
        // The hotkey ends it: no overlay, the tooltip and item as before.
        backend.hotkeyCallbacks.OnScreenshot();
        app->post([&] {
            auto& timer = backend.tray->command(testing::FakeTray::kTimer);
            EXPECT_EQ(backend.tray->tooltip, idle);
            EXPECT_EQ(timer.text, "Screenshot in 10 s");
            EXPECT_TRUE(backend.fakeScreens.captured.empty());
            // The item again cancels too; a left click on the icon as well.
            timer.triggered();
            timer.triggered();
            EXPECT_EQ(backend.tray->tooltip, idle);
            timer.triggered();
            backend.tray->buttonDown(platform::MouseButton::Left);
            EXPECT_EQ(backend.tray->tooltip, idle);
            EXPECT_TRUE(backend.fakeScreens.captured.empty());
            EXPECT_TRUE(backend.fakeLayered.log.overlays.empty());
            // Without a countdown the hotkey is a screenshot.
            backend.hotkeyCallbacks.OnScreenshot();
        });
    });
    EXPECT_EQ(app->resultItems().size(), 1u);
    EXPECT_EQ(backend.fakeScreens.captured.size(), 1u);
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
