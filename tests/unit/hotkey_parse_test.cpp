#include "core/hotkey_parse.h"

#include <gtest/gtest.h>

namespace mivra {
namespace MIVRA_UNITY_ID {

TEST(ParseHotkey, Table) {
    struct Case {
        const char* text;
        uint32_t mod;
        uint32_t vk;
    };
    const Case cases[] = {
        {"Ctrl+Shift+S", 0x0006, 0x53},
        {"ctrl + alt + prtsc", 0x0003, 0x2C},
        {"Control+Win+F12", 0x000A, 0x7B},
        {"Meta+F24", 0x0008, 0x87},
        {"Super+F24", 0x0008, 0x87},
        {"S+Shift+Ctrl", 0x0006, 0x53},
        {"CTRL+SHIFT+s", 0x0006, 0x53},
        {"\tAlt\t+ 5 ", 0x0001, 0x35},
        {"s", 0, 0x53},
        {"F9", 0, 0x78},
        {"Ctrl+Alt+Shift+Win+Z", 0x000F, 0x5A},
        {"Ctrl+Ctrl+A", 0x0002, 0x41},
        // empty parts and parts of white space only are skipped
        {"++Ctrl++S+", 0x0002, 0x53},
        {"Ctrl+S+ ", 0x0002, 0x53},
        // modifiers only, unknown keys
        {"Ctrl+Shift", 0x0006, 0},
        {"Ctrl+F25", 0x0002, 0},
        {"Ctrl+Enter", 0x0002, 0},
        {"", 0, 0},
        {"+", 0, 0},
        // a later key part replaces an earlier one, an unknown one too
        {"Ctrl+S+Foo", 0x0002, 0},
        {"Ctrl+Foo+S", 0x0002, 0x53},
        {"A+B", 0, 0x42},
        // "Ctrl" spelled inside another word is a key name, not a modifier
        {"Ctrlx+S", 0, 0x53},
        {"S+Ctrlx", 0, 0},
    };
    for (const Case& c : cases) {
        ParsedHotkey h = parseHotkey(c.text);
        EXPECT_EQ(h.mod, c.mod) << '"' << c.text << '"';
        EXPECT_EQ(h.vk, c.vk) << '"' << c.text << '"';
        EXPECT_EQ(h.ok, c.vk != 0) << '"' << c.text << '"';
    }
}

TEST(KeyToVK, Table) {
    struct Case {
        const char* name;
        uint32_t vk;
    };
    const Case cases[] = {
        {"A", 0x41},
        {"a", 0x41},
        {"Z", 0x5A},
        {"z", 0x5A},
        {"0", 0x30},
        {"9", 0x39},
        {"PRINT", 0x2C},
        {"prtsc", 0x2C},
        {"PrtSc", 0x2C},
        {"PrtScr", 0x2C},
        {"Snapshot", 0x2C},
        {"printscreen", 0x2C},
        {"F1", 0x70},
        {"f5", 0x74},
        {"F12", 0x7B},
        {"F24", 0x87},
        {"F05", 0x74},
        {"F0000000000000000000001", 0x70},
        {"F", 0x46},  // a letter
        {"F0", 0},
        {"F25", 0},
        {"F100", 0},
        {"F1x", 0},
        {"F-1", 0},
        {"F+1", 0},
        {"F 1", 0},
        {"FF1", 0},
        {"", 0},
        {" ", 0},
        {"+", 0},
        {"-", 0},
        {"\xC3\xA9", 0},
        {"AB", 0},
        {"Enter", 0},
        {"Print Screen", 0},
        // a trimmed name is expected; white space is not part of one
        {" S", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(keyToVK(c.name), c.vk) << '"' << c.name << '"';
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
