// The process entry: raises the open-file limit, builds WinMain's command
// line from the arguments and hands over to the program.
#include <sys/resource.h>

#include <string>

#include "win/kyplatform.h"
#include "win/winmain.h"

int main(int argc, char** argv)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    KyPlatform::CloseSignalsBound();
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += ' ';
        const std::string argument = argv[i];
        if (argument.find(' ') != std::string::npos) commandLine += '"' + argument + '"';
        else commandLine += argument;
    }
    return WinMain(KyPlatform::ProgramInstance(), nullptr, commandLine.data(), SW_SHOWNORMAL);
}
