// The binding contract on the native side: strict argument decoding, result
// encoding, the script texts handed to pages, and the web window's bookkeeping
// against a fake engine.
#include "web/bindings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/fake_backend.h"
#include "web/bindings_script.h"
#include "web/web_window.h"
#include "web/web_window_fit.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using ::testing::ElementsAre;
using testing::FakeBackend;
using ::testing::HasSubstr;

// A record type that exercises object decoding through DecodeFields and result encoding through
// to_json.
struct Edit {
    int64_t start = 0;
    int64_t end = 0;
    std::string label;
    bool operator==(const Edit&) const = default;
};

// The decode hook MakeBinding uses for Edit. Keys absent from the object leave the field's
// default, and keys not listed are ignored. Each field error is prefixed with its key, as in
// "start: ...".
Status DecodeRecord(const WebJson& j, Edit& e) {
    return DecodeFields(j, Field("start", e.start), Field("end", e.end), Field("label", e.label));
}

// Encodes an Edit result as an object with all three keys, so defaults show up in the output.
void to_json(WebJson& j, const Edit& e) { j = WebJson{{"start", e.start}, {"end", e.end}, {"label", e.label}}; }

// The argument list of a call, as the page sends it.
WebJson args(std::string_view text) { return WebJson::parse(text); }

// echo builds a binding that takes and returns the sample's type, so the result shows exactly what
// the decoder produced. A whole number written as 2.0 decodes as an integer, and each target type
// checks its own range. null leaves the default value. The argument count must match exactly, and
// the arguments must arrive as a JSON array.
TEST(Bindings, ArgumentsAreDecodedStrictly) {
    struct Case {
        const char* name;
        Binding binding;
        const char* args;
        std::string want;  // the result's JSON, or "!" + the rejection's text
    };
    auto echo = [](auto sample) { return MakeBinding([](decltype(sample) v) { return v; }); };
    const std::string mismatch = "!function arguments mismatch";
    const Case cases[] = {
        {"integer", echo(int64_t{}), "[7]", "7"},
        {"negative integer", echo(int64_t{}), "[-7]", "-7"},
        {"whole number written as a fraction", echo(int64_t{}), "[2.0]", "2"},
        {"fraction into integer", echo(int64_t{}), "[2.5]", "!argument 1: cannot decode number 2.5 as integer"},
        {"text into integer", echo(int64_t{}), "[\"2\"]", "!argument 1: cannot decode string as integer"},
        {"boolean into integer", echo(int64_t{}), "[true]", "!argument 1: cannot decode boolean as integer"},
        {"beyond int64", echo(int64_t{}), "[9223372036854775808]",
         "!argument 1: cannot decode number 9223372036854775808 as integer in range"},
        {"beyond int32", echo(int{}), "[2147483648]",
         "!argument 1: cannot decode number 2147483648 as integer in range"},
        {"negative into unsigned", echo(unsigned{}), "[-1]",
         "!argument 1: cannot decode number -1 as integer in range"},
        {"null leaves zero", echo(int64_t{}), "[null]", "0"},
        {"no argument", echo(int64_t{}), "[]", mismatch},
        {"two arguments for one", echo(int64_t{}), "[1, 2]", mismatch},
        {"arguments not a list", echo(int64_t{}), "{\"0\": 1}", mismatch},
        {"text", echo(std::string{}), "[\"a\"]", "\"a\""},
        {"number into text", echo(std::string{}), "[5]", "!argument 1: cannot decode number 5 as string"},
        {"null into text", echo(std::string{}), "[null]", "\"\""},
        {"boolean", echo(bool{}), "[true]", "true"},
        {"number into boolean", echo(bool{}), "[1]", "!argument 1: cannot decode number 1 as boolean"},
        {"fraction", echo(double{}), "[2.5]", "2.5"},
        {"integer into fraction", echo(double{}), "[2]", "2.0"},
        {"list", echo(std::vector<int64_t>{}), "[[1, 2]]", "[1,2]"},
        {"bad list item", echo(std::vector<int64_t>{}), "[[1, 2.5]]",
         "!argument 1: [1]: cannot decode number 2.5 as integer"},
        {"text map", echo(std::map<std::string, std::string>{}), "[{\"k\": \"v\"}]", "{\"k\":\"v\"}"},
        {"record", echo(Edit{}), "[{\"start\": 1, \"end\": 2, \"label\": \"x\"}]",
         "{\"start\":1,\"end\":2,\"label\":\"x\"}"},
        {"record: missing keys stay zero, unknown ignored", echo(Edit{}), "[{\"end\": 5, \"other\": [1]}]",
         "{\"start\":0,\"end\":5,\"label\":\"\"}"},
        {"record: bad field", echo(Edit{}), "[{\"start\": 1.5}]",
         "!argument 1: start: cannot decode number 1.5 as integer"},
        {"list into record", echo(Edit{}), "[[1]]", "!argument 1: cannot decode array as object"},
        {"second argument named", MakeBinding([](int64_t a, std::string b) { return b + std::to_string(a); }), "[1, 2]",
         "!argument 2: cannot decode number 2 as string"},
        {"two arguments", MakeBinding([](int64_t a, const std::string& b) { return b + std::to_string(a); }),
         "[1, \"n\"]", "\"n1\""},
        {"no result gives null", MakeBinding([](int64_t) {}), "[1]", "null"},
        {"any JSON passes through", echo(WebJson{}), "[{\"a\": [true]}]", "{\"a\":[true]}"},
    };
    for (const Case& c : cases) {
        Result<WebJson> got = c.binding(args(c.args));
        // Turns either outcome into one comparable string, with "!" marking a rejection's text.
        std::string text = got ? got->dump() : "!" + got.error().text;
        EXPECT_EQ(text, c.want) << c.name;
    }
}

// Each kind of rejection (count, fraction, type, extra argument) is tested, and the function runs
// only for the valid call.
TEST(Bindings, RejectedCallsNeverRunTheFunction) {
    int calls = 0;
    Binding b = MakeBinding([&](int64_t) { ++calls; });
    for (const char* a : {"[]", "[2.5]", "[\"1\"]", "[1, 2]"}) EXPECT_FALSE(b(args(a))) << a;
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(b(args("[3]")));
    EXPECT_EQ(calls, 1);
}

// An exception thrown by the function becomes a rejection carrying its what() text.
TEST(Bindings, ThrowingFunctionRejects) {
    Binding b = MakeBinding([]() -> int { throw std::runtime_error("broken"); });
    Result<WebJson> r = b(args("[]"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "broken");
}

// The reply settles the page's pending call by its numeric id, with true and the result or false
// and the error. A message without params counts as no arguments. A missing or non-numeric id, or
// text that is not a JSON object, gets an empty reply, because there is no call to settle.
TEST(Bindings, MessagesAreAnsweredByReplyScripts) {
    Bindings binds;
    binds.Add("mivraAdd", MakeBinding([](int64_t a, int64_t b) { return a + b; }));
    struct Case {
        const char* message;
        std::string reply;
    };
    const Case cases[] = {
        {R"({"id":4,"method":"mivraAdd","params":[1,2]})", "window.__mivraSettle && window.__mivraSettle(4,true,3)"},
        {R"({"id":5,"method":"mivraAdd","params":[1]})",
         "window.__mivraSettle && window.__mivraSettle(5,false,\"function arguments mismatch\")"},
        {R"({"id":6,"method":"mivraAdd"})",
         "window.__mivraSettle && window.__mivraSettle(6,false,\"function arguments mismatch\")"},
        {R"({"id":7,"method":"mivraNone","params":[]})",
         "window.__mivraSettle && window.__mivraSettle(7,false,\"unknown function\")"},
        {R"({"method":"mivraAdd","params":[1,2]})", ""},
        {R"({"id":"8","method":"mivraAdd","params":[1,2]})", ""},
        {"not json", ""},
        {"[1]", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(binds.Handle(c.message), c.reply) << c.message;
}

// Texts that would end a string, a script element or a line of script if
// they were pasted into script text instead of being encoded.
const std::vector<std::string>& hostileTexts() {
    // Each entry would break out of a quoted string, a script element or a line of script if it
    // were inserted raw.
    static const std::vector<std::string> texts = {
        "\"); window.pwned = 1; (\"",
        "'; window.pwned = 1; '",
        "</script><script>window.pwned = 1</script>",
        "a\u2028b\u2029c",
        "back\\slash\\",
        "`${window.pwned = 1}`",
        "line\nbreak\r\ttab\x01",
        "<!-- -->&amp;",
        "Привет, 世界 😀",
    };
    return texts;
}

TEST(ScriptText, HostileTextsSurviveTheReplyUnchanged) {
    Bindings binds;
    binds.Add("mivraEcho", MakeBinding([](std::string s) { return s; }));
    const std::string head = "window.__mivraSettle && window.__mivraSettle(1,true,";
    for (const std::string& text : hostileTexts()) {
        WebJson call{{"id", 1}, {"method", "mivraEcho"}, {"params", {text}}};
        std::string reply = binds.Handle(call.dump());
        // Asserted first, so the substr below only runs on a reply with the expected frame.
        ASSERT_TRUE(reply.starts_with(head) && reply.ends_with(")")) << reply;
        // The value is exactly one JSON literal: nothing after it could run.
        std::string literal = reply.substr(head.size(), reply.size() - head.size() - 1);
        WebJson back = WebJson::parse(literal, nullptr, false);
        ASSERT_FALSE(back.is_discarded()) << literal;
        EXPECT_EQ(back, text);
        // None of these sequences may appear raw: each could close the script element, open an
        // HTML comment or end a line of script.
        for (const char* unsafe : {"</", "<!--", "\u2028", "\u2029", "\n", "\r"}) {
            EXPECT_THAT(literal, ::testing::Not(HasSubstr(unsafe))) << literal;
        }
    }
}

TEST(ScriptText, ValuesInsidePushesAreEncodedToo) {
    WebJson value{{"</script>", {"\u2028", 1.5, true, nullptr}}};
    EXPECT_EQ(ScriptJson(value), R"({"\u003c/script\u003e":["\u2028",1.5,true,null]})");
    EXPECT_EQ(ScriptJson(WebJson::parse(ScriptJson(value))), ScriptJson(value));
}

// PushScript guards each call with an existence check, so a page without the handler ignores the
// push. Without a value it makes an empty call. CallScript calls the function without that guard.
TEST(ScriptText, Pushes) {
    WebJson report{{"id", 3}, {"status", "error"}};
    EXPECT_EQ(PushScript("mivraTransformDone", report),
              R"(window.mivraTransformDone && window.mivraTransformDone({"id":3,"status":"error"}))");
    EXPECT_EQ(PushScript("mivraRequestClose"), "window.mivraRequestClose && window.mivraRequestClose()");
    WebJson item{{"id", 1}, {"name", "a<b>.png"}, {"video", false}, {"url", "http://127.0.0.1:1/hist/a"}};
    EXPECT_EQ(
        CallScript("mivraAddItem", item),
        R"(window.mivraAddItem({"id":1,"name":"a\u003cb\u003e.png","video":false,"url":"http://127.0.0.1:1/hist/a"}))");
}

// The names go into the bridge as an escaped JSON array, so a hostile name stays data. The bridge
// is a function expression taking post.
TEST(ScriptText, BridgeDefinesEachNameAsEncodedText) {
    std::string bridge = BridgeScript({"mivraGetItems", "mivra\"</script>"});
    EXPECT_THAT(bridge, HasSubstr(R"(["mivraGetItems","mivra\"\u003c/script\u003e"])"));
    EXPECT_TRUE(bridge.starts_with("(function (post) {"));
    EXPECT_TRUE(bridge.ends_with("})"));
}

// The temp folder is set so the web view's data folder can be checked under it.
class WebWindowTest : public ::testing::Test {
protected:
    WebWindowTest() { backend.folders.temp = "/tmp/t"; }

    std::shared_ptr<WebWindow> start(bool guarded) {
        auto w = NewWebWindow(backend, "Editor", "http://127.0.0.1:5/results", "/i/app.ico", 1000, 720, false);
        if (guarded) w->GuardClose();
        // The binding holds the window only weakly, so binding ConfirmClose does not keep the
        // window alive.
        w->Bind("mivraConfirmClose", [weak = std::weak_ptr<WebWindow>(w)] {
            if (auto open = weak.lock()) open->ConfirmClose();
        });
        w->OnClosed = [this] { ++closedCalls; };
        EXPECT_TRUE(w->Start());
        return w;
    }
    // The page the fake backend made most recently, which is the window started last.
    testing::FakeWebPage& page() { return *backend.webPages.back(); }

    FakeBackend backend;
    int closedCalls = 0;
};

// The window binds mivraReady itself, so the bridge lists it next to the name bound here.
// Navigation follows view creation, and a second Start is refused.
TEST_F(WebWindowTest, StartCreatesTheViewThenNavigates) {
    auto w = NewWebWindow(backend, "Settings", "http://127.0.0.1:5/settings", "", 500, 620, true);
    w->HideMinMax();
    w->Bind("mivraClose", [] {});
    ASSERT_TRUE(w->Start());
    const auto& o = page().options;
    EXPECT_EQ(o.title, "Settings");
    EXPECT_EQ(o.width, 500);
    EXPECT_EQ(o.height, 620);
    EXPECT_TRUE(o.fixed);
    EXPECT_TRUE(o.noMinMax);
    EXPECT_EQ(o.dataFolder, std::filesystem::path("/tmp/t/Mivra/WebView2"));
    EXPECT_THAT(o.bridgeScript, HasSubstr(R"(["mivraClose","mivraReady"])"));
    EXPECT_THAT(page().navigations, ElementsAre("http://127.0.0.1:5/settings"));
    EXPECT_FALSE(w->Start()) << "a window starts once";
}

// mivraReady takes no arguments. Both replies reach the page through Eval, in the order the calls
// came in.
TEST_F(WebWindowTest, PageCallsAreAnsweredThroughEval) {
    auto w = start(false);
    page().post(R"({"id":1,"method":"mivraReady","params":[]})");
    page().post(R"({"id":2,"method":"mivraReady","params":[0]})");
    EXPECT_THAT(page().evals, ElementsAre("window.__mivraSettle && window.__mivraSettle(1,true,null)",
                                          "window.__mivraSettle && window.__mivraSettle(2,false,\"function "
                                          "arguments mismatch\")"));
}

// In a guarded window, the native close request is refused and the page is asked through
// mivraRequestClose. The window closes, and OnClosed runs once, only when the page calls
// mivraConfirmClose.
TEST_F(WebWindowTest, GuardedWindowClosesOnlyAfterThePageConfirms) {
    auto w = start(true);
    EXPECT_FALSE(page().requestClose());
    EXPECT_THAT(page().evals, ElementsAre("window.mivraRequestClose && window.mivraRequestClose()"));
    EXPECT_EQ(closedCalls, 0);
    page().post(R"({"id":1,"method":"mivraConfirmClose","params":[]})");
    EXPECT_FALSE(page().open);
    EXPECT_EQ(closedCalls, 1);
}

// The unguarded settings window allows the native close without evaluating anything. Close called
// from native code on the guarded window closes it at once. Each window runs OnClosed, so the
// count reaches 2.
TEST_F(WebWindowTest, UnguardedWindowAndNativeCloseNeverAskThePage) {
    auto settings = start(false);
    EXPECT_TRUE(page().requestClose());
    EXPECT_TRUE(page().evals.empty());

    auto results = start(true);
    results->Close();
    EXPECT_FALSE(page().open);
    EXPECT_TRUE(page().evals.empty());
    EXPECT_EQ(closedCalls, 2);
}

// After Close, Eval, Focus and a second Close do nothing, and OnClosed has run once. Once the test
// drops its pointer, nothing else holds the window.
TEST_F(WebWindowTest, ClosedWindowIgnoresEverythingAndIsReleased) {
    auto w = start(false);
    std::weak_ptr<WebWindow> weak = w;
    w->Close();
    w->Eval("1");
    w->Focus();
    w->Close();
    EXPECT_TRUE(page().evals.empty());
    EXPECT_EQ(page().focused, 0);
    EXPECT_EQ(closedCalls, 1);
    w.reset();
    EXPECT_TRUE(weak.expired()) << "the window must not keep itself alive once closed";
}

// A failed Start keeps no page and never runs OnClosed, and every later call is a no-op.
TEST_F(WebWindowTest, FailedStartLeavesNothingBehind) {
    backend.webViewFails = true;
    auto w = NewWebWindow(backend, "Editor", "http://127.0.0.1:5/results", "", 1000, 720, false);
    w->OnClosed = [this] { ++closedCalls; };
    EXPECT_FALSE(w->Start());
    w->Eval("1");
    w->Focus();
    w->Close();
    EXPECT_TRUE(backend.webPages.empty());
    EXPECT_EQ(closedCalls, 0);
}

// An owner that goes while its window stays open: the window calls into it
// no more, and the page hears why its call failed.
TEST_F(WebWindowTest, ARetiredWindowRunsNoBindingAndNoCloseCallback) {
    auto w = NewWebWindow(backend, "Editor", "http://127.0.0.1:5/results", "", 1000, 720, false);
    int calls = 0;
    w->Bind("count", [&calls] { return ++calls; });
    w->OnClosed = [this] { ++closedCalls; };
    ASSERT_TRUE(w->Start());
    page().post(R"({"id":1,"method":"count","params":[]})");
    EXPECT_EQ(calls, 1);

    w->Retire();
    page().post(R"({"id":2,"method":"count","params":[]})");
    EXPECT_EQ(calls, 1) << "the binding ran after Retire";
    EXPECT_THAT(page().evals, ElementsAre("window.__mivraSettle && window.__mivraSettle(1,true,1)",
                                          "window.__mivraSettle && window.__mivraSettle(2,false,\"gone\")"));
    w->Close();
    EXPECT_FALSE(page().open);
    EXPECT_EQ(closedCalls, 0) << "OnClosed ran after Retire";
}

// Retire returns only once the binding running on the window's thread has
// returned; after it, the owner may go.
TEST_F(WebWindowTest, RetireWaitsForTheBindingRunningNow) {
    auto w = NewWebWindow(backend, "Editor", "http://127.0.0.1:5/results", "", 1000, 720, false);
    std::promise<void> entered, release;
    std::atomic<bool> done{false};
    w->Bind("slow", [&, go = release.get_future().share()] {
        entered.set_value();
        go.wait();
        done = true;
    });
    ASSERT_TRUE(w->Start());
    std::thread windowThread([this] { page().post(R"({"id":1,"method":"slow","params":[]})"); });
    entered.get_future().wait();
    bool doneWhenRetired = false;
    std::thread owner([&] {
        w->Retire();
        doneWhenRetired = done.load();
    });
    release.set_value();
    owner.join();
    windowThread.join();
    EXPECT_TRUE(doneWhenRetired) << "Retire returned while the binding still ran";
}

// scaleDPI scales by dpi/96 and truncates: 1000 at 144 gives 1500, and 5 at 120 gives 6. A dpi of
// 0 leaves the size unchanged.
TEST(WebWindowFit, SizesScaleAndFitTheWorkArea) {
    EXPECT_EQ(scaleDPI(1000, 144), 1500);
    EXPECT_EQ(scaleDPI(720, 144), 1080);
    EXPECT_EQ(scaleDPI(1000, 0), 1000);
    EXPECT_EQ(scaleDPI(5, 120), 6);

    struct Case {
        const char* name;
        int w, h;
        Rect workArea;
        std::optional<Point> current;
        Rect want;
    };
    const Case cases[] = {
        {"centred", 1000, 720, rectXYWH(0, 0, 1920, 1040), {}, rectXYWH(460, 160, 1000, 720)},
        {"centred in an offset work area", 500, 620, rectXYWH(-1280, 40, 1280, 984), {}, rectXYWH(-890, 222, 500, 620)},
        {"larger than the work area", 1516, 1119, rectXYWH(0, 0, 1280, 984), {}, rectXYWH(0, 0, 1280, 984)},
        {"kept where it was", 1000, 720, rectXYWH(0, 0, 1920, 1040), Point{100, 50}, rectXYWH(100, 50, 1000, 720)},
        {"moved back inside", 1000, 720, rectXYWH(0, 0, 1920, 1040), Point{1500, -30}, rectXYWH(920, 0, 1000, 720)},
        {"shrunk and kept inside", 3000, 720, rectXYWH(1920, 0, 1280, 984), Point{2500, 10},
         rectXYWH(1920, 10, 1280, 720)},
    };
    // Centred means (1920−1000)/2 = 460 and (1040−720)/2 = 160. In the offset area that is
    // −1280+390 = −890 and 40+182 = 222. A window kept where it was is pushed back inside:
    // 1500+1000 overflows 1920, so x becomes 920, and y = −30 becomes 0. A window larger than the
    // area is shrunk to the area's size.
    for (const Case& c : cases) EXPECT_EQ(placeInWorkArea(c.w, c.h, c.workArea, c.current), c.want) << c.name;
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
