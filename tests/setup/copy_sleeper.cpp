// A stand-in for a running copy of the application: says "ready" and sleeps for at most a minute. With
// "--ignore-term" as its last argument it ignores SIGTERM, like a copy that hangs while quitting.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[argc - 1], "--ignore-term") == 0) std::signal(SIGTERM, SIG_IGN);
    std::printf("ready\n");
    std::fflush(stdout);
    for (int i = 0; i < 600; ++i) ::usleep(100'000);
    return 0;
}
