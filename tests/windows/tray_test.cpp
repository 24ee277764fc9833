#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "core/embedded.h"
#include "core/image.h"
#include "platform/win32/win32_backend.h"
#include "support/temp_dir.h"
#include "windows/win32_test_support.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using platform::MainWindow;
using platform::MouseButton;
using platform::TrayIcon;
using platform::win32::actionCommand;
using platform::win32::HiddenWindow;
using platform::win32::kTrayCallbackMessage;
using platform::win32::kTrayIconId;
using ::testing::ElementsAre;
using testing::findThreadWindow;
using testing::pumpUntil;
using testing::TempDir;
using testing::ThreadTimer;

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = platform::win32::createMainWindow();
        ASSERT_TRUE(created) << created.error().text;
        window = std::move(created).value();
        hwnd = static_cast<HiddenWindow&>(*window).handle();
        auto icon = window->CreateTrayIcon();
        ASSERT_TRUE(icon) << "Shell_NotifyIconW under Wine: " << icon.error().text;
        tray = std::move(icon).value();
    }

    // What the shell sends when the mouse does something over the icon.
    LRESULT shellNotifies(UINT mouseMessage, UINT iconId = kTrayIconId) {
        return SendMessageW(hwnd, kTrayCallbackMessage, iconId, mouseMessage);
    }

    std::unique_ptr<platform::Icon> picture() {
        RgbaImage image(16, 16);
        for (size_t i = 0; i < image.pixels.size(); i += 4) image.pixels[i] = image.pixels[i + 3] = 255;
        return platform::win32::iconFromImage(image);
    }

    std::unique_ptr<MainWindow> window;
    HWND hwnd = nullptr;
    std::unique_ptr<TrayIcon> tray;
};

TEST_F(TrayTest, MenuCommandsRunTheirOwnActionOnly) {
    auto pic = picture();
    tray->SetPicture(*pic);
    tray->Show();
    std::vector<int> ran;
    std::vector<TrayIcon::ActionId> ids;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(tray->AddAction(i == 1 ? nullptr : pic.get(), [&ran, i] { ran.push_back(i); }));
        tray->AddSeparator();
    }
    SendMessageW(hwnd, WM_COMMAND, actionCommand(ids[2]), 0);
    SendMessageW(hwnd, WM_COMMAND, actionCommand(ids[0]), 0);
    SendMessageW(hwnd, WM_COMMAND, actionCommand(ids[2] + 1), 0);             // no such action
    SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(actionCommand(ids[1]), 1), 0);  // an accelerator, not the menu
    EXPECT_THAT(ran, ElementsAre(2, 0));
}

TEST_F(TrayTest, ButtonPressesReachTheHandlerWithTheirButton) {
    struct Case {
        const char* name;
        UINT message;
        std::optional<MouseButton> reported;
    };
    const Case cases[] = {
        {"left press", WM_LBUTTONDOWN, MouseButton::Left},
        {"right press", WM_RBUTTONDOWN, MouseButton::Right},
        {"middle press", WM_MBUTTONDOWN, MouseButton::Middle},
        {"left release", WM_LBUTTONUP, std::nullopt},
        {"second half of a double click", WM_LBUTTONDBLCLK, std::nullopt},
        {"mouse move", WM_MOUSEMOVE, std::nullopt},
    };
    std::vector<MouseButton> pressed;
    tray->OnButtonDown([&](MouseButton b) { pressed.push_back(b); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pressed.clear();
        shellNotifies(c.message);
        if (c.reported) {
            EXPECT_THAT(pressed, ElementsAre(*c.reported));
        } else {
            EXPECT_TRUE(pressed.empty());
        }
    }
    pressed.clear();
    shellNotifies(WM_LBUTTONDOWN, kTrayIconId + 1);  // somebody else's icon
    EXPECT_TRUE(pressed.empty());
}

// The popup menu shows the actions with their texts and pictures, and the
// keyboard can choose one, as a user would.
TEST_F(TrayTest, RightButtonReleaseOpensTheMenuAndChoosingAnItemRunsIt) {
    auto pic = picture();
    std::vector<std::string> ran;
    auto shot = tray->AddAction(pic.get(), [&] { ran.push_back("screenshot"); });
    auto record = tray->AddAction(nullptr, [&] { ran.push_back("record"); });
    tray->AddSeparator();
    auto quit = tray->AddAction(pic.get(), [&] { ran.push_back("quit"); });
    tray->SetActionText(shot, "Снимок экрана (Ctrl+Shift+S)");
    tray->SetActionText(record, "Save & record");
    tray->SetActionText(quit, "Quit");
    bool pressedAnyButton = false;
    tray->OnButtonDown([&](MouseButton) { pressedAnyButton = true; });

    struct Item {
        std::wstring text;
        bool separator;
        bool picture;
    };
    std::vector<Item> shown;
    ThreadTimer timer(20, [&] {
        HWND popup = findThreadWindow(L"#32768");
        if (!popup || !shown.empty()) return;
        auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
            wchar_t text[128] = {};
            MENUITEMINFOW info{};
            info.cbSize = sizeof info;
            info.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_BITMAP;
            info.dwTypeData = text;
            info.cch = 128;
            GetMenuItemInfoW(menu, i, TRUE, &info);
            shown.push_back({text, (info.fType & MFT_SEPARATOR) != 0, info.hbmpItem != nullptr});
        }
        // Down twice selects the second action; Enter chooses it.
        PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
    });
    shellNotifies(WM_RBUTTONUP);  // returns when the menu has closed
    timer.stop();

    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].text, L"Снимок экрана (Ctrl+Shift+S)");
    EXPECT_TRUE(shown[0].picture);
    EXPECT_EQ(shown[1].text, L"Save && record");  // shown as "Save & record"
    EXPECT_FALSE(shown[1].picture);
    EXPECT_TRUE(shown[2].separator);
    EXPECT_EQ(shown[3].text, L"Quit");
    EXPECT_TRUE(shown[3].picture);
    EXPECT_TRUE(pumpUntil([&] { return !ran.empty(); }));
    EXPECT_THAT(ran, ElementsAre("record"));
    EXPECT_FALSE(pressedAnyButton);
}

// App::Quit removes and releases the tray from inside the tray's own menu
// command.
TEST_F(TrayTest, AnActionMayRemoveAndReleaseTheTray) {
    int ran = 0;
    auto id = tray->AddAction(nullptr, [&] {
        ++ran;
        tray->Remove();
        tray.reset();
    });
    SendMessageW(hwnd, WM_COMMAND, actionCommand(id), 0);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(tray, nullptr);
    SendMessageW(hwnd, WM_COMMAND, actionCommand(id), 0);
    EXPECT_EQ(ran, 1);
}

TEST_F(TrayTest, RemovedTrayIgnoresTheShellAndItsMenu) {
    int ran = 0, pressed = 0;
    auto id = tray->AddAction(nullptr, [&] { ++ran; });
    tray->OnButtonDown([&](MouseButton) { ++pressed; });
    tray->Remove();
    tray->Remove();  // twice is harmless
    SendMessageW(hwnd, WM_COMMAND, actionCommand(id), 0);
    shellNotifies(WM_LBUTTONDOWN);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(pressed, 0);
    tray->SetTooltip("after removal");  // must not bring it back or crash
}

// Explorer forgets every icon when it restarts and then broadcasts
// "TaskbarCreated".
TEST_F(TrayTest, IconComesBackWhenTheTaskbarIsCreatedAgain) {
    tray->SetTooltip("Mivra");
    tray->Show();
    NOTIFYICONDATAW probe{};
    probe.cbSize = sizeof probe;
    probe.hWnd = hwnd;
    probe.uID = kTrayIconId;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &probe));
    ASSERT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &probe)) << "the shell still knows the icon";

    SendMessageW(hwnd, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &probe)) << "the icon was not added again";
}

// At logon the Run key can start the program before Explorer's
// notification area exists: Shell_NotifyIconW fails. The tray is made
// anyway and the icon added once the shell answers, by the retry timer or
// by the shell's "TaskbarCreated" broadcast, with what it should show by
// then.
class TrayBeforeTheShell : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = platform::win32::createMainWindow();
        ASSERT_TRUE(created) << created.error().text;
        window = std::move(created).value();
        hwnd = static_cast<HiddenWindow&>(*window).handle();
        auto icon = platform::win32::createTrayIcon(static_cast<HiddenWindow&>(*window),
                                                    [this](DWORD message, NOTIFYICONDATAW* data) -> BOOL {
                                                        if (!shellUp) return FALSE;
                                                        if (message == NIM_ADD) addedTip = data->szTip;
                                                        return Shell_NotifyIconW(message, data);
                                                    });
        ASSERT_TRUE(icon) << "no notification area is no reason to stop: " << icon.error().text;
        tray = std::move(icon).value();
        tray->SetTooltip("Mivra at logon");
        tray->Show();
    }

    // Whether the real shell knows our icon.
    bool shellKnowsTheIcon() const {
        NOTIFYICONDATAW probe{};
        probe.cbSize = sizeof probe;
        probe.hWnd = hwnd;
        probe.uID = kTrayIconId;
        return Shell_NotifyIconW(NIM_MODIFY, &probe) != FALSE;
    }

    // Before the tray, which calls the stand-in until it is gone.
    bool shellUp = false;
    std::optional<std::wstring> addedTip;
    std::unique_ptr<MainWindow> window;
    HWND hwnd = nullptr;
    std::unique_ptr<TrayIcon> tray;
};

TEST_F(TrayBeforeTheShell, IconIsAddedByTheRetryOnceTheShellAnswers) {
    EXPECT_FALSE(shellKnowsTheIcon());
    shellUp = true;
    ASSERT_TRUE(pumpUntil([&] { return addedTip.has_value(); }, std::chrono::seconds(30)))
        << "the retry timer never added the icon";
    EXPECT_EQ(*addedTip, L"Mivra at logon");
    EXPECT_TRUE(shellKnowsTheIcon());
    int pressed = 0;
    tray->OnButtonDown([&](MouseButton) { ++pressed; });
    SendMessageW(hwnd, kTrayCallbackMessage, kTrayIconId, WM_LBUTTONDOWN);
    EXPECT_EQ(pressed, 1);
}

TEST_F(TrayBeforeTheShell, TaskbarCreatedAddsTheIconAtOnce) {
    shellUp = true;
    // Sent, not posted: handled before any timer of this thread could run.
    SendMessageW(hwnd, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    ASSERT_TRUE(addedTip.has_value());
    EXPECT_EQ(*addedTip, L"Mivra at logon");
    EXPECT_TRUE(shellKnowsTheIcon());
}

TEST_F(TrayBeforeTheShell, RemovingStopsTheRetries) {
    tray->Remove();
    shellUp = true;
    // The retry timer's first pause is a second; a timer of our own set to
    // fire after it tells that it would have run by then.
    bool later = false;
    ThreadTimer after(1500, [&] { later = true; });
    ASSERT_TRUE(pumpUntil([&] { return later; }, std::chrono::seconds(30)));
    EXPECT_FALSE(addedTip.has_value());
    EXPECT_FALSE(shellKnowsTheIcon());
}

// The notification icon is drawn for the taskbar's scale from the icon
// file's picture of that size, and again when the scale changes; the menu
// pictures take the menu text's colour in a high-contrast theme, and their
// own again when it ends.
class TrayDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = platform::win32::createMainWindow();
        ASSERT_TRUE(created) << created.error().text;
        window = std::move(created).value();
        hwnd = static_cast<HiddenWindow&>(*window).handle();
        platform::win32::TrayDisplay display;
        display.iconPixels = [this] { return iconPixels; };
        display.menuPictureColour = [this] { return menuColour; };
        auto icon = platform::win32::createTrayIcon(
            static_cast<HiddenWindow&>(*window),
            [this](DWORD message, NOTIFYICONDATAW* data) -> BOOL {
                if ((message == NIM_ADD || message == NIM_MODIFY) && (data->uFlags & NIF_ICON))
                    shownSizes.push_back(iconSize(data->hIcon));
                return TRUE;
            },
            display);
        ASSERT_TRUE(icon) << icon.error().text;
        tray = std::move(icon).value();
        auto ico = EmbeddedFile("files/tray.ico");
        ASSERT_TRUE(ico);
        testing::writeFile(dir.path() / "tray.ico", std::string(ico->begin(), ico->end()));
    }

    static int iconSize(HICON icon) { return testing::iconWidth(icon); }

    // The first pixel of each menu item's picture as the open menu shows it
    // (blue, green, red, alpha); the menu is closed again with Escape.
    std::vector<std::array<uint8_t, 4>> menuPictures() {
        std::vector<std::array<uint8_t, 4>> seen;
        bool read = false;
        ThreadTimer timer(20, [&] {
            HWND popup = findThreadWindow(L"#32768");
            if (!popup || read) return;
            read = true;
            auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
            for (int i = 0; i < GetMenuItemCount(menu); ++i) {
                MENUITEMINFOW info{};
                info.cbSize = sizeof info;
                info.fMask = MIIM_BITMAP;
                GetMenuItemInfoW(menu, i, TRUE, &info);
                std::array<uint8_t, 4> first{};
                BITMAPINFO bi{};
                bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
                bi.bmiHeader.biWidth = 16;
                bi.bmiHeader.biHeight = -16;
                bi.bmiHeader.biPlanes = 1;
                bi.bmiHeader.biBitCount = 32;
                bi.bmiHeader.biCompression = BI_RGB;
                std::vector<uint8_t> bits(16 * 16 * 4);
                HDC dc = GetDC(nullptr);
                if (info.hbmpItem && GetDIBits(dc, info.hbmpItem, 0, 16, bits.data(), &bi, DIB_RGB_COLORS) == 16)
                    std::copy(bits.begin(), bits.begin() + 4, first.begin());
                ReleaseDC(nullptr, dc);
                seen.push_back(first);
            }
            PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
        });
        SendMessageW(hwnd, kTrayCallbackMessage, kTrayIconId, WM_RBUTTONUP);  // returns once the menu closed
        return seen;
    }

    TempDir dir;
    int iconPixels = 24;
    std::optional<COLORREF> menuColour;
    std::vector<int> shownSizes;
    std::unique_ptr<MainWindow> window;
    HWND hwnd = nullptr;
    std::unique_ptr<TrayIcon> tray;
};

TEST_F(TrayDisplayTest, IconIsDrawnForTheTaskbarsScaleAndAgainWhenItChanges) {
    auto backend = platform::NativeBackend();
    auto picture = backend->LoadIconFile(dir.path() / "tray.ico");  // at 16 pixels, as the program loads it
    ASSERT_NE(picture, nullptr);
    tray->SetPicture(*picture);
    tray->Show();
    EXPECT_THAT(shownSizes, ElementsAre(24)) << "125 %: the 24-pixel picture, not the 16 one scaled";
    iconPixels = 40;
    SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(240, 240), 0);
    EXPECT_THAT(shownSizes, ElementsAre(24, 40));
    SendMessageW(hwnd, WM_SETTINGCHANGE, 0, 0);  // nothing changed for the icon
    EXPECT_THAT(shownSizes, ElementsAre(24, 40));
    iconPixels = 16;
    SendMessageW(hwnd, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_THAT(shownSizes, ElementsAre(24, 40, 16)) << "a new taskbar on a monitor of another scale";

    // A picture made from an image has no other sizes: it stays as it is.
    shownSizes.clear();
    RgbaImage red(16, 16);
    for (size_t i = 0; i < red.pixels.size(); i += 4) red.pixels[i] = red.pixels[i + 3] = 255;
    tray->SetPicture(*platform::win32::iconFromImage(red));
    iconPixels = 32;
    SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(192, 192), 0);
    EXPECT_THAT(shownSizes, ElementsAre(16));
}

TEST_F(TrayDisplayTest, MenuPicturesTakeTheMenuTextColourInHighContrast) {
    RgbaImage grey(16, 16);
    for (size_t i = 0; i < grey.pixels.size(); i += 4) {
        grey.pixels[i] = grey.pixels[i + 1] = 0x34;
        grey.pixels[i + 2] = 0x3B;
        grey.pixels[i + 3] = 255;
    }
    auto picture = platform::win32::iconFromImage(grey);
    tray->AddAction(picture.get(), [] {});
    tray->AddAction(nullptr, [] {});
    using Px = std::array<uint8_t, 4>;
    EXPECT_THAT(menuPictures(), ElementsAre(Px{0x3B, 0x34, 0x34, 255}, Px{0, 0, 0, 0}));

    menuColour = RGB(255, 255, 0);  // a high-contrast theme with yellow menu text
    SendMessageW(hwnd, WM_SYSCOLORCHANGE, 0, 0);
    EXPECT_THAT(menuPictures(), ElementsAre(Px{0, 255, 255, 255}, Px{0, 0, 0, 0}));

    menuColour.reset();  // the theme switched off
    SendMessageW(hwnd, WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0);
    EXPECT_THAT(menuPictures(), ElementsAre(Px{0x3B, 0x34, 0x34, 255}, Px{0, 0, 0, 0}));
}

TEST(TrayText, TooltipFitsTheShellsFieldWithoutSplittingACharacter) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
    struct Case {
        const char* name;
        std::string text;
        size_t units;
    };
    const Case cases[] = {
        {"short", "Mivra", 5},
        {"exactly full", std::string(127, 'a'), 127},
        {"too long", std::string(300, 'a'), 127},
        {"Cyrillic, too long",
         [] {
             std::string s;
             for (int i = 0; i < 200; ++i) s += "ж";
             return s;
         }(),
         127},
        {"pair across the end", std::string(126, 'a') + emoji + "tail", 126},
        {"pair just fitting", std::string(125, 'a') + emoji + "tail", 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring tip = platform::win32::tooltipText(c.text);
        EXPECT_EQ(tip.size(), c.units);
        EXPECT_EQ(tip, platform::win32::toUtf16(c.text).substr(0, c.units));
    }
}

TEST_F(TrayTest, LongTooltipIsAccepted) {
    tray->Show();
    tray->SetTooltip(std::string(1000, 'x'));
    tray->SetTooltip("Mivra — запись");
    int pressed = 0;
    tray->OnButtonDown([&](MouseButton) { ++pressed; });
    shellNotifies(WM_LBUTTONDOWN);
    EXPECT_EQ(pressed, 1);
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
