// The program's own web server for the page tests: it serves the built-in
// pages, and the history folder given as the first argument (else an empty
// temporary one), prints its root address ("http://127.0.0.1:<port>/<secret>",
// which page names follow) on one line
// and serves until its standard input closes.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "web/server.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    fs::path history;
    bool temporary = argc < 2;
    if (temporary) {
        history = fs::temp_directory_path() / ("mivra-pages-" + std::to_string(getpid()));
        fs::create_directories(history);
    } else {
        history = argv[1];
    }
    int status = 0;
    {
        auto server = mivra::startWebServer("", history);
        if (server) {
            std::cout << (*server)->baseURL() << std::endl;
            for (std::string line; std::getline(std::cin, line);) {
            }
        } else {
            std::cerr << server.error().text << std::endl;
            status = 1;
        }
    }
    if (temporary) fs::remove_all(history);
    return status;
}
