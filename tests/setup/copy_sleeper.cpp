// A stand-in for a running copy of the application: says "ready" and sleeps for at most a minute. With
// "--ignore-term" as its last argument it ignores SIGTERM, like a copy that hangs while quitting. It keeps the
// file named by VORLYN_HOLD open, as a copy keeps its instance lock.

#include <fcntl.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[argc - 1], "--ignore-term") == 0) std::signal(SIGTERM, SIG_IGN);
    if (const char* held = std::getenv("VORLYN_HOLD"); held != nullptr && ::open(held, O_RDONLY) < 0) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (int i = 0; i < 600; ++i) ::usleep(100'000);
    return 0;
}
