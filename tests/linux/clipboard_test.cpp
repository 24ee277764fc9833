// The GTK clipboard, read back through a second X connection as another
// program would read it.
#include "platform/clipboard.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <thread>
#include <vector>

#include "core/clipboard_blocks.h"
#include "core/image.h"
#include "core/png.h"
#include "core/utf8_path.h"
#include "support/temp_dir.h"

namespace mivra::platform {
namespace MIVRA_UNITY_ID {

using Bytes = std::vector<uint8_t>;

// reader_ opens a second connection to the same display, so every read goes through the X server
// as another program's would.
class LinuxClipboard : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a display GTK cannot start and the test is skipped; TearDown then finds reader_
        // still null.
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
        reader_ = gdk_display_open(gdk_display_get_name(gdk_display_get_default()));
        ASSERT_NE(reader_, nullptr);
    }
    void TearDown() override {
        if (reader_) gdk_display_close(reader_);
    }

    // What another X client gets for the target; nullopt when nothing is
    // offered under it.
    std::optional<Bytes> read(const char* target) {
        GtkClipboard* cb = gtk_clipboard_get_for_display(reader_, GDK_SELECTION_CLIPBOARD);
        // Blocks, running GTK's loop, until the owner answers the request or refuses it.
        GtkSelectionData* data = gtk_clipboard_wait_for_contents(cb, gdk_atom_intern(target, FALSE));
        if (!data) return std::nullopt;
        const guchar* bytes = gtk_selection_data_get_data(data);
        gint length = gtk_selection_data_get_length(data);
        std::optional<Bytes> out;
        // A negative length means the owner answered but sent no data, which is also reported as
        // nothing offered.
        if (length >= 0) out = Bytes(bytes, bytes + length);
        gtk_selection_data_free(data);
        return out;
    }

    std::string readText(const char* target) {
        std::optional<Bytes> b = read(target);
        return b ? std::string(b->begin(), b->end()) : "<nothing>";
    }

    std::unique_ptr<Clipboard> clipboard_ = NativeClipboard();
    GdkDisplay* reader_ = nullptr;
};

// The channels hold x, y and x xor y cut to 8 bits, so a 700-wide picture repeats every 256
// columns while its rows still differ.
RgbaImage pattern(int w, int h) {
    RgbaImage img(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = img.at(x, y);
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = static_cast<uint8_t>(x ^ y);
            p[3] = 255;
        }
    }
    return img;
}

// Percent-encodes what is not plainly safe in a file URI's path.
std::string fileUri(const std::string& path) {
    std::string uri = "file://";
    for (unsigned char c : path) {
        // Keeps letters, digits and / - . _ ~; every other byte, including each byte of a UTF-8
        // character, becomes %XX in upper-case hex, so a space becomes %20. The hex buffer holds
        // three characters plus the terminator.
        if (std::isalnum(c) || std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos) {
            uri += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            uri += hex;
        }
    }
    return uri;
}

TEST_F(LinuxClipboard, ImageIsOfferedAsPngAndBmp) {
    // Large enough that the transfer goes in increments.
    const RgbaImage image = pattern(700, 500);
    Status s = clipboard_->CopyImage(image);
    ASSERT_TRUE(s.ok()) << s.error().text;

    std::optional<Bytes> png = read("image/png");
    ASSERT_TRUE(png.has_value());
    Result<RgbaImage> decoded = DecodePNG(*png);
    ASSERT_TRUE(decoded.ok()) << decoded.error().text;
    EXPECT_EQ(decoded->width, image.width);
    EXPECT_EQ(decoded->height, image.height);
    // The pixels must survive the PNG round trip exactly.
    EXPECT_TRUE(decoded->pixels == image.pixels);

    std::optional<Bytes> bmp = read("image/bmp");
    ASSERT_TRUE(bmp.has_value());
    Result<Bytes> dib = DibBlock(image);
    ASSERT_TRUE(dib.ok());
    // The BMP target must equal the file built from the same DIB block, byte for byte.
    EXPECT_TRUE(*bmp == BmpFile(*dib)) << "sizes " << bmp->size() << " and " << BmpFile(*dib).size();

    EXPECT_FALSE(read("text/uri-list").has_value()) << "the earlier content is gone";
}

TEST_F(LinuxClipboard, FileIsOfferedAsUriListCopiedFilesAndText) {
    testing::TempDir dir;
    // A non-ASCII name with spaces, so the URI must percent-encode both.
    const std::filesystem::path file = dir.path() / utf8ToPath("Запись экрана 1.mp4");
    testing::writeFile(file, "video");
    Status s = clipboard_->CopyFile(file);
    ASSERT_TRUE(s.ok()) << s.error().text;

    const std::string uri = fileUri(pathToUtf8(file));
    // The URI list ends its line with CR LF, the GNOME list starts with the word copy and has no
    // trailing newline, and plain text carries the bare path.
    EXPECT_EQ(readText("text/uri-list"), uri + "\r\n");
    EXPECT_EQ(readText("x-special/gnome-copied-files"), "copy\n" + uri);
    EXPECT_EQ(readText("UTF8_STRING"), pathToUtf8(file));
    EXPECT_FALSE(read("image/png").has_value()) << "the earlier content is gone";
}

TEST_F(LinuxClipboard, TextIsOfferedAsTextOnly) {
    // An image is copied first, so the checks below show that the text replaced it.
    ASSERT_TRUE(clipboard_->CopyImage(pattern(4, 4)).ok());
    const std::string link = "https://ex.test/s/%D0%A1%20\xD0\xA1.png";
    Status s = clipboard_->CopyText(link);
    ASSERT_TRUE(s.ok()) << s.error().text;
    EXPECT_EQ(readText("UTF8_STRING"), link);
    EXPECT_EQ(readText("text/plain;charset=utf-8"), link);
    EXPECT_FALSE(read("image/png").has_value()) << "the earlier content is gone";
    EXPECT_FALSE(read("text/uri-list").has_value());
}

TEST_F(LinuxClipboard, EmptyImageLeavesTheClipboardAlone) {
    testing::TempDir dir;
    const std::filesystem::path file = dir.path() / "kept.png";
    testing::writeFile(file, "x");
    ASSERT_TRUE(clipboard_->CopyFile(file).ok());
    // A zero-width image is refused, and the file copied before it must still be on offer.
    Status s = clipboard_->CopyImage(RgbaImage(0, 3));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text, "empty image");
    EXPECT_EQ(readText("text/uri-list"), fileUri(pathToUtf8(file)) + "\r\n");
}

TEST_F(LinuxClipboard, WorksFromAnotherThreadWhileTheUiLoopRuns) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    Status result = Error{"not run"};
    std::thread worker([&] {
        result = clipboard_->CopyImage(pattern(3, 2));
        // The quit is handed to the default context, so the main thread's loop stops only after
        // CopyImage has returned on the worker.
        g_main_context_invoke(
            nullptr,
            [](gpointer l) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(l));
                return G_SOURCE_REMOVE;
            },
            loop);
    });
    // The main thread runs the loop while the worker copies, so the copy is made from another
    // thread with the UI loop running.
    g_main_loop_run(loop);
    worker.join();
    g_main_loop_unref(loop);
    ASSERT_TRUE(result.ok()) << result.error().text;
    std::optional<Bytes> png = read("image/png");
    ASSERT_TRUE(png.has_value());
    Result<RgbaImage> decoded = DecodePNG(*png);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->pixels, pattern(3, 2).pixels);
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra::platform
