#include "app/startup.h"
#include "platform/backend.h"

int main(int argc, char** argv) {
    auto args = mivra::platform::ProgramArguments(argc, argv);
    auto backend = mivra::platform::NativeBackend();
    return mivra::RunMain(*backend, args);
}
