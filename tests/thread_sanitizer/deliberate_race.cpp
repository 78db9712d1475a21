// Two threads bump one plain counter without a lock: a data race by construction. The ThreadSanitizer
// build runs this to show that its leg would catch a race, so the program must report one.

#include <cstdio>
#include <thread>

namespace {

int counter = 0;

void Bump() {
    for (int i = 0; i < 1000; ++i) ++counter;
}

}  // namespace

int main() {
    std::thread first(Bump);
    std::thread second(Bump);
    first.join();
    second.join();
    std::printf("counter %d\n", counter);
    return 0;
}
