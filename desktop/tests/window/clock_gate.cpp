// The window tests' hold on the clock of the program they start (preloaded into it).
// A state the program ends on a timer of its own (the connecting cover, a toast) must
// stand until its screenshot is taken, however slow the machine: while a test holds
// the clock, the monotonic clocks stop at their first reading after the hold and move
// on only as far as the test grants. Released, they go on from where they stood, so
// the program sees a pause, never a jump. The real-time clock is left alone.
//
// The file CORVANA_CLOCK_GATE names is the control, 4096 bytes, mapped: the test
// writes "G GRANT G" at its start, whole (G a generation that changes with each
// command, so a line half written is not taken; GRANT -1 runs freely, N >= 0 lets the
// clock move N ms past where it stands); at byte 64 the gate writes G once the
// clock has stopped at that grant's end.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using ClockFunction = int (*)(clockid_t, struct timespec *);
constexpr size_t kControlBytes = 4096;
constexpr size_t kReachedAt = 64;
constexpr int64_t kNanosPerMilli = 1000000;

struct Gate {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    ClockFunction real = nullptr;
    char *control = nullptr;
    long generation = 0;    // the last command acted on
    bool held = false;
    bool reachedMarked = false;
    int64_t paused = 0;     // how long the clock has stood still, in all
    int64_t limit = 0;      // while held, the program's time stops here
    int64_t last = 0;       // the last time handed out
};
Gate gate;
pthread_once_t setUpOnce = PTHREAD_ONCE_INIT;

void setUp()
{
    gate.real = reinterpret_cast<ClockFunction>(dlsym(RTLD_NEXT, "clock_gettime"));
    const char *path = getenv("CORVANA_CLOCK_GATE");
    if (path == nullptr)
        return;
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    void *map = mmap(nullptr, kControlBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map != MAP_FAILED)
        gate.control = static_cast<char *>(map);
}

// The program's children (its tunnel client, the applier) run on the real clock.
__attribute__((constructor)) void forgetForChildren()
{
    pthread_once(&setUpOnce, setUp);
    unsetenv("LD_PRELOAD");
    unsetenv("CORVANA_CLOCK_GATE");
}

bool gated(clockid_t clock)
{
    return clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW || clock == CLOCK_MONOTONIC_COARSE
           || clock == CLOCK_BOOTTIME;
}

// Under the lock: the program's time for the real monotonic time `real`.
int64_t programTime(int64_t real)
{
    char line[kReachedAt];
    std::memcpy(line, gate.control, sizeof line - 1);
    line[sizeof line - 1] = '\0';
    long first = 0;
    long second = 0;
    long long grant = 0;
    if (std::sscanf(line, "%ld %lld %ld", &first, &grant, &second) == 3 && first == second
        && first != gate.generation) {
        gate.generation = first;
        const int64_t standing = std::max(gate.held ? std::min(real - gate.paused, gate.limit) : real - gate.paused,
                                          gate.last);
        if (grant < 0) {
            gate.paused = real - standing;
            gate.held = false;
        } else {
            gate.limit = standing + grant * kNanosPerMilli;
            gate.held = true;
            gate.reachedMarked = false;
        }
    }
    int64_t now = real - gate.paused;
    if (gate.held && now >= gate.limit) {
        now = gate.limit;
        if (!gate.reachedMarked) {
            char mark[16];
            std::snprintf(mark, sizeof mark, "%010ld\n", gate.generation);
            std::memcpy(gate.control + kReachedAt, mark, std::strlen(mark));
            gate.reachedMarked = true;
        }
    }
    gate.last = std::max(now, gate.last);
    return gate.last;
}

} // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec *out)
{
    pthread_once(&setUpOnce, setUp);
    if (gate.control == nullptr || !gated(clock))
        return gate.real(clock, out);
    struct timespec real {};
    const int status = gate.real(CLOCK_MONOTONIC, &real);
    if (status != 0)
        return status;
    pthread_mutex_lock(&gate.lock);
    const int64_t now = programTime(int64_t(real.tv_sec) * 1000000000 + real.tv_nsec);
    pthread_mutex_unlock(&gate.lock);
    out->tv_sec = time_t(now / 1000000000);
    out->tv_nsec = long(now % 1000000000);
    return 0;
}
