/*
 * Tests the autostart entry. autostartExec turns a program path into an Exec value, and
 * autostartDesktopEntry wraps that value in a minimal desktop entry. isValidAutostartEntry decides
 * whether an entry file found on disk counts as switched on. Each generated entry must also pass
 * that check.
 */
#include "core/autostart_entry.h"

#include <gtest/gtest.h>

#include <string>

namespace mivra {
namespace MIVRA_UNITY_ID {

// The desktop-entry rules: the argument in double quotes with '"', '`', '$'
// and '\' escaped by a backslash and '%' doubled, then the string-value
// escapes over the whole line, which double every backslash once more. (The
// Linux backend's tests have GLib launch such entries.)
TEST(AutostartEntry, ExecQuotesThePath) {
    struct Case {
        std::string path;
        std::string exec;
    };
    const Case cases[] = {
        {"/usr/bin/mivra", R"("/usr/bin/mivra")"},
        {"/opt/my apps/Mivra", R"("/opt/my apps/Mivra")"},
        {"/home/u/$HOME/mivra", R"("/home/u/\\$HOME/mivra")"},
        {"/home/u/`id`/mivra", R"("/home/u/\\`id\\`/mivra")"},
        {"/home/u/say \"hi\"/mivra", R"("/home/u/say \\"hi\\"/mivra")"},
        {"/home/u/back\\slash/mivra", R"("/home/u/back\\\\slash/mivra")"},
        {"/home/u/it's;&|<>~*?#()=/mivra", R"("/home/u/it's;&|<>~*?#()=/mivra")"},
        {"/home/u/tab\there/new\nline", R"("/home/u/tab\there/new\nline")"},
        {"/home/u/\xD0\x9C\xD0\xB8\xD0\xB2\xD1\x80\xD0\xB0/mivra",
         "\"/home/u/\xD0\x9C\xD0\xB8\xD0\xB2\xD1\x80\xD0\xB0/mivra\""},
        // A '%' in the program path makes GLib drop the entry; a shell runs it.
        {"/home/u/100%/mivra %f", R"(/bin/sh -c "exec \\"\\$0\\"" "/home/u/100%%/mivra %%f")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(autostartExec(c.path), c.exec) << c.path;
        std::string entry = autostartDesktopEntry(c.path);
        // The generated entry is always exactly these four lines, in this order, with a final
        // newline.
        EXPECT_EQ(entry, "[Desktop Entry]\nType=Application\nName=Mivra\nExec=" + c.exec + "\n");
        EXPECT_TRUE(isValidAutostartEntry(entry)) << entry;
    }
}

// Accepted: comments, blank lines, CRLF endings, spaces around '=', no final newline and later
// groups. The first group must be Desktop Entry. It must hold Type=Application and a non-empty
// Name and Exec, and must not have Hidden=true. Every other line must be a group header or a
// key=value pair.
TEST(AutostartEntry, WhatReadsAsOn) {
    struct Case {
        const char* name;
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"minimal", "[Desktop Entry]\nType=Application\nName=X\nExec=x\n", true},
        {"comments, blank lines, no final newline",
         "# written by hand\n\n[Desktop Entry]\n# note\nName=X\nExec=/bin/x --y\nType=Application", true},
        {"spaces around '=' and CRLF lines", "[Desktop Entry]\r\nType = Application\r\nName= X\r\nExec =x\r\n", true},
        {"other groups after the main one", "[Desktop Entry]\nType=Application\nName=X\nExec=x\n[Desktop Action a]\n",
         true},
        {"Hidden=false", "[Desktop Entry]\nType=Application\nName=X\nExec=x\nHidden=false\n", true},
        {"Hidden=true means deleted", "[Desktop Entry]\nType=Application\nName=X\nExec=x\nHidden=true\n", false},
        {"no Exec", "[Desktop Entry]\nType=Application\nName=X\n", false},
        {"empty Exec", "[Desktop Entry]\nType=Application\nName=X\nExec=\n", false},
        {"no Name", "[Desktop Entry]\nType=Application\nExec=x\n", false},
        {"not an application", "[Desktop Entry]\nType=Link\nName=X\nURL=http://x/\nExec=x\n", false},
        {"Exec only in a later group", "[Desktop Entry]\nType=Application\nName=X\n[Other]\nExec=x\n", false},
        {"another group first", "[Other]\nA=b\n[Desktop Entry]\nType=Application\nName=X\nExec=x\n", false},
        {"key before the group", "Exec=x\n[Desktop Entry]\nType=Application\nName=X\nExec=x\n", false},
        {"line without '='", "[Desktop Entry]\nType=Application\nName=X\nExec=x\nnonsense\n", false},
        {"empty file", "", false},
        {"binary garbage", "\177ELF\2\1\1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isValidAutostartEntry(c.text), c.valid) << c.name;
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
